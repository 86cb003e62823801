// The tooltip of the main window while the pointer rests on it: the free space of the disc.
#pragma once
#include <cstdint>
#include <string>

namespace ui {

// The free space in the unit that suits it (GB from 2 GB in the locale's decimals, whole MB, KB
// or bytes below), or the "nothing free" text at 2045 bytes or less; the logging form while the
// log is on.
std::string FreeSpaceTip(uint64_t FreeBytes, bool Logging);

}  // namespace ui
