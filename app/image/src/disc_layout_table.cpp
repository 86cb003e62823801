// The application's own table of disc layouts: for each media key, UDF revision and set of
// options, where a blank volume's structures go. Rewritable media (partition kind 1) keep a
// space bitmap, with as many unallocated packets before the partition as the layout leaves;
// write-once media (kind 2) end with their VAT.
#include <vector>

#include "image/udf_image_layout.h"

namespace image {

namespace {
constexpr uint32_t P = kLayoutParameter;
constexpr uint32_t kBitmapKind = 1, kVatKind = 2;

struct LayoutKeys {
  std::vector<uint32_t> MediaKeys;
  uint32_t Revision, Kind, Options, PacketSize;
  uint32_t UnallocatedChunks;  // kind 1: packets left unallocated before the partition
};

void AddParameters(std::vector<LayoutPair>& L, const LayoutKeys& K) {
  L.push_back({kLayoutZeroBlock, 0});
  for (uint32_t key : K.MediaKeys) L.push_back({kLayoutMediaKey, key | P});
  L.push_back({kLayoutRevision, K.Revision | P});
  L.push_back({kLayoutPartitionKind, K.Kind | P});
  L.push_back({kLayoutOptions, K.Options | P});
  L.push_back({kLayoutPacketSize, K.PacketSize | P});
}

// A volume descriptor sequence from First: primary, logical volume, partition, unallocated
// space, implementation use (the VAT layouts' with the own one after it), terminator.
void AddSequence(std::vector<LayoutPair>& L, uint32_t Code, uint32_t First, uint32_t LogicalVolume, bool OwnUse) {
  L.push_back({Code, First | P});
  std::vector<uint32_t> codes = {kLayoutPrimary, LogicalVolume, kLayoutPartition, kLayoutUnallocatedSpace,
                                 kLayoutImplementationUse};
  if (OwnUse) codes.push_back(kLayoutOwnImplementationUse);
  codes.push_back(kLayoutTerminator);
  for (uint32_t i = 0; i < codes.size(); ++i) L.push_back({codes[i], First + i});
}

std::vector<LayoutPair> BitmapLayout(const LayoutKeys& K) {
  std::vector<LayoutPair> l;
  AddParameters(l, K);
  l.push_back({kLayoutBeginArea, 16});
  l.push_back({kLayoutNsr, 17});
  l.push_back({kLayoutEndArea, 18});
  l.push_back({kLayoutAnchor, 256});
  AddSequence(l, kLayoutMainSequence, 288, kLayoutLogicalVolume, false);
  AddSequence(l, kLayoutReserveSequence, 320, kLayoutLogicalVolume, false);
  l.push_back({kLayoutIntegrity, 352});
  l.push_back({kLayoutTerminator, 353});
  uint32_t start = 384;
  for (uint32_t i = 0; i < K.UnallocatedChunks; ++i, start += K.PacketSize)
    l.push_back({kLayoutUnallocatedChunk, start | P});
  l.push_back({kLayoutPartitionStart, start | P});
  l.push_back({kLayoutFileSet, start});
  l.push_back({kLayoutFileSetTerminator, start + 1});
  l.push_back({kLayoutRootData, start + 2});
  if (K.Revision >= 0x0200) {
    l.push_back({kLayoutStreamEntry, start + 3});
    l.push_back({kLayoutStreamData, start + 4});
  }
  l.push_back({kLayoutSpaceBitmap, start + K.PacketSize});
  l.push_back({kLayoutEnd, start + 2 * K.PacketSize});
  return l;
}

// Anchor at 512, both sequences with the own implementation use descriptor, the file set at
// the partition's start (549) and the VAT last, on the last block of its packet.
std::vector<LayoutPair> VatLayout(const LayoutKeys& K, uint32_t VatBlock) {
  std::vector<LayoutPair> l;
  AddParameters(l, K);
  l.push_back({kLayoutAnchor, 512});
  AddSequence(l, kLayoutMainSequence, 513, kLayoutLogicalVolumeVirtual, true);
  AddSequence(l, kLayoutReserveSequence, 529, kLayoutLogicalVolumeVirtual, true);
  l.push_back({kLayoutIntegrity, 545});
  l.push_back({kLayoutTerminator, 546});
  l.push_back({kLayoutPartitionStart, 549 | P});
  l.push_back({kLayoutFileSet, 549});
  l.push_back({kLayoutFileSetTerminator, 550});
  l.push_back({kLayoutRootData, 551});
  if (K.Revision >= 0x0200) {
    l.push_back({kLayoutStreamEntry, 552});
    l.push_back({kLayoutStreamData, 553});
  }
  l.push_back({K.Revision >= 0x0200 ? kLayoutVat200 : kLayoutVat150, VatBlock});
  l.push_back({kLayoutEnd, VatBlock});
  return l;
}

// Twelve layouts and the empty slot that ends the table.
const std::vector<std::vector<LayoutPair>>& DiscLayoutTable() {
  static const std::vector<std::vector<LayoutPair>> table = {
      BitmapLayout({{17}, 0x0150, kBitmapKind, 2, 32, 33}),
      BitmapLayout({{17}, 0x0150, kBitmapKind, 3, 32, 17}),
      BitmapLayout({{19, 35}, 0x0102, kBitmapKind, 0, 32, 8}),
      VatLayout({{24}, 0x0150, kVatKind, 1, 1, 0}, 552),
      BitmapLayout({{33, 65}, 0x0150, kBitmapKind, 0, 32, 29}),
      BitmapLayout({{33, 65}, 0x0150, kBitmapKind, 1, 32, 15}),
      BitmapLayout({{33, 65}, 0x0200, kBitmapKind, 0, 16, 4}),
      BitmapLayout({{33, 65}, 0x0200, kBitmapKind, 1, 16, 27}),
      VatLayout({{40, 72}, 0x0150, kVatKind, 1, 16, 0}, 559),
      VatLayout({{40, 72}, 0x0200, kVatKind, 1, 16, 0}, 559),
      BitmapLayout({{129}, 0x0150, kBitmapKind, 1, 32, 2}),
      BitmapLayout({{129}, 0x0200, kBitmapKind, 1, 16, 2}),
      {},
  };
  return table;
}

// The index of the first pair at or after From with Code whose value passes Match; Count when
// none.
template <typename Match>
size_t FindPair(const std::vector<LayoutPair>& L, size_t From, uint32_t Code, Match Matches) {
  for (size_t i = From; i < L.size(); ++i)
    if (L[i].Code == Code && Matches(L[i].Value)) return i;
  return L.size();
}
}  // namespace

const LayoutPair* FindDiscLayout(uint32_t MediaKey, uint32_t Revision, bool ProtectA, bool ProtectB, int* Status,
                                 uint32_t* PacketSize, size_t* Count) {
  const uint32_t options = (ProtectB ? kLayoutProtectB : 0) | (ProtectA ? kLayoutProtectA : 0);
  for (const std::vector<LayoutPair>& l : DiscLayoutTable()) {
    if (l.size() <= 3) continue;
    const size_t key = FindPair(l, 0, kLayoutMediaKey, [&](uint32_t V) { return V == MediaKey; });
    if (key == l.size()) continue;
    const size_t revision =
        FindPair(l, key, kLayoutRevision, [&](uint32_t V) { return (V & ~kLayoutParameter) == Revision; });
    if (revision == l.size()) continue;
    if (options && FindPair(l, revision, kLayoutOptions, [&](uint32_t V) { return (V & options) == options; }) ==
                       l.size())
      continue;
    uint32_t packet = 0;
    FindLayoutEntry(kLayoutPacketSize, l.data(), l.size(), 0, &packet);
    if (PacketSize) *PacketSize = packet ? packet : 1;
    if (Status) *Status = l.back().Code == kLayoutEnd ? 0 : kLayoutUnended;
    if (Count) *Count = l.size();
    return l.data();
  }
  if (Status) *Status = kLayoutNotFound;
  if (PacketSize) *PacketSize = 0;
  return nullptr;
}

}  // namespace image
