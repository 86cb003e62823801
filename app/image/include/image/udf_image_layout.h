// Where a UDF volume's structures go: a list of {code, value} pairs naming the block of each
// descriptor (and, with bit 31 set, the volume's parameters: media key, revision, packet size,
// partition kind and start), as the blank-media formatter lays volumes out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace image {

enum LayoutCode : uint32_t {
  kLayoutZeroBlock = 0x1,
  kLayoutMediaKey = 0x10,
  kLayoutRevision = 0x20,
  kLayoutPartitionKind = 0x30,
  kLayoutOptions = 0x40,
  kLayoutPacketSize = 0x50,
  kLayoutBeginArea = 0x110,
  kLayoutNsr = 0x111,
  kLayoutEndArea = 0x112,
  kLayoutAnchor = 0x400,
  kLayoutMainSequence = 0x402,
  kLayoutReserveSequence = 0x403,
  kLayoutPrimary = 0x411,
  kLayoutLogicalVolume = 0x412,
  kLayoutLogicalVolumeVirtual = 0x414,
  kLayoutPartition = 0x415,
  kLayoutUnallocatedSpace = 0x416,
  kLayoutImplementationUse = 0x417,
  kLayoutOwnImplementationUse = 0x418,
  kLayoutIntegrity = 0x41F,
  kLayoutTerminator = 0x420,
  kLayoutUnallocatedChunk = 0x430,
  kLayoutPartitionStart = 0x500,
  kLayoutFileSet = 0x502,
  kLayoutFileSetTerminator = 0x503,
  kLayoutRootData = 0x504,
  kLayoutStreamEntry = 0x505,
  kLayoutStreamData = 0x506,
  // The space bitmap's block in a blank volume's layout; read as the mark of a previous
  // session when a later session is laid out.
  kLayoutSpaceBitmap = 0x510,
  kLayoutPreviousSession = 0x510,
  kLayoutVat150 = 0x601,
  kLayoutVat200 = 0x603,
  kLayoutEnd = 0x1000,
};
// Bit 31 of a value: the pair is a parameter, not a block.
constexpr uint32_t kLayoutParameter = 0x80000000;
// The media key of every layout the image writer makes.
constexpr uint32_t kImageMediaKey = 24;

struct LayoutPair {
  uint32_t Code;
  uint32_t Value;
};

// The kinds of volume the image writer makes: UDF 1.02 on a plain partition (0 and 1), UDF 1.50
// with a virtual partition and its allocation table (2).
constexpr int kImagePlain = 0, kImagePlainToo = 1, kImageVirtual = 2;

// The layout of a volume of Kind whose session's structures start at RegionStart.
std::vector<LayoutPair> ImageLayout(int Kind, uint32_t RegionStart);
// The index of the first pair at or after Start with Code (Count when none); Value gets its
// value without bit 31 (0 when none).
size_t FindLayoutEntry(uint32_t Code, const LayoutPair* Pairs, size_t Count, size_t Start, uint32_t* Value);
// The options pair's bits a layout must hold for each protect flag of FindDiscLayout.
constexpr uint32_t kLayoutProtectA = 1, kLayoutProtectB = 2;
// FindDiscLayout's status besides 0: no layout matches; the layout found does not end with
// its end pair.
constexpr int kLayoutNotFound = -2, kLayoutUnended = -3;

// The first layout of the application's own table that serves MediaKey (compared whole, bit
// 31 included), Revision and, when either protect flag is set, holds the options they ask for.
// *Status 0 (or kLayoutUnended) with its packet size (1 when it gives none) and pair count; null
// with kLayoutNotFound and packet size 0 when none matches.
const LayoutPair* FindDiscLayout(uint32_t MediaKey, uint32_t Revision, bool ProtectA, bool ProtectB, int* Status,
                                 uint32_t* PacketSize, size_t* Count);
// The partition kind a layout stands for: its own kind pair; else 1 for a later session
// (several sessions and a previous-session pair); 3 at UDF 1.02; else 2 with a VAT pair of the
// revision, 3 without.
uint32_t LayoutPartitionKind(const LayoutPair* Pairs, size_t Count, uint32_t Sessions, uint16_t Revision);

}  // namespace image
