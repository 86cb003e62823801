#include "driver/formatted_capacity.h"

#include <fscore/status.h>

namespace bmfs {

namespace {
constexpr ULONG kCdRwKey = 0x10, kDvdRamKey = 0x80, kBdReKey = 0x100, kHdDvdRamKey = 0x800;
constexpr ULONG kPacketUserBlocks = 32, kPacketDiscBlocks = 39;

// What the default spare areas take: about a Share-th of the blocks, in whole Units. The share
// is rounded up, so that the volume never reaches past what the drive leaves.
ULONG LessSpares(ULONG Capacity, ULONG Share, ULONG Unit) {
  const ULONG spare = (Capacity / Share + Unit - 1) / Unit * Unit;
  return Capacity > spare ? (Capacity - spare) / Unit * Unit : 0;
}

constexpr ULONG kBdSpareShare = 31, kBdClusterBlocks = 32;
constexpr ULONG kRamSpareShare = 175, kRamEccBlocks = 16;
}  // namespace

ULONG FormattedCapacity(ULONG Key, ULONGLONG Status1, ULONG Capacity) {
  switch (Key) {
    case kCdRwKey:
      return Capacity / kPacketDiscBlocks * kPacketUserBlocks;
    case kBdReKey:
      return LessSpares(Capacity, kBdSpareShare, kBdClusterBlocks);
    case kDvdRamKey:
    case kHdDvdRamKey:
      // A disc that takes writes is formatted already and reports what it holds.
      return (Status1 & S1_PHYSWRITABLE) ? Capacity : LessSpares(Capacity, kRamSpareShare, kRamEccBlocks);
    default:
      return Capacity;
  }
}

}  // namespace bmfs
