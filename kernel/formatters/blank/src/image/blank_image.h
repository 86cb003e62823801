// A sparse image of 2048-byte blocks: memory is taken a chunk (the layout's packet) at a time,
// on the first touch of one of its blocks; a block never touched reads as zeros.
#pragma once
#include <nt/types.h>

#include "image/disc_layouts.h"

namespace bmfs {

constexpr ULONG kImageBlockBytes = 2048;
// The pool tag of the image's table and chunks.
constexpr ULONG kImageTag = TAG4('R', 'M', 'e', 'm');

struct BlankImage {
  ULONG BlockCount;
  ULONG FirstBlock;  // the disc block of the image's first block
  ULONG Chunk;       // blocks per allocation, at least 1
  UCHAR** Blocks;    // one pointer a block, null while its chunk is untouched
};

// The empty image for Layout on a medium of Capacity blocks; null without memory.
BlankImage* CreateBlankImage(const DiscLayout& Layout, ULONG Capacity, ULONG Chunk);
// The block's buffer, its chunk allocated zeroed on first use; null at or beyond the block
// count, or without memory.
UCHAR* GetImageBlock(BlankImage* Image, ULONG Block);
// The block's bytes if its chunk was ever touched; null for a block that reads as zeros.
const UCHAR* PeekImageBlock(const BlankImage* Image, ULONG Block);
// Copies Count blocks from Block into Out, zeros where the image holds nothing or ends.
void ReadImageBlocks(const BlankImage* Image, ULONGLONG Block, ULONG Count, UCHAR* Out);
// Frees every chunk and the table; accepts null.
void FreeBlankImage(BlankImage* Image);

// The partition's length on a medium of Capacity blocks: 0 when Start + 288 reaches the
// capacity, else what lies between, less 288, rounded down to the packet.
ULONG PartitionLength(ULONG Capacity, ULONG Start, ULONG Packet);
// Bytes of the space bitmap descriptor of a partition of Length blocks (0 for none).
ULONG SpaceBitmapBytes(ULONG Length);

}  // namespace bmfs
