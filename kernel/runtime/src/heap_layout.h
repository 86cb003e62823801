// The layout of the runtime heap's regions, for the heap and its tests.
#pragma once
#include <nt/types.h>

namespace heap_layout {

// Heads every block of a region.
struct BlockHeader {
  UCHAR Marker;  // 'M'
  UCHAR InUse;
  UCHAR Unused[2];
  ULONG Previous;  // offsets from the region start
  ULONG Next;      // the end header's Next is its own offset
  ULONG RequestedSize;
  ULONG Reserved;
};
static_assert(sizeof(BlockHeader) == 20);

// Blocks are aligned for any record a driver keeps in them, as pool blocks are: 4 bytes on a
// 32-bit build, 16 on x86_64, where the header is padded to keep the block after it aligned.
constexpr ULONG Grain = sizeof(PVOID) == 4 ? 4 : 16;
constexpr ULONG RoundToGrain(ULONG Bytes) { return (Bytes + Grain - 1) & ~(Grain - 1); }
constexpr ULONG HeaderSize = RoundToGrain(sizeof(BlockHeader));

}  // namespace heap_layout
