// The allocation table in memory: one record of the paged store holds the entries, so that a
// table of hundreds of thousands of entries needs no contiguous memory.
#include "vat/vat_table.h"

#include <fscore/operation.h>

#include "space/space_budget.h"
#include "vat/vat_format.h"

namespace udfa {

namespace {
constexpr ULONG kEntriesRecord = 0;
}  // namespace

VatTable::VatTable(SpaceBudget* Budget, MediaLayout* Layout, PhysicalPartitionView* Physical)
    : Budget_(Budget), Layout_(Layout), Physical_(Physical) {}

// Also the way back after a failed load: the single record is kept and cut to zero length, so
// repeated resets do not add records. Until this has succeeded Valid_ is false and the other
// methods refuse or report nothing free. Revision is left as it was.
bool VatTable::Reset() {
  Count_ = FreeCount_ = 0;
  LowestFree_ = kFreeEntry;
  Unchanged = false;
  bool stored = Store_.RecordCount() > kEntriesRecord || Store_.AppendRecord();
  Valid_ = stored && Store_.ResizeRecord(kEntriesRecord, 0);
  if (!Valid_) fscore::ReportException(RESULT_NORESOURCES);
  return Valid_;
}

ULONG VatTable::MaxEntries() const {
  // Every entry names a distinct block of the partition; a table cannot hold more.
  ULONG start = Physical_->Valid ? Physical_->Start : 0;
  ULONG blocks = Layout_->Capacity > start ? Layout_->Capacity - start : 0;
  // Keeps an entry's byte offset, index times kVatEntryBytes, within 32 bits.
  constexpr ULONG kLargestRecord = 0xFFFFFFFF / kVatEntryBytes;
  return blocks < kLargestRecord ? blocks : kLargestRecord;
}

ULONG VatTable::ReadEntry(ULONG Virtual) {
  if (!Valid_ || Virtual >= Count_) return kFreeEntry;
  ULONG value = kFreeEntry;
  Store_.ReadBytes(kEntriesRecord, Virtual * kVatEntryBytes, &value, sizeof(value));
  return value;
}

// Maps a run to consecutive blocks: SetEntries(5, 100, 3) gives 5 to 100, 6 to 101 and 7 to 102.
// kFreeEntry is not incremented, so it frees the whole run. First may lie past the end: with 10
// entries, SetEntries(12, 50, 2) grows the table to 14, counts 4 more free, then takes 2 back,
// leaving 10 and 11 free.
bool VatTable::SetEntries(ULONG First, ULONG Value, ULONG Count) {
  if (!Valid_) return false;
  ULONGLONG end = ULONGLONG(First) + Count;
  if (end > MaxEntries()) {
    fscore::ReportException(RESULT_NORESOURCES);
    return false;
  }
  if (end > Count_) {
    // New entries start free: the gap keeps that, the written ones are set below.
    ULONG added = ULONG(end) - Count_;
    ULONG old = Count_;
    // Resized before the counters move, so a failure leaves them matching the old length.
    if (!Store_.ResizeRecord(kEntriesRecord, ULONG(end) * kVatEntryBytes)) {
      fscore::ReportException(RESULT_NORESOURCES);
      return false;
    }
    for (ULONG i = old; i < ULONG(end); i++) Store_.WriteBytes(kEntriesRecord, i * kVatEntryBytes, &kFreeEntry, 4);
    Count_ = ULONG(end);
    FreeCount_ += added;
    if (LowestFree_ > old * kVatEntryBytes) LowestFree_ = old * kVatEntryBytes;
  }
  for (ULONG i = First; i < ULONG(end); i++) {
    ULONG old = ReadEntry(i);
    if (old == kFreeEntry && Value != kFreeEntry) {
      // LowestFree_ is a byte offset and only a lower bound: filling that entry leaves it in
      // place, and FindFree moves it up later.
      if (--FreeCount_ == 0) LowestFree_ = kFreeEntry;
    } else if (old != kFreeEntry && Value == kFreeEntry) {
      FreeCount_++;
      if (LowestFree_ > i * kVatEntryBytes) LowestFree_ = i * kVatEntryBytes;
    }
    Store_.WriteBytes(kEntriesRecord, i * kVatEntryBytes, &Value, sizeof(Value));
    if (Value != kFreeEntry) Value++;
  }
  // A loader has to set Unchanged after its last SetEntries, as ReadTable does.
  Unchanged = false;
  SyncReservation();
  return true;
}

// Keeps the budget's SPACE_VAT share equal to what recording the table would take now, growing or
// shrinking it by the difference.
void VatTable::SyncReservation() {
  if (!Budget_->Valid()) return;
  ULONG want = Blocks();
  ULONG held = Budget_->Held(SPACE_VAT);
  if (want > held) {
    Budget_->Reserve(want - held, SPACE_VAT);
  } else if (want < held) {
    Budget_->Release(held - want, SPACE_VAT);
  }
}

ULONG VatTable::Blocks() const {
  if (!Valid_) return 0xFFFFFFFF;
  return VatBlocks(Count_, Revision, Layout_->BlockSize);
}

// Finds an entry without taking it: a second call returns the same one until SetEntries fills it.
ULONG VatTable::FindFree() {
  if (FreeCount_ == 0) return kFreeEntry;
  ULONG from = LowestFree_ == kFreeEntry ? 0 : LowestFree_ / kVatEntryBytes;
  for (ULONG i = from; i < Count_; i++) {
    if (ReadEntry(i) == kFreeEntry) {
      LowestFree_ = i * kVatEntryBytes;
      return i;
    }
  }
  return kFreeEntry;
}

ULONG VatTable::AllocateEntry() {
  if (!Valid_) return 0xFFFFFFFF;
  ULONG entry = FindFree();
  // No hole, so the entry is appended; the 0 written next marks it taken until a real block is
  // set.
  if (entry == kFreeEntry) entry = Count_;
  return SetEntries(entry, 0, 1) ? entry : 0xFFFFFFFF;
}

bool VatTable::AllocateMapped(ULONG Blocks, udf::Extent* Out, ULONG Category, bool Emergency) {
  if (!Valid_ || Blocks == 0) return false;
  if (ULONGLONG(Count_) + Blocks > MaxEntries()) return false;
  ULONG first = 0;
  if (!Budget_->AllocateInPartition(Blocks, &first, Category, Emergency)) return false;
  // A longer run needs consecutive entries, so only a single block may reuse a hole.
  ULONG entry = Blocks == 1 ? FindFree() : kFreeEntry;
  if (entry == kFreeEntry) entry = Count_;
  if (!SetEntries(entry, first, Blocks)) return false;
  *Out = udf::Extent{};
  Out->Block = entry;
  Out->SetLength(Blocks * Layout_->BlockSize);
  Out->Partition = PARTITION_VIRTUAL;
  return true;
}

// The virtual address stays the same while its entries point to newly allocated blocks, so
// descriptors naming it need no rewrite.
bool VatTable::Relocate(const udf::Extent& Virtual, ULONG Category) {
  if (!Valid_ || Virtual.Partition != PARTITION_VIRTUAL || Virtual.Length() == 0) return false;
  ULONG blocks = udf::DivideByBlockRoundUp(Virtual.Length(), Layout_->BlockSize);
  if (blocks == 0 || ULONGLONG(Virtual.Block) + blocks > Count_) return false;
  ULONG first = 0;
  if (!Budget_->AllocateInPartition(blocks, &first, Category, false)) return false;
  return SetEntries(Virtual.Block, first, blocks);
}

}  // namespace udfa
