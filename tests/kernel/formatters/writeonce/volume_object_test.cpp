// The write-once volume object on an emulated recorder: what its initialisation leaves.
#include "volume_machine.h"

namespace {

using namespace udfa;

// The parameter is the medium's profile name, handed to Start as it stands.
class VolumeObjectTest : public VolumeMachine, public testing::WithParamInterface<const char*> {};

TEST_P(VolumeObjectTest, InitLeavesAWriterAndABoundBudgetOnTheMedium) {
  Start(GetParam());
  EXPECT_NE(nullptr, Volume->Writer);
  EXPECT_NE(nullptr, Volume->VatIcb);
  EXPECT_TRUE(Volume->Layout.WriteOnce());
  EXPECT_EQ(kBlockSize, Volume->Layout.BlockSize);
  EXPECT_EQ(kBlockSize, Volume->Nodes->BlockSize);
  EXPECT_TRUE(Volume->Budget.Valid());
  // The medium already holds data, so free space runs from the append point: with a capacity of
  // 1000 blocks and 300 next writable, 700 are free.
  EXPECT_EQ(Volume->Layout.Capacity - Volume->Layout.NextWritable, Volume->Budget.Free());
  EXPECT_EQ(kFirstUniqueId, Volume->NextUniqueId);
  // Start calls neither Mount nor CreateFirstSession, so no root or anchor is known yet.
  EXPECT_EQ(0u, Volume->RootIcb.Length());
  EXPECT_EQ(kNoBlock, Volume->AnchorBlock);
}

INSTANTIATE_TEST_SUITE_P(Media, VolumeObjectTest, testing::Values("CD-R", "DVD+R"));

}  // namespace
