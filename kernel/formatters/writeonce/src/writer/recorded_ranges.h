// The block ranges known to hold recorded data: sorted, merged {start, length} pairs kept in a
// record store, searched by halving from the pair used last.
#pragma once
#include <udf/page_stream.h>

namespace udfa {

class RecordedRanges {
 public:
  // Merges with the pairs it touches or overlaps; false when no memory was left.
  bool Add(ULONG Start, ULONG Length);
  // Splits a pair that the range cuts.
  bool Remove(ULONG Start, ULONG Length);
  // The range that holds Block: its start and length.
  bool Find(ULONG Block, ULONG* Start, ULONG* Length);
  ULONG Count();

 private:
  struct Pair {
    ULONG Start, Length;
    ULONGLONG End() const { return ULONGLONG(Start) + Length; }
  };
  Pair At(ULONG Index);
  void Put(ULONG Index, const Pair& P);
  bool InsertAt(ULONG Index, const Pair& P);
  void EraseAt(ULONG Index, ULONG Count);
  // The first pair whose end lies past Block (Count() when none).
  ULONG FirstEndingAfter(ULONGLONG Block);
  bool EnsureRecord();

  udf::RecordStore Store_;
  ULONG Hint_ = 0;  // byte offset of the pair used last
};

}  // namespace udfa
