// The recovery mount's free space. While the integrity descriptor is open the recorded bitmap
// cannot be trusted: a commit writes entries and directories before the bitmap, so a cut
// between them leaves blocks in use that the bitmap calls free. Partition 0's bitmap is made
// anew from what the tree and the volume's structures hold.
#include <udf/descriptor_reader.h>

#include <cstring>

#include "reading/volume_reads.h"
#include "sequences/volume_walk.h"

namespace udfm {

namespace {

constexpr ULONG kWordBits = 32;

// The blocks of one partition found in use, one bit each.
class UsedBlocks {
 public:
  UsedBlocks(UdfVolume& Volume, PartitionSpace& Partition)
      : Volume_(Volume), Partition_(Partition), Words_((Partition.Length + kWordBits - 1) / kWordBits) {
    Bits_ = static_cast<ULONG*>(Rtl::malloc(SIZE_T(Words_ ? Words_ : 1) * sizeof(ULONG)));
    if (Bits_) std::memset(Bits_, 0, SIZE_T(Words_) * sizeof(ULONG));
  }
  ~UsedBlocks() { Rtl::free(Bits_); }
  UsedBlocks(const UsedBlocks&) = delete;
  UsedBlocks& operator=(const UsedBlocks&) = delete;

  bool Valid() const { return Bits_ != nullptr; }

  // Count blocks from First (partition-relative), cut at the partition's end.
  void Mark(ULONG First, ULONGLONG Count) {
    for (ULONGLONG b = First; b < ULONGLONG(First) + Count && b < Partition_.Length; b++)
      Bits_[b / kWordBits] |= 1u << (b % kWordBits);
  }

  // An extent of this partition that holds blocks; others (embedded copies, absolute
  // structures, extents not allocated) are passed over.
  void MarkExtent(const Extent& E) {
    if (E.Partition < 0 || E.Kind() == udf::ExtentUnallocated || !E.Length()) return;
    if (udf::FindPartition(Volume_.PartitionList, ULONG(E.Partition)) != &Partition_) return;
    Mark(E.Block, udf::DivideByBlockRoundUp64(E.Length(), Volume_.BlockBytes));
  }

  // Count blocks from an absolute block, as far as they lie inside the partition.
  void MarkAbsolute(ULONG First, ULONGLONG Count) {
    ULONGLONG start = Partition_.Start, end = start + Partition_.Length;
    ULONGLONG from = First > start ? First : start;
    ULONGLONG to = ULONGLONG(First) + Count < end ? ULONGLONG(First) + Count : end;
    if (from < to) Mark(ULONG(from - start), to - from);
  }

  void MarkAbsoluteExtent(const Extent& E) {
    if (E.Partition == udf::kNoPartition && E.Length())
      MarkAbsolute(E.Block, udf::DivideByBlockRoundUp64(E.Length(), Volume_.BlockBytes));
    else
      MarkExtent(E);
  }

  // The bitmap becomes what was found: used blocks 0, every other block free.
  void Apply() {
    ULONG highest = udf::kUnknownBlock;
    SemLock(Partition_.Lock);
    for (ULONG w = 0; w < Words_; w++) {
      Partition_.SetBitmapWord(w * kWordBits, ~Bits_[w]);
      if (Bits_[w]) highest = w * kWordBits + HighestBit(Bits_[w]);
    }
    SemUnlock(Partition_.Lock);
    Volume_.HighestUsed = highest;
  }

 private:
  static ULONG HighestBit(ULONG Word) {
    ULONG bit = 0;
    while (Word >>= 1) bit++;
    return bit;
  }

  UdfVolume& Volume_;
  PartitionSpace& Partition_;
  ULONG Words_;
  ULONG* Bits_ = nullptr;
};

// A node's entry, its extents and its continuation blocks; false when the node exists but
// cannot be read (what it holds is then unknown).
bool MarkNode(UdfVolume& Volume, ULONG Id, UsedBlocks* Used) {
  udf::NodeHeader header;
  if (!Volume.Nodes->ReadNode(Id, &header, nullptr, false)) return true;  // a deleted node's record
  if (!Volume.Nodes->ReadNode(Id, &header, nullptr, true) || header.State == udf::NODE_NOT_READ) return false;
  if (header.Icb.Kind() == udf::ExtentRecorded && header.Icb.Length()) Used->MarkExtent(header.Icb);
  udf::NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(Id, &access)) return false;
  Extent e;
  for (ULONG i = 0; Volume.Nodes->GetExtentEntry(&access, i, &e); i++) Used->MarkExtent(e);
  ULONG block;
  for (ULONG i = 0; Volume.Nodes->GetAedBlock(&access, i, &block); i++) {
    Extent aed = header.Icb;
    aed.Block = block;
    aed.LengthAndKind = 0;
    aed.SetLength(Volume.BlockBytes);
    Used->MarkExtent(aed);
  }
  Volume.Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
  return true;
}

// The system stream directory is no node of the tree: its entry and the extents it lists.
bool MarkSystemStreamDirectory(UdfVolume& Volume, UsedBlocks* Used) {
  const Extent icb = Volume.StreamDirectoryIcb;
  if (!icb.Length() || icb.Partition < 0) return true;
  Used->MarkExtent(icb);
  auto* block = static_cast<UCHAR*>(Rtl::malloc(Volume.BlockBytes));
  if (!block) return false;
  udf::FileEntryView view;
  udf::IcbTag tag{};
  bool ok = ReadVolumeBytes(Volume, PartitionExtent(icb.Block, Volume.BlockBytes, icb.Partition), 0,
                            Volume.BlockBytes, block) &&
            udf::ReadFileEntry(block, Volume.BlockBytes, icb.Block, &view) == udf::DESCRIPTOR_OK;
  if (ok) std::memcpy(&tag, view.Icb, sizeof(tag));
  const USHORT allocation = tag.Flags & udf::ICB_FLAG_AD_MASK;
  if (ok && allocation != udf::ICB_FLAG_AD_IN_ICB) {
    ExtentList extents;
    ok = udf::ReadAllocationDescriptors(view.AllocationDescriptors, view.AllocationDescriptorsLength, allocation,
                                        icb.Partition, &extents) == udf::DESCRIPTOR_OK;
    for (udf::ExtentNode* n = extents.Head; ok && n; n = n->Next) Used->MarkExtent(n->Value);
    extents.Clear();
  }
  Rtl::free(block);
  return ok;
}

// The structures of the volume that may lie inside the partition.
void MarkVolumeStructures(UdfVolume& Volume, PartitionSpace& Partition, UsedBlocks* Used) {
  Used->Mark(0, UnmanagedLowBlocks(Volume, Partition));
  const Extent* structures[] = {&Volume.FileSetExtent,  &Volume.SpaceBitmapExtent, &Volume.MainSequence,
                                &Volume.ReserveSequence, &Volume.IntegrityExtent,  &Volume.SpareArea};
  for (const Extent* e : structures) Used->MarkAbsoluteExtent(*e);
  for (udf::ExtentNode* n = Volume.SparingTables.Head; n; n = n->Next) Used->MarkAbsoluteExtent(n->Value);
  if (Volume.UnallocatedSpaceLocation != 0xFFFFFFFF) Used->MarkAbsolute(Volume.UnallocatedSpaceLocation, 1);
  const ULONG s = Volume.SessionStart, r = Volume.RecordedEnd;
  Used->MarkAbsolute(s + kAnchorFirst, 1);
  Used->MarkAbsolute(s + kAnchorLate, 1);
  if (r >= kAnchorEndDistance) Used->MarkAbsolute(r - kAnchorEndDistance, 1);
  if (r) Used->MarkAbsolute(r - 1, 1);
  const ULONG spare = Volume.SparingPacketBlocks ? Volume.SparingPacketBlocks : Volume.PacketSize;
  for (ULONG i = 0; Partition.SparingMap && i < Partition.SparingCount; i++)
    Used->MarkAbsolute(Partition.SparingMap[i].MappedLocation, spare);
}

}  // namespace

bool RebuildSpaceBitmap(UdfVolume& Volume) {
  PartitionSpace* zero = Volume.Partition0();
  // Partition 1 blocks of a metadata partition do not name partition 0 blocks.
  if (!zero || !zero->HasBitmap || Volume.MetadataPartition) return true;
  UsedBlocks used(Volume, *zero);
  bool ok = used.Valid();
  for (ULONG id = 0; ok && id < Volume.NodeRecords.RecordCount() && !Volume.AbortFlag; id++)
    ok = MarkNode(Volume, id, &used);
  ok = ok && !Volume.AbortFlag && MarkSystemStreamDirectory(Volume, &used);
  if (!ok) {
    // What the unread part of the tree holds is unknown: nothing may be allocated.
    if (Volume.Writer) Volume.Writer->StopAcceptingWrites();
    return false;
  }
  MarkVolumeStructures(Volume, *zero, &used);
  used.Apply();
  Volume.MarkSpaceBitmapChanged();
  return true;
}

}  // namespace udfm
