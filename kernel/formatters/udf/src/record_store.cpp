// Variable-length records in one paged stream: record n's bytes follow those of record n - 1.
// A Fenwick tree over the lengths (in whole pages of paged memory) finds a record's start.
#include <runtime/memory.h>
#include <udf/page_stream.h>

#include <cstring>

namespace udf {

namespace {
ULONG LowestBit(ULONG Value) { return Value & (~Value + 1); }
}  // namespace

// Sum of the lengths of records 0 to Records - 1.
ULONG RecordStore::Prefix(ULONG Records) const {
  ULONG sum = 0;
  for (ULONG i = Records; i > 0; i -= LowestBit(i)) sum += Nodes_[i - 1];
  return sum;
}

// Delta is taken modulo 2^32, so a shrink is the two's complement of its size.
void RecordStore::AddLength(ULONG Record, ULONG Delta) {
  for (ULONG i = Record + 1; i <= Count_; i += LowestBit(i)) Nodes_[i - 1] += Delta;
}

bool RecordStore::AppendRecord() {
  if (Count_ == Capacity_) {
    // Doubling keeps the copying per record constant however many records the store holds.
    ULONG pages = Capacity_ ? 2 * (Capacity_ / kNodesPerPage) : 1;
    auto* nodes = static_cast<ULONG*>(PageAlloc(pages, PAGE_ALLOC_PAGED));
    if (!nodes) return false;
    if (Count_) std::memcpy(nodes, Nodes_, Count_ * sizeof(ULONG));
    if (Nodes_) PageFree(Nodes_);
    Nodes_ = nodes;
    Capacity_ = pages * kNodesPerPage;
  }
  // The new node covers the records from Count_ + 1 - lowbit(Count_ + 1) up to itself (length 0).
  ULONG first = Count_ + 1 - LowestBit(Count_ + 1);
  Nodes_[Count_] = Prefix(Count_) - Prefix(first);
  Count_++;
  return true;
}

ULONG RecordStore::RecordLength(ULONG Record) {
  return Select(Record) ? CachedLength_ : 0;
}

bool RecordStore::Select(ULONG Record) {
  if (Record >= Count_) return false;
  if (CachedRecord_ != LONG(Record)) {
    CachedRecord_ = LONG(Record);
    CachedStart_ = Prefix(Record);
    CachedLength_ = Prefix(Record + 1) - CachedStart_;
  }
  return true;
}

bool RecordStore::ResizeRecord(ULONG Record, ULONG NewLength) {
  if (!Select(Record)) return false;
  ULONG old = CachedLength_;
  if (NewLength > old) {
    if (!Stream_.Insert(CachedStart_ + old, nullptr, NewLength - old)) return false;
  } else if (NewLength < old) {
    Stream_.Delete(CachedStart_ + NewLength, old - NewLength);
  }
  AddLength(Record, NewLength - old);
  CachedLength_ = NewLength;
  return true;
}

bool RecordStore::InsertBytes(ULONG Record, ULONG Offset, const void* Source, ULONG Length) {
  if (!Select(Record) || Offset > CachedLength_) return false;
  if (Length == 0) return true;
  if (!Stream_.Insert(CachedStart_ + Offset, Source, Length)) return false;
  AddLength(Record, Length);
  CachedLength_ += Length;
  return true;
}

void RecordStore::WriteBytes(ULONG Record, ULONG Offset, const void* Source, ULONG Length) {
  if (!Select(Record) || Offset > CachedLength_) return;
  ULONG n = Length < CachedLength_ - Offset ? Length : CachedLength_ - Offset;
  Stream_.Overwrite(CachedStart_ + Offset, Source, n);
}

void RecordStore::DeleteBytes(ULONG Record, ULONG Offset, ULONG Count) {
  if (!Select(Record) || Offset > CachedLength_) return;
  ULONG n = Count < CachedLength_ - Offset ? Count : CachedLength_ - Offset;
  if (n == 0) return;
  Stream_.Delete(CachedStart_ + Offset, n);
  AddLength(Record, 0u - n);
  CachedLength_ -= n;
}

void RecordStore::ReadBytes(ULONG Record, ULONG Offset, void* Destination, ULONG Length) {
  if (!Select(Record) || Offset > CachedLength_) return;
  ULONG n = Length < CachedLength_ - Offset ? Length : CachedLength_ - Offset;
  Stream_.Read(CachedStart_ + Offset, Destination, n);
}

void RecordStore::Clear() {
  Stream_.Clear();
  if (Nodes_) PageFree(Nodes_);
  Nodes_ = nullptr;
  Count_ = Capacity_ = 0;
  CachedRecord_ = -1;
  CachedLength_ = CachedStart_ = 0;
}

}  // namespace udf
