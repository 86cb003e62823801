// What a blank medium holds once the write of its image has formatted it: a CD-RW written in
// fixed packets keeps 32 blocks of each 39 (the others are run-in, run-out and link blocks), a
// BD-RE gives the drive's default spare areas out of its user area, and so does a DVD-RAM or
// HD DVD-RAM that does not take writes before its first format. The image is sized for that
// capacity, so that the volume still fits the disc when it comes back.
#pragma once
#include <nt/types.h>

namespace bmfs {

// Status1 as the drive reported it before any hook.
ULONG FormattedCapacity(ULONG Key, ULONGLONG Status1, ULONG Capacity);

}  // namespace bmfs
