// A new volume's session start as it is written block by block: every block from the session's
// first block to the partition is written exactly once, the anchors at 256 and 512 keep their
// places and name sequences that hold the volume's descriptors, and readers find the
// recognition sequence 16 blocks in.
#include <gtest/gtest.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <map>
#include <vector>

#include "session/volume_structures.h"
#include "writeback/directory_layout.h"

namespace udfa {
namespace {

using namespace udf;
using Block = std::vector<UCHAR>;
constexpr ULONG kBlock = 2048;
constexpr ULONG kCapacity = 359847;

struct SessionCase {
  ULONG Start;
  USHORT Revision;
};

class SessionStart : public ::testing::TestWithParam<SessionCase> {
 protected:
  void SetUp() override {
    const SessionCase c = GetParam();
    ASSERT_TRUE(PlanSessionLayout(c.Start, kBlock, kCapacity, &Plan));
    Values.Stamp = VolumeStamp{c.Revision, DescriptorVersionFor(c.Revision), 1, 0, "*Test"};
    Values.Label = Label;
    Values.Creation = Values.Recorded = 1700000000;
    Values.Main = Plan.Main;
    Values.Reserve = Plan.Reserve;
    Values.Integrity = Plan.Integrity;
    Values.FileSet.SetLength(kBlock);
    Values.FileSet.Partition = PARTITION_VIRTUAL;
    Values.PartitionStart = Plan.PartitionStart;
    Values.PartitionBlocks = kCapacity - Plan.PartitionStart;
    Values.BlockSize = kBlock;
    Values.NextUniqueId = 16;
    Values.Directories = 1;
    // Each block as the session writer writes it, in order.
    for (ULONG b = Plan.Start; b < Plan.PartitionStart; b++) {
      Block block(kBlock, 0xEE);
      ASSERT_TRUE(BuildSessionBlock(Plan, Values, b, block.data())) << b;
      ASSERT_TRUE(Written.emplace(b, block).second) << "block " << b << " written twice";
    }
  }

  const Block& At(ULONG Offset) { return Written.at(Plan.Start + Offset); }
  bool Holds(ULONG Absolute, USHORT Tag) {
    auto it = Written.find(Absolute);
    return it != Written.end() && CheckDescriptor(it->second.data(), kBlock, Absolute, Tag) == DESCRIPTOR_OK;
  }

  const WCHAR Label[8] = u"ZEVDISC";
  SessionLayout Plan;
  VolumeValues Values{};
  std::map<ULONG, Block> Written;
};

TEST_P(SessionStart, WritesEveryBlockUpToThePartitionOnce) {
  EXPECT_EQ(GetParam().Start + 549, Plan.PartitionStart);
  EXPECT_EQ(549u, Written.size());
  // The block just before the partition is written too (as zeros).
  EXPECT_EQ(Block(kBlock, 0), At(548));
  EXPECT_EQ(Block(kBlock, 0), At(0));
}

TEST_P(SessionStart, AnchorsAt256And512NameTheSequences) {
  for (ULONG offset : {256u, 512u}) {
    const ULONG at = Plan.Start + offset;
    ASSERT_TRUE(Holds(at, TAG_ANCHOR_POINTER)) << offset;
    auto* anchor = reinterpret_cast<const AnchorVolumeDescriptorPointer*>(At(offset).data());
    const ExtentAd main = anchor->MainVolumeDescriptorSequence, reserve = anchor->ReserveVolumeDescriptorSequence;
    EXPECT_EQ(32768u, main.Length);
    EXPECT_EQ(32768u, reserve.Length);
    // Each sequence: primary, logical volume, partition, unallocated space, LV info, terminator.
    const USHORT order[] = {TAG_PRIMARY_VOLUME, TAG_LOGICAL_VOLUME, TAG_PARTITION, TAG_UNALLOCATED_SPACE,
                            TAG_IMPLEMENTATION_USE_VOLUME, TAG_TERMINATING};
    for (ULONG sequence : {main.Location, reserve.Location}) {
      for (ULONG i = 0; i < 6; i++) EXPECT_TRUE(Holds(sequence + i, order[i])) << sequence << " + " << i;
      // No structure of the sequence lies on an anchor.
      EXPECT_TRUE(sequence + 16 <= Plan.Start + 256 || sequence >= Plan.Start + 257);
    }
  }
  EXPECT_TRUE(Holds(Plan.Integrity.Block, TAG_LOGICAL_VOLUME_INTEGRITY));
  EXPECT_TRUE(Holds(Plan.Integrity.Block + 1, TAG_TERMINATING));
}

TEST_P(SessionStart, RecognitionSequenceSixteenBlocksIn) {
  const char* nsr = GetParam().Revision >= UDF_REVISION_200 ? "NSR03" : "NSR02";
  const char* expected[] = {"BEA01", nsr, "TEA01"};
  for (ULONG i = 0; i < 3; i++) {
    auto* vsd = reinterpret_cast<const VolumeStructureDescriptor*>(At(16 + i).data());
    EXPECT_EQ(0, vsd->StructureType);
    EXPECT_EQ(0, std::memcmp(vsd->StandardIdentifier, expected[i], 5)) << i;
    EXPECT_EQ(1, vsd->StructureVersion);
  }
  for (ULONG offset = 19; offset < 32; offset++) EXPECT_EQ(Block(kBlock, 0), At(offset)) << offset;
}

TEST_P(SessionStart, PartitionIsWriteOnceFromItsStartToTheCapacity) {
  const ULONG at = Plan.Main.Block + 2;
  ASSERT_TRUE(Holds(at, TAG_PARTITION));
  auto* pd = reinterpret_cast<const PartitionDescriptor*>(Written.at(at).data());
  EXPECT_EQ(ULONG(PARTITION_ACCESS_WRITE_ONCE), pd->AccessType);
  EXPECT_EQ(Plan.PartitionStart, pd->PartitionStartingLocation);
  EXPECT_EQ(kCapacity - Plan.PartitionStart, pd->PartitionLength);
  EXPECT_TRUE(EntityIdIs(pd->PartitionContents, GetParam().Revision >= UDF_REVISION_200 ? "+NSR03" : "+NSR02"));
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionStart,
                         ::testing::Values(SessionCase{0, UDF_REVISION_200}, SessionCase{0, UDF_REVISION_150},
                                           SessionCase{23456, UDF_REVISION_200}),
                         [](const auto& Info) {
                           return "At" + std::to_string(Info.param.Start) + "Rev" +
                                  std::to_string(Info.param.Revision);
                         });

TEST(SessionLayoutPlan, RefusesAMediumWithoutRoomForAPartition) {
  SessionLayout plan;
  EXPECT_FALSE(PlanSessionLayout(0, kBlock, 549 + 31, &plan));
  EXPECT_TRUE(PlanSessionLayout(0, kBlock, 549 + 32, &plan));
  EXPECT_FALSE(PlanSessionLayout(1000, kBlock, 1000 + 549, &plan));
  EXPECT_FALSE(PlanSessionLayout(0, 0, kCapacity, &plan));
}

// Identifiers in a directory's blocks: one that would end fewer than 16 bytes (but some) before
// a block's end takes 32 bytes of implementation use; embedded directories never do.
TEST(DirectoryLayout, IdentifierEndingInABlocksLast16BytesTakesImplementationUse) {
  struct Case {
    std::vector<ULONG> Sizes;
    bool InBlocks;
    std::vector<bool> Padded;
  };
  const Case cases[] = {
      {{40, 2000}, true, {false, true}},   // ends 8 bytes before the end
      {{40, 2008}, true, {false, false}},  // ends on it
      {{40, 1996}, true, {false, true}},   // 12 bytes before
      {{40, 1992}, true, {false, false}},  // 16 bytes before: room for a tag
      {{40, 2000}, false, {false, false}},
      {{40, 1000, 1000}, true, {false, false, true}},
  };
  for (const Case& c : cases) {
    std::vector<IdentifierPlace> places(c.Sizes.size());
    const ULONGLONG total = PlaceIdentifiers(c.Sizes.data(), ULONG(c.Sizes.size()), c.InBlocks, kBlock, places.data());
    ULONGLONG sum = 0;
    for (size_t i = 0; i < places.size(); i++) {
      EXPECT_EQ(c.Padded[i], places[i].ImplementationUse) << "identifier " << i;
      EXPECT_EQ(sum, places[i].Offset);
      EXPECT_EQ(c.Sizes[i] + (places[i].ImplementationUse ? 32 : 0), places[i].Bytes);
      sum += places[i].Bytes;
      const ULONG end = ULONG(sum % kBlock);
      if (c.InBlocks) {
        EXPECT_FALSE(end && kBlock - end < 16) << "identifier " << i << " ends at " << sum;
      }
    }
    EXPECT_EQ(sum, total);
  }
}

}  // namespace
}  // namespace udfa
