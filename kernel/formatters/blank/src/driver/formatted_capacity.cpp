#include "driver/formatted_capacity.h"

namespace bmfs {

namespace {
constexpr ULONG kCdRwKey = 0x10, kBdReKey = 0x100;
constexpr ULONG kPacketUserBlocks = 32, kPacketDiscBlocks = 39;
// The default spare areas of a BD-RE take about a 31st of its blocks, in whole clusters; the
// share is rounded up so that the volume never reaches past what the drive leaves.
constexpr ULONG kBdSpareShare = 31, kBdClusterBlocks = 32;
}  // namespace

ULONG FormattedCapacity(ULONG Key, ULONG Capacity) {
  switch (Key) {
    case kCdRwKey:
      return Capacity / kPacketDiscBlocks * kPacketUserBlocks;
    case kBdReKey: {
      const ULONG spare = (Capacity / kBdSpareShare + kBdClusterBlocks - 1) / kBdClusterBlocks * kBdClusterBlocks;
      return Capacity > spare ? (Capacity - spare) / kBdClusterBlocks * kBdClusterBlocks : 0;
    }
    default:
      return Capacity;
  }
}

}  // namespace bmfs
