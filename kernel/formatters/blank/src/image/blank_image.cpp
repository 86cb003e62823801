// The image's block table and its chunks, from the paged pool.
#include "image/blank_image.h"

#include <nt/ex.h>

#include <cstring>

namespace bmfs {

namespace {
// Blocks left at the end of the medium beyond the partition.
constexpr ULONG kTailBlocks = 288;
constexpr ULONG kBitmapHeaderBytes = 24;

ULONGLONG BlocksFor(ULONGLONG Bytes) { return (Bytes + kImageBlockBytes - 1) / kImageBlockBytes; }
}  // namespace

// The sum is widened to 64 bits so a large Start cannot wrap past the test, which also keeps the
// subtraction from going below zero. With a capacity of 10000, a start of 640 and a packet of 32,
// 9072 blocks remain and round down to 9056; fewer blocks than one packet round down to 0.
ULONG PartitionLength(ULONG Capacity, ULONG Start, ULONG Packet) {
  if (ULONGLONG(Start) + kTailBlocks >= Capacity) return 0;
  ULONG length = Capacity - Start - kTailBlocks;
  if (Packet >= 2) length -= length % Packet;
  return length;
}

ULONG SpaceBitmapBytes(ULONG Length) { return Length ? (Length + 7) / 8 + kBitmapHeaderBytes : 0; }

BlankImage* CreateBlankImage(const DiscLayout& Layout, ULONG Capacity, ULONG Chunk) {
  if (!Chunk) Chunk = 1;
  ULONG end = 0;
  if (FindLayoutEntry(Layout, LAYOUT_END, 0, &end) == Layout.Count) return nullptr;
  // One chunk is added before the rounding down below, so that the end block itself stays inside:
  // an end of 559 with a chunk of 16 gives 575, which rounds to 560 blocks.
  ULONGLONG reach = ULONGLONG(end) + Chunk;
  if (reach > Capacity) reach = Capacity;
  // A bitmap that runs past the end entry takes the image with it.
  ULONG bitmap = 0, start = 0;
  if (FindLayoutEntry(Layout, LAYOUT_SPACE_BITMAP, 0, &bitmap) < Layout.Count &&
      FindLayoutEntry(Layout, LAYOUT_PARTITION_START, 0, &start) < Layout.Count) {
    const ULONGLONG bitmapEnd = bitmap + BlocksFor(SpaceBitmapBytes(PartitionLength(Capacity, start, Chunk)));
    if (reach < bitmapEnd) reach = bitmapEnd + Chunk < Capacity ? bitmapEnd + Chunk : Capacity;
  }
  // The count must be a multiple of the chunk: GetImageBlock fills the table for a whole chunk at
  // once and would write past its end if the last chunk were partial.
  const ULONG count = ULONG(reach - reach % Chunk);
  auto* image = static_cast<BlankImage*>(ExAllocatePoolWithTag(PagedPool, sizeof(BlankImage), kImageTag));
  if (!image) return nullptr;
  image->BlockCount = count;
  image->FirstBlock = 0;
  image->Chunk = Chunk;
  image->Blocks = nullptr;
  if (count) {
    const SIZE_T tableBytes = SIZE_T(count) * sizeof(UCHAR*);
    image->Blocks = static_cast<UCHAR**>(ExAllocatePoolWithTag(PagedPool, tableBytes, kImageTag));
    if (!image->Blocks) {
      ExFreePoolWithTag(image, kImageTag);
      return nullptr;
    }
    // Pool memory arrives with arbitrary contents, and a null pointer is what marks a chunk as
    // untouched.
    std::memset(image->Blocks, 0, tableBytes);
  }
  return image;
}

UCHAR* GetImageBlock(BlankImage* Image, ULONG Block) {
  if (!Image || Block >= Image->BlockCount) return nullptr;
  if (!Image->Blocks[Block]) {
    const ULONG first = Block - Block % Image->Chunk;
    const SIZE_T bytes = SIZE_T(Image->Chunk) * kImageBlockBytes;
    auto* chunk = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes, kImageTag));
    if (!chunk) return nullptr;
    std::memset(chunk, 0, bytes);
    // The blocks of a chunk share one allocation, and only the pointer of its first block is the
    // address the pool returned.
    for (ULONG i = 0; i < Image->Chunk; i++) Image->Blocks[first + i] = chunk + SIZE_T(i) * kImageBlockBytes;
  }
  return Image->Blocks[Block];
}

const UCHAR* PeekImageBlock(const BlankImage* Image, ULONG Block) {
  if (!Image || Block >= Image->BlockCount) return nullptr;
  return Image->Blocks[Block];
}

void ReadImageBlocks(const BlankImage* Image, ULONGLONG Block, ULONG Count, UCHAR* Out) {
  for (ULONG i = 0; i < Count; i++) {
    const ULONGLONG at = Block + i;
    // The bound is tested before the cast, since a 64-bit block number cut to 32 bits could land
    // on a low block that the image does hold.
    const UCHAR* source = at < 0xFFFFFFFFull ? PeekImageBlock(Image, ULONG(at)) : nullptr;
    UCHAR* target = Out + SIZE_T(i) * kImageBlockBytes;
    if (source) std::memcpy(target, source, kImageBlockBytes);
    else std::memset(target, 0, kImageBlockBytes);
  }
}

void FreeBlankImage(BlankImage* Image) {
  if (!Image) return;
  // Stepping by the chunk frees each allocation once, through its first block. An image of no
  // blocks has no table, hence the test of Blocks.
  for (ULONG first = 0; Image->Blocks && first < Image->BlockCount; first += Image->Chunk)
    if (Image->Blocks[first]) ExFreePoolWithTag(Image->Blocks[first], kImageTag);
  if (Image->Blocks) ExFreePoolWithTag(Image->Blocks, kImageTag);
  ExFreePoolWithTag(Image, kImageTag);
}

}  // namespace bmfs
