// Where a new volume's structures lie at the start of its session S, and what each block from S
// to the physical partition holds. Every block of that run is written once, in order, by one
// pass: on a medium that only appends, a block left out is a hole a reader cannot cross, and a
// later write over an anchor would lose it.
//   S+16..S+18        volume recognition (BEA01, NSR02/NSR03, TEA01), readers look for it there
//   S+32, S+48        main and reserve volume descriptor sequences (16 blocks of 2048 each)
//   S+64              integrity sequence (the integrity descriptor, then a terminator)
//   S+256, S+512      anchors: 256 where every reader looks, 512 where an open disc keeps one
//   S+549             the physical partition; every other block up to it is zeros
#pragma once
#include "volume/udfa_volume.h"

namespace udfa {

constexpr ULONG kSequenceBytes = 32768;  // each volume descriptor sequence
constexpr ULONG kIntegrityBlocks = 2;
constexpr ULONG kRecognitionOffset = 16;
constexpr ULONG kMainSequenceOffset = 32;
constexpr ULONG kAnchorOffsets[] = {256, kAnchorOffset};  // kPartitionOffset follows them
// Room the partition must keep past its start for a volume to be worth creating.
constexpr ULONG kMinimumPartitionBlocks = 32;

// What one block of the session's start holds.
enum class SessionBlock { Zero, Recognition, MainSequence, ReserveSequence, Integrity, Anchor };

struct SessionLayout {
  ULONG Start = 0;  // S: the volume's session start
  ULONG SequenceBlocks = 0;
  udf::Extent Main, Reserve, Integrity;  // absolute blocks, lengths in bytes
  ULONG PartitionStart = 0;

  // The content of an absolute block from Start to PartitionStart; Index gets the block's place
  // within its structure (the recognition record, the sequence's descriptor).
  SessionBlock BlockAt(ULONG Block, ULONG* Index) const;
};

// The plan for a volume whose session starts at Start; false when the structures and a partition
// of some room do not fit below the capacity, or the block size is not one a sequence divides.
bool PlanSessionLayout(ULONG Start, ULONG BlockSize, ULONG Capacity, SessionLayout* Out);

}  // namespace udfa
