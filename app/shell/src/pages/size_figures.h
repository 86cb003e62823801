// A size as the drive page shows it: the bytes with the user's digit groups, and a scaled
// figure with its unit.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace tovshell {

struct ScaledSize {
  std::string Figure;
  UINT Unit = 0;  // the unit's text id
};

// A whole number with the user's digit groups.
std::string GroupedNumber(uint64_t Value);

// GB ("%.3g") from 2 GiB, whole MB from 2 MiB, whole thousands from KbFrom bytes when that is
// not 0, else bytes. The total counts thousands from 1000 bytes, used and free from 2000.
ScaledSize ScaleSize(uint64_t Bytes, uint64_t KbFrom);
constexpr uint64_t kTotalKbFrom = 1000, kShareKbFrom = 2000;

}  // namespace tovshell
