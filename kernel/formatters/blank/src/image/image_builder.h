// The empty UDF volume of a blank medium, built in memory from the layout of its key and
// revision, block for block as it will stand on the disc.
#pragma once
#include "image/blank_image.h"

namespace bmfs {

constexpr LONG kImageNoMemory = -1;
constexpr LONG kTerminatorBeforeAnchor = -4;

// 0 and the image in *Image, or kImageNoMemory, kNoLayout, kBadLayout (a rule of the layout
// broken, or a structure beyond the image: a medium too small for the layout) or
// kTerminatorBeforeAnchor, and no image. VolumeId: the volume identifier's text.
LONG BuildBlankImage(ULONG MediaKey, ULONG Capacity, ULONG Revision, const WCHAR* VolumeId, BlankImage** Image);

}  // namespace bmfs
