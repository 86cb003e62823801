// Filemark runs of a partition.
#include "filemarks.h"

#include <algorithm>

namespace storage::tape {
namespace {

// The first run that ends after Object.
std::vector<FilemarkRun>::const_iterator RunEndingAfter(const TapePartition& P, uint32_t Object) {
  // The binary search needs runs in ascending order without overlap. End() is exclusive: with runs
  // {3,2} and {9,1}, object 4 finds the first run and object 5 the second.
  return std::upper_bound(P.Filemarks.begin(), P.Filemarks.end(), Object,
                          [](uint32_t O, const FilemarkRun& R) { return O < R.End(); });
}

}  // namespace

bool IsFilemark(const TapePartition& P, uint32_t Object) {
  auto It = RunEndingAfter(P, Object);
  // The run found ends after Object, so only its start is left to check.
  return It != P.Filemarks.end() && It->Start <= Object;
}

uint32_t NextFilemark(const TapePartition& P, uint32_t From) {
  auto It = RunEndingAfter(P, From);
  if (It == P.Filemarks.end()) return kNone;
  // From may lie inside the run, and is then itself the mark.
  return std::max(It->Start, From);
}

uint32_t PreviousFilemark(const TapePartition& P, uint32_t Before) {
  // Keeps Before - 1 from wrapping.
  if (Before == 0) return kNone;
  auto It = RunEndingAfter(P, Before - 1);
  if (It != P.Filemarks.end() && It->Start <= Before - 1) return Before - 1;
  if (It == P.Filemarks.begin()) return kNone;
  return std::prev(It)->End() - 1;
}

// Count must be at least 1; CmdSpace answers a zero count itself.
uint32_t NthFilemarkForward(const TapePartition& P, uint32_t From, uint32_t Count, uint32_t* Found) {
  *Found = 0;
  for (auto It = RunEndingAfter(P, From); It != P.Filemarks.end(); ++It) {
    uint32_t First = std::max(It->Start, From);
    uint32_t Here = It->End() - First;
    // With runs {3,2} and {9,1}, From 4 and Count 2, the first run gives one mark, so the second
    // is 9 + 1 - 1 = 9.
    if (Count - *Found <= Here) return First + (Count - *Found) - 1;
    *Found += Here;
  }
  return kNone;
}

uint32_t NthFilemarkBackward(const TapePartition& P, uint32_t Before, uint32_t Count, uint32_t* Found) {
  *Found = 0;
  if (Before == 0) return kNone;
  auto It = RunEndingAfter(P, Before - 1);
  // Runs at or before the position, latest first.
  size_t I = size_t(It - P.Filemarks.begin());
  if (It != P.Filemarks.end() && It->Start <= Before - 1) ++I;
  while (I > 0) {
    const FilemarkRun& R = P.Filemarks[--I];
    // Cuts off the part of a run at or past the position. With the same runs, Before 10 and Count
    // 2, mark 9 counts first, then 4 is returned.
    uint32_t Last = std::min(R.End(), Before) - 1;
    uint32_t Here = Last - R.Start + 1;
    if (Count - *Found <= Here) return Last - (Count - *Found) + 1;
    *Found += Here;
  }
  return kNone;
}

void TruncateAt(TapePartition& P, uint32_t At) {
  while (!P.Filemarks.empty() && P.Filemarks.back().Start >= At) P.Filemarks.pop_back();
  // The runs left start before At, so the shortened count stays at least 1.
  if (!P.Filemarks.empty() && P.Filemarks.back().End() > At) P.Filemarks.back().Count = At - P.Filemarks.back().Start;
  P.Eod = At;
}

void AppendFilemarks(TapePartition& P, uint32_t Count) {
  if (Count == 0) return;
  // Extending a run that touches the end of data keeps runs apart, which RecordedDataBytes relies
  // on.
  if (!P.Filemarks.empty() && P.Filemarks.back().End() == P.Eod) {
    P.Filemarks.back().Count += Count;
  } else {
    P.Filemarks.push_back({P.Eod, Count});
  }
  // Marks take up object numbers as blocks do; CmdWriteFilemarks has already cut Count to the room
  // left.
  P.Eod += Count;
}

size_t FilemarkRuns(const TapeState& S) {
  size_t N = 0;
  for (const TapePartition& P : S.Partitions) N += P.Filemarks.size();
  return N;
}

}  // namespace storage::tape
