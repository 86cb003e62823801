/*
 * Keeps every pair in record 0 of the store, so an index is simply a byte offset divided by the
 * pair size. Add, Remove and Find all start from FirstEndingAfter, which relies on the pairs being
 * sorted and disjoint. Add keeps them so by folding each pair it reaches into one, and Remove by
 * trimming, splitting or erasing.
 */
#include "writer/recorded_ranges.h"

namespace udfa {

namespace {
// Must equal the size of Pair, two four-byte ULONGs, because pairs are copied to and from the
// store as raw bytes.
constexpr ULONG kPairBytes = 8;
}  // namespace

bool RecordedRanges::EnsureRecord() { return Store_.RecordCount() || Store_.AppendRecord(); }

ULONG RecordedRanges::Count() { return Store_.RecordCount() ? Store_.RecordLength(0) / kPairBytes : 0; }

RecordedRanges::Pair RecordedRanges::At(ULONG Index) {
  Pair p{0, 0};
  Store_.ReadBytes(0, Index * kPairBytes, &p, kPairBytes);
  return p;
}

void RecordedRanges::Put(ULONG Index, const Pair& P) { Store_.WriteBytes(0, Index * kPairBytes, &P, kPairBytes); }

bool RecordedRanges::InsertAt(ULONG Index, const Pair& P) {
  return EnsureRecord() && Store_.InsertBytes(0, Index * kPairBytes, &P, kPairBytes);
}

void RecordedRanges::EraseAt(ULONG Index, ULONG Count) {
  if (Count) Store_.DeleteBytes(0, Index * kPairBytes, Count * kPairBytes);
}

// Ends rise with the index, so halving works. The hint only narrows the first bounds and is
// checked against the pairs, so an outdated one costs steps but does not change the answer.
ULONG RecordedRanges::FirstEndingAfter(ULONGLONG Block) {
  const ULONG n = Count();
  ULONG low = 0, high = n;
  // The pair used last answers most lookups of a run of reads at once.
  const ULONG hint = Hint_ / kPairBytes;
  if (hint < n && At(hint).End() > Block) {
    if (!hint || At(hint - 1).End() <= Block) return hint;
    high = hint;
  } else if (hint < n) {
    low = hint + 1;
  }
  while (low < high) {
    const ULONG mid = low + (high - low) / 2;
    if (At(mid).End() > Block) high = mid;
    else low = mid + 1;
  }
  return low;
}

bool RecordedRanges::Add(ULONG Start, ULONG Length) {
  if (!Length) return true;
  const ULONGLONG end = ULONGLONG(Start) + Length;
  // Pairs that end where this starts touch it and are merged too.
  ULONG first = Start ? FirstEndingAfter(ULONGLONG(Start) - 1) : 0;
  ULONG last = first;
  ULONGLONG low = Start, high = end;
  // With {0,10} and {20,5} stored, Add(10,10) reaches both: the first ends at 10, the second
  // starts at 20. They become {0,25} at index 0 and the second is erased.
  for (const ULONG n = Count(); last < n; last++) {
    const Pair p = At(last);
    if (p.Start > end) break;
    if (p.Start < low) low = p.Start;
    if (p.End() > high) high = p.End();
  }
  // Checked before the store is changed, so a merged length beyond 32 bits leaves the pairs as
  // they were.
  if (high - low > 0xFFFFFFFFull) return false;
  const Pair merged{ULONG(low), ULONG(high - low)};
  Hint_ = first * kPairBytes;
  if (last == first) return InsertAt(first, merged);
  Put(first, merged);
  EraseAt(first + 1, last - first - 1);
  return true;
}

bool RecordedRanges::Remove(ULONG Start, ULONG Length) {
  if (!Length) return true;
  const ULONGLONG end = ULONGLONG(Start) + Length;
  for (ULONG i = FirstEndingAfter(Start); i < Count();) {
    const Pair p = At(i);
    if (p.Start >= end) break;
    const bool keepsHead = p.Start < Start, keepsTail = p.End() > end;
    // Removing {15,5} from {10,20} leaves the head {10,5} and the tail {20,10}. No later pair can
    // overlap, so the work ends here.
    if (keepsHead && keepsTail) {
      Put(i, {p.Start, Start - p.Start});
      return InsertAt(i + 1, {ULONG(end), ULONG(p.End() - end)});
    }
    if (keepsHead) {
      Put(i++, {p.Start, Start - p.Start});
    } else if (keepsTail) {
      Put(i, {ULONG(end), ULONG(p.End() - end)});
      break;
    } else {
      // The index stays: the next pair has moved into this place.
      EraseAt(i, 1);
    }
  }
  Hint_ = 0;
  return true;
}

bool RecordedRanges::Find(ULONG Block, ULONG* Start, ULONG* Length) {
  const ULONG i = FirstEndingAfter(Block);
  if (i >= Count()) return false;
  const Pair p = At(i);
  // The first pair ending past Block may also start past it; Block then lies in a gap.
  if (p.Start > Block) return false;
  Hint_ = i * kPairBytes;
  *Start = p.Start;
  *Length = p.Length;
  return true;
}

}  // namespace udfa
