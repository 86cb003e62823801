/*
 * Describes where the fixed structures of a new volume go, as a list of code and value pairs, and
 * answers questions about such a list. A value carrying the kLayoutParameter bit is a setting,
 * while one without it is the block of a structure. ImageLayout builds the list from one of two
 * offset tables, FindLayoutEntry strips the bit when it reads a value, and LayoutPartitionKind
 * uses those lookups to settle the partition's kind. The order of pairs matters, because the
 * writer numbers and writes descriptors in list order.
 */
#include "image/udf_image_layout.h"

#include <iterator>

namespace image {

namespace {
constexpr uint16_t kRevision102 = 0x0102, kRevision150 = 0x0150, kRevision200 = 0x0200;
constexpr uint32_t kVirtualPartitionKind = 2, kLaterSessionKind = 1, kPlainPartitionKind = 3;

// Block offsets from the region start, per kind: plain volumes leave the first 256 blocks to
// the recognition area and the ISO 9660 side; a virtual volume's region starts at its anchor.
struct KindOffsets {
  // PartitionStart is used as an absolute block; the other offsets are added to the region start.
  uint32_t Anchor, Main, Reserve, Integrity, FileSet, PartitionStart;
  uint32_t LogicalVolumeCode, PartitionKind;  // PartitionKind 0: no pair
  uint16_t Revision;
};
// Each sequence has 16 blocks, from 257 and from 273. The file set at 291 is also the partition's
// first block when the region starts at 0.
constexpr KindOffsets kPlainOffsets{256, 257, 273, 289, 291, 291, kLayoutLogicalVolume, 0, kRevision102};
constexpr KindOffsets kVirtualOffsets{0, 1, 17, 33, 35, 0, kLayoutLogicalVolumeVirtual, kVirtualPartitionKind,
                                      kRevision150};
constexpr uint32_t kImagePacketSize = 1;

void AddSequence(std::vector<LayoutPair>& Pairs, uint32_t SequenceCode, uint32_t First, uint32_t LogicalVolumeCode) {
  // Flagged as a parameter, so the writer does not take the sequence's start for one more
  // descriptor. From 257, the six descriptors fill 257 to 262.
  Pairs.push_back({SequenceCode, First | kLayoutParameter});
  const uint32_t codes[] = {kLayoutPrimary, LogicalVolumeCode, kLayoutPartition, kLayoutUnallocatedSpace,
                            kLayoutImplementationUse, kLayoutTerminator};
  for (uint32_t i = 0; i < std::size(codes); ++i) Pairs.push_back({codes[i], First + i});
}
}  // namespace

std::vector<LayoutPair> ImageLayout(int Kind, uint32_t RegionStart) {
  const KindOffsets& k = Kind == kImageVirtual ? kVirtualOffsets : kPlainOffsets;
  const uint32_t a = RegionStart;
  std::vector<LayoutPair> pairs = {{kLayoutMediaKey, kImageMediaKey | kLayoutParameter},
                                   {kLayoutRevision, k.Revision | kLayoutParameter},
                                   {kLayoutPacketSize, kImagePacketSize | kLayoutParameter}};
  if (k.PartitionKind) pairs.push_back({kLayoutPartitionKind, k.PartitionKind | kLayoutParameter});
  pairs.push_back({kLayoutAnchor, a + k.Anchor});
  AddSequence(pairs, kLayoutMainSequence, a + k.Main, k.LogicalVolumeCode);
  AddSequence(pairs, kLayoutReserveSequence, a + k.Reserve, k.LogicalVolumeCode);
  pairs.push_back({kLayoutIntegrity, a + k.Integrity});
  pairs.push_back({kLayoutTerminator, a + k.Integrity + 1});
  pairs.push_back({kLayoutPartitionStart, k.PartitionStart | kLayoutParameter});
  pairs.push_back({kLayoutFileSet, a + k.FileSet});
  pairs.push_back({kLayoutFileSetTerminator, a + k.FileSet + 1});
  return pairs;
}

// Passing the last answer plus 1 as Start finds the next pair of the same code. Count means not
// found, which tells a missing pair from a value of 0.
size_t FindLayoutEntry(uint32_t Code, const LayoutPair* Pairs, size_t Count, size_t Start, uint32_t* Value) {
  for (size_t i = Start; i < Count; ++i) {
    if (Pairs[i].Code != Code) continue;
    if (Value) *Value = Pairs[i].Value & ~kLayoutParameter;
    return i;
  }
  if (Value) *Value = 0;
  return Count;
}

// The order decides: an explicit pair wins, then a later session, and only then the revision and
// its form of table. A plain list from ImageLayout has no such pair and revision 0x0102, so with
// one session it gives 3.
uint32_t LayoutPartitionKind(const LayoutPair* Pairs, size_t Count, uint32_t Sessions, uint16_t Revision) {
  uint32_t value = 0;
  if (FindLayoutEntry(kLayoutPartitionKind, Pairs, Count, 0, &value) < Count) return value;
  if (Sessions > 1 && FindLayoutEntry(kLayoutPreviousSession, Pairs, Count, 0, nullptr) < Count)
    return kLaterSessionKind;
  if (Revision == kRevision102) return kPlainPartitionKind;
  const uint32_t vat = Revision < kRevision200 ? kLayoutVat150 : kLayoutVat200;
  return FindLayoutEntry(vat, Pairs, Count, 0, nullptr) < Count ? kVirtualPartitionKind : kPlainPartitionKind;
}

}  // namespace image
