// A disc image put in the machine's E: as a disc left open for appending, as another tool
// leaves it.
#pragma once
#include <gtest/gtest.h>
#include <storage/disc_images.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mkudffs_volume.h"

namespace udfa_test {

inline void PutOpenDisc(const std::string& MachineFolder, const std::vector<uint8_t>& Image, const char* Profile) {
  const std::string base = MachineFolder + "/media/E";
  ASSERT_TRUE(testtools::WriteWholeFile(base + ".img", Image));
  std::string error;
  ASSERT_TRUE(storage::AdoptDiscImage(base, Profile, storage::AdoptedSession::Open, &error)) << error;
}

}  // namespace udfa_test
