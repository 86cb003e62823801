// The volume object on a real drive: the geometry its block writer reports.
#include "udf_machine.h"

namespace {

class VolumeObject : public UdfMachine {};

TEST_F(VolumeObject, TakesTheGeometryOfTheMediumInItsDrive) {
  Start("DVD+RW");
  EXPECT_EQ(2048u, Volume->BlockBytes);
  // A packet is the block layer's frame: its write buffers hold exactly one.
  EXPECT_EQ(Cache()->FrameBlocks, Volume->PacketSize);
  EXPECT_EQ(2048u * Volume->PacketSize, Volume->PacketBytes);
  EXPECT_GT(Volume->CapacityBlocks, 2000000u);
  EXPECT_EQ(0u, Volume->Revision);
  EXPECT_EQ(1u, Volume->TagSerial);
  EXPECT_EQ(16u, Volume->NextUniqueId);
}

// Unique IDs are 64-bit: past 32 bits they go on counting, and the wrap of the low 32 bits
// skips the reserved values below 16.
TEST_F(VolumeObject, UniqueIdsCountOnPastThirtyTwoBits) {
  Start("DVD+RW");
  Volume->NextUniqueId = 0x1FFFFFFFEull;
  EXPECT_EQ(0x1FFFFFFFEull, Volume->NextUniqueIdValue());
  EXPECT_EQ(0x1FFFFFFFFull, Volume->NextUniqueIdValue());
  EXPECT_EQ(0x200000010ull, Volume->NextUniqueIdValue());
  EXPECT_EQ(0x200000011ull, Volume->NextUniqueId);
}

// A partition need not start on a multiple of 32 of the medium's blocks (other tools start it
// at 257 or 272): a defect the drive reports then falls inside a bitmap word, and the merge of
// what the background format covered takes it all the same.
TEST_F(VolumeObject, BackgroundFormatMergesDefectsOffTheBitmapWords) {
  Start("CD-RW");
  constexpr ULONG kPartitionStart = 272, kPartitionBlocks = 4096;
  const ULONG frame = Cache()->FrameBlocks;
  ASSERT_GT(frame, 0u);
  ASSERT_LE(frame, 32u);
  const ULONG defect = (kPartitionStart / frame + 3) * frame;  // a frame inside the partition
  const ULONG block = defect - kPartitionStart;
  ASSERT_NE(0u, block % 32);
  InCore([&] {
    ASSERT_TRUE(Volume->AddPartition(0, kPartitionStart, kPartitionBlocks));
    for (ULONG w = 0; w < kPartitionBlocks; w += 32) Volume->Partition0()->SetBitmapWord(w, 0xFFFFFFFF);
    Volume->FormattedUpToAddress = kPartitionStart;
    Table()->MarkFrameBad(Cache(), 0, defect);
    Volume->MergeBackgroundFormat(kPartitionStart + kPartitionBlocks);
  });
  EXPECT_EQ(kPartitionStart + kPartitionBlocks, Volume->FormattedUpToAddress);
  udf::PartitionSpace* partition = Volume->Partition0();
  EXPECT_EQ(kPartitionBlocks - frame, partition->FreeBlocks);
  for (ULONG b = 0; b < kPartitionBlocks; b++) {
    const bool free = (InCore([&] { return partition->GetBitmapWord(b); }) & 1) != 0;
    EXPECT_EQ(b < block || b >= block + frame, free) << "block " << b;
  }
}

}  // namespace
