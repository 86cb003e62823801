// A node's entry block being filled with long allocation descriptors, continued in allocation
// extent descriptor blocks when it runs full. Every block is a virtual block moved to a new
// block at the append point before it is written, so the allocation table points at the copy
// just appended and nothing is rewritten in place.
#pragma once
#include <udf/builders/descriptor_stamp.h>

#include "volume/udfa_volume.h"

namespace udfa {

// An extent of Bytes at Block of a partition reference (PARTITION_*).
udf::Extent ExtentAt(ULONG Block, ULONG Bytes, SHORT Partition);
// The volume's stamp of the structures it writes (its revision, tag version and serial).
udf::VolumeStamp StampOf(const UdfaVolume& Volume);
// Moves virtual block Virtual to a new block of SPACE_NODES and writes Block there.
bool AppendVirtualBlock(UdfaVolume& Volume, ULONG Virtual, const UCHAR* Block, ULONG Kind, ULONG_PTR Owner);
// A virtual block for a new structure (a new allocation table entry), kNoBlock when none.
ULONG NewVirtualBlock(UdfaVolume& Volume);

class EntryBlocks {
 public:
  // Icb: the entry's virtual block; Block: the entry built so far; OldContinuations: the
  // node's continuation blocks of the previous copy, reused in order before new ones are taken.
  EntryBlocks(UdfaVolume& Volume, ULONG Icb, UCHAR* Block, ULONG_PTR Owner, const ULONG* OldContinuations,
              ULONG OldCount);
  ~EntryBlocks();
  EntryBlocks(const EntryBlocks&) = delete;
  EntryBlocks& operator=(const EntryBlocks&) = delete;

  // Adds one long allocation descriptor (AppendLongAd).
  bool Append(const udf::Extent& E);
  // Writes the block being filled: the entry when no continuation was needed (WriteEntryBlock).
  bool Finish();
  // Continuation blocks now in use, in order; blocks written so far.
  ULONG ContinuationCount() const { return Count_; }
  ULONG Continuation(ULONG Index) const { return Continuations_[Index]; }
  ULONG BlocksWritten() const { return Written_; }

 private:
  bool StartContinuation();
  ULONG* DescriptorLength();

  UdfaVolume& Volume_;
  ULONG Current_;
  UCHAR* Block_;
  UCHAR* Continuation_ = nullptr;
  ULONG Position_;
  bool First_ = true;
  ULONG_PTR Owner_;
  const ULONG* Old_;
  ULONG OldCount_;
  ULONG* Continuations_ = nullptr;
  ULONG Count_ = 0;
  ULONG Written_ = 0;
};

}  // namespace udfa
