// How the drive command library turns the core's words and the drive's answers into its own
// bits: the media flags of CciMediaInfo, the write speed and media profile bits of
// CciDriveDetails.
#pragma once
#include <windows.h>

#include <cstdint>

namespace ccilib {

// The CCI_MEDIA_... flags of a medium with this Status1.
uint32_t MediaFlags(ULONGLONG Status1);
// The bit of a write speed in kB/s (a multiple of 176 kB/s); 0 for a speed without a bit.
uint32_t WriteSpeedBit(uint32_t KiloBytesPerSecond);
// The CCI_PROFILE_... bits of the core's media profiles word.
uint32_t ProfileBits(ULONG Profiles);

}  // namespace ccilib
