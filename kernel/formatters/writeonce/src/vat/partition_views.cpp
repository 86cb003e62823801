// Address mapping between the absolute, physical and virtual views of a write-once volume.
#include "vat/partition_views.h"

#include <udf/descriptor_reader.h>
#include <runtime/memory.h>

#include "space/space_budget.h"

namespace udfa {

using udf::Extent;

// Extents of an earlier map are dropped here, and Active is decided from the two locations alone,
// without reading the file. Until LoadExtents succeeds, an active view has no extents and Map
// answers kNoBlock.
void MetadataPartitionView::SetUp(const udf::MetadataPartitionMap& Map, const MediaLayout& Layout) {
  Clear();
  Location = Map.MetadataFileLocation;
  MirrorLocation = Map.MetadataMirrorFileLocation;
  // The mirror stands in for a metadata file that cannot be read.
  Active = (Layout.Flags & LAYOUT_WRITE_ONCE_SIZED) != 0 &&
           (Location < Layout.Capacity || (MirrorLocation != kNoBlock && MirrorLocation < Layout.Capacity));
}

// Clears before parsing and again on failure, so a failed load leaves neither old extents nor some
// of the new ones. Location, MirrorLocation and Active are not touched.
bool MetadataPartitionView::LoadExtents(const UCHAR* Entry, ULONG Length, ULONG At, ULONG BlockSize,
                                        ULONG PartitionBlocks) {
  Clear();
  if (BlockSize == 0) return false;
  udf::FileEntryView view;
  if (udf::ReadFileEntry(Entry, Length, At, &view) != udf::DESCRIPTOR_OK) return false;
  udf::ExtentList list;
  bool ok = udf::ReadAllocationDescriptors(view.AllocationDescriptors, view.AllocationDescriptorsLength,
                                           view.Icb->Flags, PARTITION_PHYSICAL, &list) == udf::DESCRIPTOR_OK;
  ULONG count = ok ? list.Count() : 0;
  // One spare pair ends the array, as a pair of length 0.
  if (ok) Extents_ = static_cast<MetadataExtent*>(Rtl::malloc((count + 1) * sizeof(MetadataExtent)));
  ok = ok && Extents_ != nullptr;
  for (udf::ExtentNode* n = ok ? list.Head : nullptr; n; n = n->Next) {
    // Only whole blocks count: 5000 bytes in blocks of 2048 give 2. An extent shorter than a block
    // is skipped, so Count_ may end below count.
    ULONG blocks = n->Value.Length() / BlockSize;
    if (blocks == 0) continue;
    // A metadata extent outside the partition, or one that is not recorded data, is malformed.
    if (n->Value.Kind() != udf::ExtentRecorded || ULONGLONG(n->Value.Block) + blocks > PartitionBlocks) {
      ok = false;
      break;
    }
    Extents_[Count_++] = MetadataExtent{n->Value.Block, blocks};
  }
  // The array holds copies by now, so the list is emptied whether or not the load succeeded.
  list.Clear();
  if (!ok) {
    Clear();
    return false;
  }
  Extents_[Count_] = MetadataExtent{0, 0};
  return true;
}

// Walks the extents in file order, taking off the length of each one passed. With extents {100,
// 10} and {300, 5}, block 12 becomes 2 in the second and maps to 302; block 15 lies past the end.
ULONG MetadataPartitionView::Map(ULONG Block) const {
  for (ULONG i = 0; i < Count_; i++) {
    if (Block < Extents_[i].Blocks) return Extents_[i].Start + Block;
    Block -= Extents_[i].Blocks;
  }
  return kNoBlock;
}

void MetadataPartitionView::Clear() {
  if (Extents_) Rtl::free(Extents_);
  Extents_ = nullptr;
  Count_ = 0;
}

// Physical is declared after Vat and so is not yet constructed when its address is passed: the
// table's constructor may keep the pointer but must not read through it.
PartitionViews::PartitionViews(SpaceBudget* Budget, MediaLayout* Layout)
    : Vat(Budget, Layout, &Physical), Budget_(Budget), Layout_(Layout) {}

void PartitionViews::Bind(ULONG PartitionStart) {
  Vat.Reset();
  Metadata.Clear();
  bool sized = (Layout_->Flags & LAYOUT_WRITE_ONCE_SIZED) != 0;
  Physical.Valid = sized && PartitionStart < Layout_->Capacity;
  // An invalid partition starts at 0, so the mappings can still add or subtract Start.
  Physical.Start = Physical.Valid ? PartitionStart : 0;
}

// An active metadata view replaces the table entirely: a block outside its extents is not looked
// up in the table.
ULONG PartitionViews::MapVirtual(ULONG Block) {
  if (Metadata.Active) return Metadata.Map(Block);
  return Vat.ReadEntry(Block);
}

ULONG PartitionViews::MapToPartitionBlock(const Extent& E) {
  if (!Budget_->Valid()) return kNoBlock;
  ULONG capacity = Layout_->Capacity;
  switch (E.Partition) {
    case PARTITION_ABSOLUTE:
      return E.Block < capacity && E.Block >= Physical.Start ? E.Block - Physical.Start : kNoBlock;
    case PARTITION_PHYSICAL:
      // The sum is taken in 64 bits so that a huge block number cannot wrap round to one below the
      // capacity.
      return ULONGLONG(E.Block) + Physical.Start < capacity ? E.Block : kNoBlock;
    case PARTITION_VIRTUAL: {
      // A table read from a disc may name a block the medium does not have.
      ULONG block = MapVirtual(E.Block);
      return block != kNoBlock && ULONGLONG(block) + Physical.Start < capacity ? block : kNoBlock;
    }
    default:
      return kNoBlock;
  }
}

ULONG PartitionViews::MapToAbsoluteBlock(const Extent& E) {
  ULONGLONG absolute;
  switch (E.Partition) {
    case PARTITION_ABSOLUTE:
      absolute = E.Block;
      break;
    case PARTITION_PHYSICAL:
      absolute = ULONGLONG(E.Block) + Physical.Start;
      break;
    case PARTITION_VIRTUAL: {
      ULONG block = MapVirtual(E.Block);
      if (block == kNoBlock) return kNoBlock;
      absolute = ULONGLONG(block) + Physical.Start;
      break;
    }
    default:
      return kNoBlock;
  }
  return absolute < Layout_->Capacity ? ULONG(absolute) : kNoBlock;
}

// The first matching entry wins when several name the same block. The cost grows with the table,
// as each entry is read in turn.
ULONG PartitionViews::SearchTable(ULONG PartitionBlock) {
  if (!Physical.Valid || ULONGLONG(PartitionBlock) + Physical.Start >= Layout_->Capacity) return kNoBlock;
  for (ULONG i = 0; i < Vat.Count(); i++)
    if (Vat.ReadEntry(i) == PartitionBlock) return i;
  return kNoBlock;
}

ULONG PartitionViews::MapToVirtualBlock(const Extent& E) {
  switch (E.Partition) {
    case PARTITION_ABSOLUTE:
      return E.Block >= Physical.Start ? SearchTable(E.Block - Physical.Start) : kNoBlock;
    case PARTITION_PHYSICAL:
      return SearchTable(E.Block);
    case PARTITION_VIRTUAL:
      // Already virtual: only the range is checked, not whether the entry maps to a block.
      return E.Block < Vat.Count() ? E.Block : kNoBlock;
    default:
      return kNoBlock;
  }
}

}  // namespace udfa
