/*
 * Turns a session's first block, the block size and the capacity into fixed places for a new
 * volume's structures, and tells for a single block which structure it belongs to.
 * PlanSessionLayout has to succeed first, because BlockAt divides by the plan's SequenceBlocks,
 * which is zero by default. The session writer then asks BlockAt about each block up to the
 * partition, and the block builder asks again to fill it.
 */
#include "session/session_layout.h"

#include <udf/builders/volume_descriptors.h>

#include "layout/media_layout.h"

namespace udfa {

namespace {
udf::Extent AbsoluteExtent(ULONG Block, ULONG Bytes) {
  udf::Extent e{};
  e.Block = Block;
  e.SetLength(Bytes);
  e.Partition = PARTITION_ABSOLUTE;
  return e;
}

// Index is set only on a hit. Testing Block < E.Block first keeps the unsigned subtraction from
// wrapping.
bool Within(ULONG Block, const udf::Extent& E, ULONG BlockSize, ULONG* Index) {
  if (Block < E.Block || Block - E.Block >= E.Length() / BlockSize) return false;
  *Index = Block - E.Block;
  return true;
}
}  // namespace

bool PlanSessionLayout(ULONG Start, ULONG BlockSize, ULONG Capacity, SessionLayout* Out) {
  if (!BlockSize || kSequenceBytes % BlockSize) return false;
  // 2048-byte blocks give 16 per sequence, so the integrity extent ends at 32 + 32 + 2 = 66, below
  // 256.
  const ULONG sequence = kSequenceBytes / BlockSize;
  // The sequences and the integrity extent must end before the first anchor.
  if (kMainSequenceOffset + 2 * sequence + kIntegrityBlocks > kAnchorOffsets[0]) return false;
  // Summed in 64 bits: a Start near the top of ULONG would wrap and pass.
  if (ULONGLONG(Start) + kPartitionOffset + kMinimumPartitionBlocks > Capacity) return false;
  SessionLayout plan;
  plan.Start = Start;
  plan.SequenceBlocks = sequence;
  plan.Main = AbsoluteExtent(Start + kMainSequenceOffset, kSequenceBytes);
  plan.Reserve = AbsoluteExtent(plan.Main.Block + sequence, kSequenceBytes);
  plan.Integrity = AbsoluteExtent(plan.Reserve.Block + sequence, kIntegrityBlocks * BlockSize);
  plan.PartitionStart = Start + kPartitionOffset;
  *Out = plan;
  return true;
}

SessionBlock SessionLayout::BlockAt(ULONG Block, ULONG* Index) const {
  *Index = 0;
  const ULONG offset = Block - Start;
  for (ULONG anchor : kAnchorOffsets)
    if (offset == anchor) return SessionBlock::Anchor;
  if (offset >= kRecognitionOffset && offset - kRecognitionOffset < udf::kRecognitionRecords) {
    *Index = offset - kRecognitionOffset;
    return SessionBlock::Recognition;
  }
  const ULONG blockSize = Main.Length() / SequenceBlocks;
  if (Within(Block, Main, blockSize, Index)) return SessionBlock::MainSequence;
  if (Within(Block, Reserve, blockSize, Index)) return SessionBlock::ReserveSequence;
  if (Within(Block, Integrity, blockSize, Index)) return SessionBlock::Integrity;
  *Index = 0;
  return SessionBlock::Zero;
}

}  // namespace udfa
