// The memory volume's drive control requests, for tests that act on its medium from programs.
// Plain numbers, so that programs can include it beside windows.h.
#pragma once
#include <cstdint>

namespace memvol {
// The letter the volume gets in the machine.
constexpr char kDriveLetter = 'M';
// The medium leaves the drive and comes back, as the drive reports it, soon after the request:
// the core unmounts the volume, walks the formatters again, and the next open mounts the same
// files afresh. No input or output; STATUS_DEVICE_BUSY while the last one is under way.
// Buffered requests of any access on the drive's device.
constexpr uint32_t kReinsertMediumCode = (0x2u << 16) | (0x901u << 2);
// How many reinsertions have ended with the medium claimed again: a ULONG of output.
constexpr uint32_t kReinsertionsCode = (0x2u << 16) | (0x902u << 2);
}  // namespace memvol
