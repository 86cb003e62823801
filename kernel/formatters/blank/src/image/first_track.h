// A write-once disc takes the image from its first block on: blocks before the image's anchor
// at 512 cannot be written later, in front of blocks already recorded. Readers look there for
// the recognition sequence and an anchor at 256, which the image gets before it is written.
#pragma once
#include <nt/types.h>

#include "image/blank_image.h"

namespace bmfs {

constexpr ULONG kLateAnchorBlock = 512;
// Where readers look for the anchor first, on every medium.
constexpr ULONG kFirstAnchorBlock = 256;

// Puts the recognition sequence of Revision at blocks 16 to 18 and a copy of the anchor at 512,
// sealed for its own place, at 256; false without memory or without an anchor at 512.
bool AddFirstTrackStructures(BlankImage* Image, USHORT Revision);

}  // namespace bmfs
