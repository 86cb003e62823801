// The paged byte stream. Pages may be partly filled anywhere; EndOffset values are brought up
// to date lazily, only as far as a lookup needs them.
#include <runtime/memory.h>
#include <udf/page_stream.h>

#include <cstring>

#include "heap_arrays.h"

namespace udf {

namespace {
constexpr ULONG kTableSlack = 30;
constexpr ULONGLONG kStreamLimit = 0xFFFFFFFFULL;

void CopyOrZero(UCHAR* To, const UCHAR* From, ULONG Length) {
  if (Length == 0) return;
  if (From)
    std::memcpy(To, From, Length);
  else
    std::memset(To, 0, Length);
}
}  // namespace

// Brings EndOffset up to date through Index, from the last valid entry forward. The walk
// only runs through pages whose ends are unknown: lookups past them search the suffix.
void PageStream::ExtendValid(ULONG Index) {
  for (; ValidCount_ <= Index && ValidCount_ < Count_; ValidCount_++) {
    ULONG before = ValidCount_ ? Entries_[ValidCount_ - 1].EndOffset : 0;
    Entries_[ValidCount_].EndOffset = before + Entries_[ValidCount_].Used;
  }
  if (SuffixFrom_ < ValidCount_) SuffixFrom_ = ValidCount_;
  if (SuffixFrom_ == Count_) Shift_ = 0;
}

bool PageStream::KnownEnd(ULONG Index, ULONG* End) const {
  if (Index < ValidCount_) {
    *End = Entries_[Index].EndOffset;
    return true;
  }
  if (Index >= SuffixFrom_ && Index < Count_) {
    *End = Entries_[Index].EndOffset + Shift_;
    return true;
  }
  return false;
}

// The first page in [Low, High) whose end, Shift added, reaches Offset; the last one when none does.
ULONG PageStream::FirstEndingAtOrAfter(ULONG Low, ULONG High, ULONG Offset, ULONG Shift) const {
  ULONG low = Low, high = High - 1;
  while (low < high) {
    ULONG mid = low + (high - low) / 2;
    if (Entries_[mid].EndOffset + Shift >= Offset)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// The page holding Offset and the position in it; an offset at a page's end stays on that page.
StreamPosition PageStream::Locate(ULONG Offset) {
  if (Offset == 0 || Count_ == 0) return {0, 0};
  ULONG end;
  if (KnownEnd(Cursor_, &end)) {
    const ULONG used = Entries_[Cursor_].Used;
    if (Offset <= end && Offset >= end - used) return {Cursor_, Offset - (end - used)};
  }
  if (ValidCount_ == 0) ExtendValid(0);
  ULONG found;
  if (Entries_[ValidCount_ - 1].EndOffset >= Offset) {
    found = FirstEndingAtOrAfter(0, ValidCount_, Offset, 0);
  } else if (SuffixFrom_ < Count_ &&
             Entries_[SuffixFrom_].EndOffset + Shift_ - Entries_[SuffixFrom_].Used < Offset) {
    found = FirstEndingAtOrAfter(SuffixFrom_, Count_, Offset, Shift_);
  } else {
    // The offset lies in the pages between the two known runs.
    found = ValidCount_ - 1;
    while (found + 1 < Count_ && Entries_[found].EndOffset < Offset) ExtendValid(++found);
  }
  Cursor_ = found;
  KnownEnd(found, &end);
  const ULONG used = Entries_[found].Used;
  return {found, Offset > end ? used : Offset - (end - used)};
}

// Pages [First, OldEnd) became [First, NewEnd), those after them moved along, and the stream
// grew by Delta (modulo 2^32). Pages after an edit keep their entries as they were: the prefix
// stops before the edit and the suffix takes the change into its shift. Only an edit inside the
// suffix costs a walk: over the pages after it when they are fewer than the suffix's pages
// before it, else those pages drop out of the suffix.
void PageStream::Edited(ULONG First, ULONG OldEnd, ULONG NewEnd, ULONG Delta) {
  Length_ += Delta;
  // Pages after the edit that the prefix knows, up to the stream's end, make a suffix without shift.
  if (ValidCount_ > OldEnd && ValidCount_ == SuffixFrom_ && Shift_ == 0) SuffixFrom_ = OldEnd;
  if (ValidCount_ > First) ValidCount_ = First;
  if (SuffixFrom_ >= OldEnd) {
    SuffixFrom_ = SuffixFrom_ - OldEnd + NewEnd;
    Shift_ += Delta;
  } else if (SuffixFrom_ < First && Count_ - NewEnd <= First - SuffixFrom_) {
    for (ULONG i = NewEnd; i < Count_; i++) Entries_[i].EndOffset += Delta;
    for (ULONG i = First; i < NewEnd; i++) Entries_[i].EndOffset = Entries_[i - 1].EndOffset + Entries_[i].Used;
  } else {
    SuffixFrom_ = NewEnd;
    Shift_ += Delta;
  }
  if (SuffixFrom_ >= Count_) {
    SuffixFrom_ = Count_;
    Shift_ = 0;
  }
  if (Cursor_ >= Count_) Cursor_ = 0;
}

bool PageStream::Reserve(ULONG More) {
  if (ULONGLONG(Count_) + More <= Capacity_) return true;
  ULONGLONG capacity = ULONGLONG(Count_) + More + kTableSlack;
  if (!ResizeHeapArray(Entries_, capacity)) return false;
  Capacity_ = ULONG(capacity);
  return true;
}

// Adds Count entries with fresh empty pages at At; false (nothing changed) when a page or the
// table could not be had.
bool PageStream::InsertEntries(ULONG At, ULONG Count) {
  if (!Reserve(Count)) return false;
  PVOID pages[64];
  PVOID* held = Count <= 64 ? pages : AllocateHeapArray<PVOID>(Count);
  if (!held) return false;
  ULONG got = 0;
  for (; got < Count; got++)
    if (!(held[got] = PageAlloc(1, PAGE_ALLOC_PAGED))) break;
  if (got < Count) {
    while (got) PageFree(held[--got]);
    if (held != pages) Rtl::free(held);
    return false;
  }
  std::memmove(Entries_ + At + Count, Entries_ + At, SIZE_T(Count_ - At) * sizeof(PageEntry));
  for (ULONG i = 0; i < Count; i++) Entries_[At + i] = PageEntry{0, held[i], 0, 0};
  if (held != pages) Rtl::free(held);
  Count_ += Count;
  return true;
}

void PageStream::RemoveEntries(ULONG At, ULONG Count) {
  for (ULONG i = 0; i < Count; i++) PageFree(Entries_[At + i].Page);
  std::memmove(Entries_ + At, Entries_ + At + Count, SIZE_T(Count_ - At - Count) * sizeof(PageEntry));
  Count_ -= Count;
}

bool PageStream::Insert(ULONG Offset, const void* Source, ULONG Length) {
  if (Length == 0) return true;
  ULONG total = this->Length();
  if (Offset > total || ULONGLONG(total) + Length > kStreamLimit) return false;
  const UCHAR* source = static_cast<const UCHAR*>(Source);
  StreamPosition at = Locate(Offset);
  ULONG b = at.Page, p = at.Offset;
  ULONG tail = Count_ ? Entries_[b].Used - p : 0;
  bool newFirst = Count_ == 0 || p == kStreamPageSize;
  if (newFirst) {
    // Insertion starts on a new page after the full one (or the first page of an empty stream).
    if (Count_) b++;
    p = 0;
    tail = 0;
  }
  ULONGLONG d = ULONGLONG(p) + tail + Length;
  ULONG newPages = ULONG(d / kStreamPageSize) + (newFirst ? 1 : 0);
  if (d % kStreamPageSize == 0 && d >= kStreamPageSize) newPages--;  // a last page would stay empty
  if (newPages && !InsertEntries(newFirst ? b : b + 1, newPages)) return false;
  const ULONG oldEnd = newFirst ? b : b + 1;  // page b keeps its place unless the bytes start a new one
  ULONG pagesAfterB = newPages - (newFirst ? 1 : 0);
  UCHAR* first = PageBytes(b);
  if (pagesAfterB == 0) {
    std::memmove(first + p + Length, first + p, tail);
    CopyOrZero(first + p, source, Length);
    Entries_[b].Used = ULONG(d);
  } else {
    ULONG last = b + pagesAfterB;
    ULONG f = ULONG(d - ULONGLONG(pagesAfterB) * kStreamPageSize);  // bytes the last page takes
    ULONG spill;  // inserted bytes that go to the last page before the tail
    if (tail > f) {
      std::memcpy(PageBytes(last), first + p, tail);
      Entries_[last].Used = tail;
      spill = 0;
    } else {
      spill = f - tail;
      std::memcpy(PageBytes(last) + spill, first + p, tail);
      CopyOrZero(PageBytes(last), source ? source + (Length - spill) : nullptr, spill);
      Entries_[last].Used = f;
    }
    // The rest fills page b from p, then the pages between, the last of them taking the remainder.
    ULONG remaining = Length - spill, done = 0;
    for (ULONG page = b; page < last; page++) {
      ULONG from = page == b ? p : 0;
      ULONG n = remaining < kStreamPageSize - from ? remaining : kStreamPageSize - from;
      CopyOrZero(PageBytes(page) + from, source ? source + done : nullptr, n);
      Entries_[page].Used = from + n;
      done += n;
      remaining -= n;
    }
  }
  Edited(b, oldEnd, oldEnd + newPages, Length);
  return true;
}

void PageStream::Delete(ULONG Offset, ULONG Length) {
  ULONG total = this->Length();
  if (Offset >= total || Length == 0) return;
  if (Length > total - Offset) Length = total - Offset;
  StreamPosition at = Locate(Offset);
  ULONG b = at.Page, p = at.Offset;
  if (p == Entries_[b].Used && b + 1 < Count_) b++, p = 0;  // an offset at a page's end starts the next
  UCHAR* first = PageBytes(b);
  if (Entries_[b].Used - p >= Length) {
    std::memmove(first + p, first + p + Length, Entries_[b].Used - p - Length);
    Entries_[b].Used -= Length;
    const bool emptied = Entries_[b].Used == 0;
    if (emptied) RemoveEntries(b, 1);
    Edited(b, b + 1, emptied ? b : b + 1, 0u - Length);
    return;
  }
  StreamPosition end = Locate(Offset + Length);
  ULONG c = end.Page, q = end.Offset;
  ULONG tail = Entries_[c].Used - q;
  UCHAR* tailBytes = PageBytes(c) + q;
  ULONG fit = tail < kStreamPageSize - p ? tail : kStreamPageSize - p;
  std::memmove(first + p, tailBytes, fit);
  Entries_[b].Used = p + fit;
  ULONG rest = tail - fit;
  ULONG lastWritten = b;
  if (rest) {
    // c lies after b, so page b + 1 exists; the rest moves to its start.
    std::memmove(PageBytes(b + 1), tailBytes + fit, rest);
    Entries_[b + 1].Used = rest;
    lastWritten = b + 1;
  }
  if (c > lastWritten) RemoveEntries(lastWritten + 1, c - lastWritten);
  const bool emptied = Entries_[b].Used == 0;
  if (emptied) RemoveEntries(b, 1);
  Edited(b, c + 1, emptied ? lastWritten : lastWritten + 1, 0u - Length);
}

void PageStream::Overwrite(ULONG Offset, const void* Source, ULONG Length) {
  ULONG total = this->Length();
  if (Offset >= total) return;
  if (Length > total - Offset) Length = total - Offset;
  // In place, page by page: the length does not change, so nothing needs to be allocated and
  // nothing can be lost half-way.
  const UCHAR* source = static_cast<const UCHAR*>(Source);
  StreamPosition at = Locate(Offset);
  ULONG done = 0;
  for (ULONG page = at.Page, from = at.Offset; done < Length && page < Count_; page++, from = 0) {
    ULONG avail = Entries_[page].Used - from;
    ULONG n = Length - done < avail ? Length - done : avail;
    CopyOrZero(PageBytes(page) + from, source ? source + done : nullptr, n);
    done += n;
  }
}

void PageStream::Read(ULONG Offset, void* Destination, ULONG Length) {
  UCHAR* out = static_cast<UCHAR*>(Destination);
  ULONG total = this->Length();
  ULONG inside = Offset >= total ? 0 : (Length < total - Offset ? Length : total - Offset);
  ULONG done = 0;
  if (inside) {
    StreamPosition at = Locate(Offset);
    for (ULONG page = at.Page, from = at.Offset; done < inside && page < Count_; page++, from = 0) {
      ULONG avail = Entries_[page].Used - from;
      ULONG n = inside - done < avail ? inside - done : avail;
      std::memcpy(out + done, PageBytes(page) + from, n);
      done += n;
    }
  }
  if (Length > done) std::memset(out + done, 0, Length - done);
}

void PageStream::Clear() {
  for (ULONG i = 0; i < Count_; i++) PageFree(Entries_[i].Page);
  Rtl::free(Entries_);
  Entries_ = nullptr;
  Count_ = Capacity_ = ValidCount_ = SuffixFrom_ = Shift_ = Length_ = Cursor_ = 0;
}

}  // namespace udf
