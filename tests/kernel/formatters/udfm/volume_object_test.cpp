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

}  // namespace
