// What the append writer asks of the volume: where an extent lies, blocks for a commit, and
// the repairs after a packet landed elsewhere than planned or was lost.
#include <fscore/status.h>
#include <udf/descriptor_reader.h>

#include <cstring>

#include "volume/udfa_volume.h"

namespace udfa {

namespace {
// The one long descriptor of a table entry whose body lies in blocks of its own; null for an
// embedded body or a block that holds no such entry.
udf::LongAd* TableBodyDescriptor(UCHAR* Entry, ULONG BlockSize) {
  auto* fe = reinterpret_cast<udf::FileEntry*>(Entry);
  const ULONGLONG end = ULONGLONG(sizeof(udf::FileEntry)) + fe->LengthOfExtendedAttributes + sizeof(udf::LongAd);
  if (fe->Tag.TagIdentifier != udf::TAG_FILE_ENTRY || (fe->Icb.Flags & udf::ICB_FLAG_AD_MASK) != udf::ICB_FLAG_AD_LONG ||
      fe->LengthOfAllocationDescriptors < sizeof(udf::LongAd) || end > BlockSize)
    return nullptr;
  return reinterpret_cast<udf::LongAd*>(Entry + sizeof(udf::FileEntry) + fe->LengthOfExtendedAttributes);
}
}  // namespace

void UdfaVolume::NoteTableBody() {
  VatBody = {};
  const udf::LongAd* ad = VatIcb ? TableBodyDescriptor(VatIcb, Layout.BlockSize) : nullptr;
  if (!ad) return;
  VatBody.Planned = ad->ExtentLocation.LogicalBlockNumber;
  VatBody.Blocks = udf::DivideByBlockRoundUp(ad->ExtentLength & udf::kExtentLengthMask, Layout.BlockSize);
}

// The table's entry names its body where the commit put it: the whole body moved by one
// amount, or none of it did.
bool UdfaVolume::FollowTableBody(UCHAR* Entry) {
  if (!VatBody.Moved) return true;
  udf::LongAd* ad = TableBodyDescriptor(Entry, Layout.BlockSize);
  if (VatBody.Moved != VatBody.Blocks || !ad || ad->ExtentLocation.LogicalBlockNumber != VatBody.Planned) return false;
  const ULONG moved = VatBody.Planned + ULONG(VatBody.Shift);
  ad->ExtentLocation.LogicalBlockNumber = moved;
  if (udf::LongAd* kept = TableBodyDescriptor(VatIcb, Layout.BlockSize))
    if (kept->ExtentLocation.LogicalBlockNumber == VatBody.Planned) kept->ExtentLocation.LogicalBlockNumber = moved;
  VatBody.Planned = moved;
  VatBody.Moved = 0;
  return true;
}

bool UdfaVolume::MoveFixedBlocks(ULONG OldBlock, ULONG Count, ULONG NewBlock) {
  const ULONG start = Budget.Views.Physical.Start;
  // Only the table's body is named by something the writer does not repair itself.
  if (VatBody.Planned == kNoBlock || OldBlock < start || OldBlock - start < VatBody.Planned ||
      OldBlock - start - VatBody.Planned >= VatBody.Blocks)
    return true;
  const LONG shift = LONG(NewBlock - OldBlock);
  // A body moved in pieces by different amounts is no longer one extent.
  if (VatBody.Moved && shift != VatBody.Shift) return false;
  VatBody.Shift = shift;
  VatBody.Moved += Count;
  return true;
}

ULONG UdfaVolume::MapToAbsoluteBlock(const Extent& At) { return Budget.Views.MapToAbsoluteBlock(At); }

bool UdfaVolume::ReadEmbedded(const Extent& At, ULONG Offset, ULONG Length, void* To) {
  if (At.Partition != udf::kEmbeddedPartition) return false;
  udf::EmbeddedCopy* copy = EmbeddedCopies;
  for (ULONG i = 0; copy && i < At.Block; i++) copy = copy->Next;
  const ULONGLONG end = ULONGLONG(Offset) + Length;
  if (!copy || end > copy->Length || end > At.Length()) return false;
  std::memcpy(To, copy->Bytes + Offset, Length);
  return true;
}

bool UdfaVolume::ReserveAppend(ULONG Blocks, ULONG* First) { return Budget.ReserveAppend(Blocks, First); }

void UdfaVolume::ReplanSpace() { PlanSpace(true); }

bool UdfaVolume::SetVatEntries(ULONG FirstVirtual, ULONG Count, ULONG OldBlock, ULONG NewBlock) {
  const PhysicalPartitionView& physical = Budget.Views.Physical;
  if (!physical.Valid || OldBlock < physical.Start || NewBlock < physical.Start) return false;
  VatTable& table = Budget.Views.Vat;
  bool ok = true;
  for (ULONG i = 0; ok && i < Count; i++) {
    // A block written again since (a packet retried after a later copy landed) stays where
    // its newest copy is.
    if (table.ReadEntry(FirstVirtual + i) != OldBlock - physical.Start + i) continue;
    ok = table.SetEntries(FirstVirtual + i, NewBlock - physical.Start + i, 1);
    Clean = false;
  }
  return ok;
}

void UdfaVolume::VatWritten() {
  // The table was confirmed unchanged when it was written; a change since has cleared that
  // and must stay cleared. A write error since means the table goes out again in full.
  if (ErrorFlags & VOLUME_WRITE_ERRORS) Budget.Views.Vat.Unchanged = false;
}

bool UdfaVolume::MoveFileExtent(ULONG_PTR Node, ULONG FileBlock, ULONG Count, ULONG OldBlock, ULONG NewBlock) {
  const PhysicalPartitionView& physical = Budget.Views.Physical;
  if (!physical.Valid || OldBlock < physical.Start || NewBlock < physical.Start || !Nodes) return false;
  const ULONG blockSize = Layout.BlockSize;
  udf::NodeAccess access;
  if (!Nodes->BeginNodeAccess(ULONG(Node), &access)) {
    // A file deleted since its data was written: nothing names those blocks any more.
    udf::NodeHeader header;
    return !Nodes->ReadNode(ULONG(Node), &header, nullptr, false);
  }
  bool ok = true, moved = false;
  for (ULONG i = 0; ok && i < Count; i++) {
    const ULONGLONG offset = ULONGLONG(FileBlock + i) * blockSize;
    udf::AllocationEntry entry;
    // Only a block the file still maps to the old place follows: data written again since,
    // or cut off, lives elsewhere or nowhere.
    if (!Nodes->SeekExtent(&access, offset, &entry) || entry.Value.Partition != PARTITION_PHYSICAL ||
        entry.Value.Kind() != udf::ExtentRecorded)
      continue;
    const ULONGLONG mapped = entry.Value.Block + (offset - entry.FileOffset) / blockSize;
    if (mapped != OldBlock - physical.Start + i) continue;
    const ULONGLONG rest = access.Header.TotalLength - offset;
    Extent next;
    next.Block = NewBlock - physical.Start + i;
    next.Partition = PARTITION_PHYSICAL;
    next.SetLength(ULONG(rest < blockSize ? rest : blockSize));
    ExtentList replaced;
    ok = Nodes->MapRange(&access, offset, next, &replaced);
    replaced.Clear();
    moved |= ok;
  }
  // A node whose map changed is written back with it.
  const bool ended = Nodes->EndNodeAccess(&access, moved ? udf::NODE_CHANGED : udf::kEndAccessOnly);
  if (moved) Clean = false;
  return ok && ended;
}

void UdfaVolume::MarkFileDamaged(ULONG_PTR Node) {
  // Its data is lost: the node is written again and the table with it, so that the volume on
  // the medium stays whole.
  Clean = false;
  Budget.Views.Vat.Unchanged = false;
  if (!Nodes) return;
  udf::NodeAccess access;
  if (Nodes->BeginNodeAccess(ULONG(Node), &access)) Nodes->EndNodeAccess(&access, udf::NODE_CHANGED);
}

bool UdfaVolume::RetagDescriptor(UCHAR* Bytes, ULONG Block) {
  const PhysicalPartitionView& physical = Budget.Views.Physical;
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(Bytes);
  const ULONG length = sizeof(udf::DescriptorTag) + tag->DescriptorCrcLength;
  if (!physical.Valid || Block < physical.Start || length > Layout.BlockSize) return false;
  // An entry reached through the table keeps its virtual block as its location; any other
  // descriptor names its block of the physical partition.
  ULONG location = Block - physical.Start;
  if (Budget.Views.Vat.ReadEntry(tag->TagLocation) == location) {
    location = tag->TagLocation;
  } else if (tag->TagIdentifier == udf::TAG_FILE_ENTRY && tag->TagLocation == VatIcbLocation) {
    // The table's entry: the volume names it, and the next table its predecessor, where it
    // now lies.
    if (!FollowTableBody(Bytes)) return false;
    VatIcbLocation = location;
  }
  udf::SealDescriptor(Bytes, length, tag->TagIdentifier, tag->DescriptorVersion, tag->TagSerialNumber, location);
  return true;
}

void UdfaVolume::NotifyUser(ULONG Code) { ::NotifyUser(Drive, Code); }

}  // namespace udfa
