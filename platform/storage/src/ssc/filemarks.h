// The filemarks of a partition, kept as runs of consecutive marks: lookups for reads and
// spacing, and the changes writing makes.
#pragma once
#include <cstdint>

#include "storage/tape.h"

namespace storage::tape {

constexpr uint32_t kNone = 0xFFFFFFFFu;

bool IsFilemark(const TapePartition& P, uint32_t Object);
// The first filemark at or after From (kNone when there is none).
uint32_t NextFilemark(const TapePartition& P, uint32_t From);
// The last filemark before Before (kNone when there is none).
uint32_t PreviousFilemark(const TapePartition& P, uint32_t Before);
// The Count-th filemark at or after From, or kNone with *Found the marks there are.
uint32_t NthFilemarkForward(const TapePartition& P, uint32_t From, uint32_t Count, uint32_t* Found);
// The Count-th filemark before Before going back, or kNone with *Found the marks there are.
uint32_t NthFilemarkBackward(const TapePartition& P, uint32_t Before, uint32_t Count, uint32_t* Found);
// Everything from At on is gone: the end of data moves to At.
void TruncateAt(TapePartition& P, uint32_t At);
// Appends Count marks at the end of data.
void AppendFilemarks(TapePartition& P, uint32_t Count);
size_t FilemarkRuns(const TapeState& S);

}  // namespace storage::tape
