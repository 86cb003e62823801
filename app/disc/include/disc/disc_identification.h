// What a disc holds, read below the file system: a background format still open, a disc of the
// predecessor product, whether a closed disc's content can be turned into a writable volume,
// and how long an erase takes.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>

#include "disc/ccilib.h"

namespace image {
struct VolumeContext;
}

namespace disc {

// Media may be null: the drive's media record is read then.
bool IsBackgroundFormatOpen(int Drive, const CciMediaInfo* Media);
// The background format status of the disc information (0..3).
bool GetBackgroundFormatStatus(int Drive, int* Status);
// The disc's primary volume descriptor names the predecessor product as its implementation.
bool IsPredecessorDisc(int Drive);
// Whether the disc's content can be made a writable volume again. On true, Out (when given)
// receives the volume context read on the way (its Device is cleared: the device is gone).
bool GetDiscContentInfo(int Drive, bool CheckVolume, std::unique_ptr<image::VolumeContext>* Out);

// Erase time in seconds. Code: the job's media code character ('#', 'P', 'Q' or another).
ULONG EstimateEraseSeconds(int Drive, char Code, bool Full);
// The same from the last track's 44-byte information, or null when it could not be read.
ULONG EraseSecondsFor(char Code, bool Full, const uint8_t* LastTrack);

}  // namespace disc
