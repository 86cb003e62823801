// The allocation table in memory and the mappings between the partition views.
#include <gtest/gtest.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <vector>

#include "space_fixture.h"
#include "vat/vat_format.h"

namespace {

using namespace udfa;
using udf::Extent;
using udfa::test::kBlock;

// Blocks on the medium, so the last valid absolute block is 99999. With the partition starting at
// 272, its last block is 99727.
constexpr ULONG kCapacity = 100000;
constexpr ULONG kStart = 272;

// Length is in bytes, not blocks, and defaults to one block. The mapping tests depend only on
// Block and Partition.
Extent At(ULONG Block, SHORT Partition, ULONG Length = kBlock) {
  Extent e{};
  e.Block = Block;
  e.SetLength(Length);
  e.Partition = Partition;
  return e;
}

class VatTableTest : public udfa::test::SpaceFixture {
 protected:
  void SetUp() override {
    SpaceFixture::SetUp();
    // The append point is absolute block 1000, which is partition block 728. The allocation test
    // counts on from there.
    Bind(kCapacity, 1000, kStart);
  }
};

TEST_F(VatTableTest, FreedEntriesMapToNothingAndAreReusedLowestFirst) {
  ASSERT_TRUE(Table().SetEntries(0, 500, 6));
  // Entry 3 is freed before entry 1, so the allocations below tell lowest-first reuse apart from
  // reuse in the order of freeing.
  ASSERT_TRUE(Table().SetEntries(3, kFreeEntry, 1));
  ASSERT_TRUE(Table().SetEntries(1, kFreeEntry, 1));
  EXPECT_EQ(2u, Table().FreeCount());
  EXPECT_EQ(kNoBlock, Budget->Views.MapToPartitionBlock(At(1, PARTITION_VIRTUAL)));
  EXPECT_EQ(502u, Budget->Views.MapToPartitionBlock(At(2, PARTITION_VIRTUAL)));

  EXPECT_EQ(1u, Table().AllocateEntry());
  // Zero is distinct from kFreeEntry: the entry is taken, so the next allocation must skip it and
  // return 3.
  EXPECT_EQ(0u, Table().ReadEntry(1)) << "allocated, not placed yet";
  EXPECT_EQ(3u, Table().AllocateEntry());
  EXPECT_EQ(6u, Table().AllocateEntry()) << "none free: a new entry at the end";
  EXPECT_EQ(0u, Table().FreeCount());
  EXPECT_EQ(7u, Table().Count());
}

TEST_F(VatTableTest, WritingPastTheEndFillsTheGapWithFreeEntries) {
  // Entries 4 and 5 get blocks 900 and 901. The count becomes 4 + 2 = 6, and entries 0 to 3 come
  // into being as free ones.
  ASSERT_TRUE(Table().SetEntries(4, 900, 2));
  EXPECT_EQ(6u, Table().Count());
  EXPECT_EQ(4u, Table().FreeCount());
  EXPECT_EQ(kFreeEntry, Table().ReadEntry(0));
  EXPECT_EQ(901u, Table().ReadEntry(5));
  EXPECT_EQ(kFreeEntry, Table().ReadEntry(6)) << "past the end";
  // Gap entries count as reusable, so allocation starts at 0 instead of appending entry 6.
  EXPECT_EQ(0u, Table().AllocateEntry());
}

TEST_F(VatTableTest, TableCannotOutgrowThePartition) {
  // One entry per partition block at most: 100000 - 272 = 99728. Index 99728 would therefore be
  // the first entry too many.
  ULONG most = kCapacity - kStart;
  EXPECT_EQ(most, Table().MaxEntries());
  EXPECT_FALSE(Table().SetEntries(most, 1, 1));
  EXPECT_EQ(ULONG(RESULT_NORESOURCES), TakeResult());
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, so a limit check on the plain sum would accept it.
  EXPECT_FALSE(Table().SetEntries(0xFFFFFFF0, 1, 0x20)) << "a count that wraps";
  EXPECT_EQ(0u, Table().Count());
}

// The table's block count is the writer's rule: embedded while body + 176 fits the block.
struct BlocksCase {
  // Revision decides the bytes around the entries: 36 for 1.50, 152 for 2.00. At 1.50, 459 entries
  // give 459 * 4 + 36 = 1872 bytes, and 1872 + 176 just fills 2048, while 460 no longer fit. At
  // 2.00 that edge is 430.
  USHORT Revision;
  ULONG Entries;
  ULONG Blocks;
};

TEST_F(VatTableTest, BlockCountAgreesWithWhatTheWriterRecords) {
  const BlocksCase cases[] = {
      {udf::UDF_REVISION_150, 0, 1},    {udf::UDF_REVISION_150, 459, 1}, {udf::UDF_REVISION_150, 460, 2},
      {udf::UDF_REVISION_150, 467, 2},  {udf::UDF_REVISION_150, 468, 2}, {udf::UDF_REVISION_150, 1015, 3},
      {udf::UDF_REVISION_200, 430, 1},  {udf::UDF_REVISION_200, 431, 2}, {udf::UDF_REVISION_200, 474, 2},
      {udf::UDF_REVISION_200, 475, 3},
  };
  std::vector<UCHAR> entry(kBlock);
  for (const BlocksCase& c : cases) {
    // All cases share one table, so each starts again from an empty one.
    Table().Reset();
    Table().Revision = c.Revision;
    if (c.Entries) {
      ASSERT_TRUE(Table().SetEntries(0, 10, c.Entries));
    }
    EXPECT_EQ(c.Blocks, Table().Blocks()) << std::hex << c.Revision << std::dec << " " << c.Entries;
    if (c.Entries) {
      EXPECT_EQ(c.Blocks, Budget->Held(SPACE_VAT)) << "the reservation follows the table";
    }
    // An embedded body is what the entry can hold; a body of its own takes whole blocks.
    ULONG body = VatBodyLength(c.Entries, c.Revision);
    VatEntryValues values{c.Revision, body, true, Extent{}, 1, 0, 0, 0, 0};
    // Building the embedded entry must succeed exactly when the table counts one block, so the two
    // size rules cannot drift apart.
    EXPECT_EQ(c.Blocks == 1, BuildVatFileEntry(entry.data(), kBlock, values, 5)) << c.Entries;
    // One block is the file entry itself and the rest hold the body: 1015 entries at 1.50 make
    // 4096 bytes, two body blocks and three in all.
    if (c.Blocks > 1) {
      EXPECT_EQ(c.Blocks - 1, (body + kBlock - 1) / kBlock);
    }
  }
}

TEST_F(VatTableTest, MappedAllocationReusesAFreeEntryForOneBlockAndAppendsForMore) {
  ASSERT_TRUE(Table().SetEntries(0, 50, 3));
  ASSERT_TRUE(Table().SetEntries(1, kFreeEntry, 1));
  Extent out{};
  ASSERT_TRUE(Table().AllocateMapped(1, &out, SPACE_FREE, false));
  EXPECT_EQ(1u, out.Block);
  EXPECT_EQ(PARTITION_VIRTUAL, out.Partition);
  EXPECT_EQ(1000u - kStart, Table().ReadEntry(1)) << "the block at the append point";
  // Three blocks need consecutive entries, so 3, 4 and 5 are appended. They take absolute blocks
  // 1001 to 1003, which leaves the append point at 1004.
  ASSERT_TRUE(Table().AllocateMapped(3, &out, SPACE_FREE, false));
  EXPECT_EQ(3u, out.Block);
  EXPECT_EQ(3 * kBlock, out.Length());
  EXPECT_EQ(1001u + 2 - kStart, Table().ReadEntry(5));
  EXPECT_EQ(1004u, Layout.NextWritable);

  // Relocation moves existing entries only: past the end nothing is taken.
  EXPECT_FALSE(Table().Relocate(At(5, PARTITION_VIRTUAL, 2 * kBlock), SPACE_FREE));
  // The refused range covers entries 5 and 6, and the table ends at 5. Although entry 5 exists, no
  // block is consumed for it.
  EXPECT_EQ(1004u, Layout.NextWritable);
  // A length of one block plus a byte rounds up to two blocks, so entries 4 and 5 both move, to
  // partition blocks 732 and 733.
  ASSERT_TRUE(Table().Relocate(At(4, PARTITION_VIRTUAL, kBlock + 1), SPACE_FREE));
  EXPECT_EQ(1004u - kStart, Table().ReadEntry(4));
  EXPECT_EQ(1005u - kStart, Table().ReadEntry(5));
  // A physical extent has no table entry that could be redirected.
  EXPECT_FALSE(Table().Relocate(At(0, PARTITION_PHYSICAL), SPACE_FREE));
}

// One extent and the block expected for it in each of the three views, kNoBlock where a view has
// none. A block can exist in one view only: absolute 271 lies before the partition but is still on
// the medium.
struct MapCase {
  const char* What;
  Extent From;
  ULONG Partition, Absolute, Virtual;
};

TEST_F(VatTableTest, ViewsMapBetweenEachOther) {
  ASSERT_TRUE(Table().SetEntries(0, 40, 2));  // virtual 0 and 1 at partition blocks 40 and 41
  const MapCase cases[] = {
      {"absolute", At(kStart + 41, PARTITION_ABSOLUTE), 41, kStart + 41, 1},
      {"absolute below the partition", At(kStart - 1, PARTITION_ABSOLUTE), kNoBlock, kStart - 1, kNoBlock},
      {"absolute past the capacity", At(kCapacity, PARTITION_ABSOLUTE), kNoBlock, kNoBlock, kNoBlock},
      {"physical", At(40, PARTITION_PHYSICAL), 40, kStart + 40, 0},
      {"physical unmapped", At(42, PARTITION_PHYSICAL), 42, kStart + 42, kNoBlock},
      {"physical past the capacity", At(kCapacity - kStart, PARTITION_PHYSICAL), kNoBlock, kNoBlock, kNoBlock},
      {"virtual", At(1, PARTITION_VIRTUAL), 41, kStart + 41, 1},
      {"virtual past the table", At(2, PARTITION_VIRTUAL), kNoBlock, kNoBlock, kNoBlock},
      {"unknown reference", At(1, 5), kNoBlock, kNoBlock, kNoBlock},
  };
  // The virtual result for a physical or absolute extent is a reverse lookup: partition block 40
  // is found in entry 0, while 42 is in no entry.
  for (const MapCase& c : cases) {
    EXPECT_EQ(c.Partition, Budget->Views.MapToPartitionBlock(c.From)) << c.What;
    EXPECT_EQ(c.Absolute, Budget->Views.MapToAbsoluteBlock(c.From)) << c.What;
    EXPECT_EQ(c.Virtual, Budget->Views.MapToVirtualBlock(c.From)) << c.What;
  }
  Layout.Flags &= ~LAYOUT_WRITE_ONCE;
  // Binding again after the flag is cleared makes the views see the change; the same physical
  // block 40 mapped to itself above.
  Budget->Bind(kStart);
  EXPECT_EQ(kNoBlock, Budget->Views.MapToPartitionBlock(At(40, PARTITION_PHYSICAL))) << "no budget, no mapping";
}

TEST_F(VatTableTest, TableEntryPastTheCapacityMapsToNothing) {
  // The table limits how many entries it has, not the blocks they name, so this is accepted and
  // the mapping has to reject it.
  ASSERT_TRUE(Table().SetEntries(0, kCapacity, 1));
  EXPECT_EQ(kNoBlock, Budget->Views.MapToAbsoluteBlock(At(0, PARTITION_VIRTUAL)));
  EXPECT_EQ(kNoBlock, Budget->Views.MapToPartitionBlock(At(0, PARTITION_VIRTUAL)));
}

// A metadata file's entry with short descriptors of the given extents (physical blocks).
std::vector<UCHAR> MetadataEntry(ULONG Location, const std::vector<std::pair<ULONG, ULONG>>& Extents) {
  std::vector<UCHAR> bytes(kBlock);
  auto* fe = reinterpret_cast<udf::FileEntry*>(bytes.data());
  fe->Icb.FileType = udf::FILE_TYPE_METADATA_MAIN;
  fe->Icb.Flags = udf::ICB_FLAG_AD_SHORT;
  fe->LengthOfAllocationDescriptors = ULONG(Extents.size() * sizeof(udf::ShortAd));
  for (size_t i = 0; i < Extents.size(); i++) {
    // The pairs are first block and block count, whereas the descriptor takes the length in bytes
    // first and the position second.
    udf::ShortAd ad{Extents[i].second * kBlock, Extents[i].first};
    std::memcpy(bytes.data() + sizeof(udf::FileEntry) + i * sizeof(ad), &ad, sizeof(ad));
  }
  // Sealing comes last because its checksum covers the descriptors written above. Location goes
  // into the tag, which lets a test make an entry that claims another block.
  udf::SealDescriptor(bytes.data(), sizeof(udf::FileEntry) + fe->LengthOfAllocationDescriptors, udf::TAG_FILE_ENTRY,
                      3, 0, Location);
  return bytes;
}

TEST_F(VatTableTest, MetadataPartitionMapsThroughTheMetadataFileExtents) {
  udf::MetadataPartitionMap map{};
  map.MetadataFileLocation = 30;
  MetadataPartitionView& metadata = Budget->Views.Metadata;
  metadata.SetUp(map, Layout);
  ASSERT_TRUE(metadata.Active);
  // Metadata blocks 0 to 3 lie at partition blocks 100 to 103, and 4 and 5 at 300 and 301. Block 6
  // is past the end of the file.
  std::vector<UCHAR> entry = MetadataEntry(30, {{100, 4}, {300, 2}});
  ASSERT_TRUE(metadata.LoadExtents(entry.data(), kBlock, 30, kBlock, kCapacity - kStart));
  EXPECT_EQ(2u, metadata.ExtentCount());
  EXPECT_EQ(103u, Budget->Views.MapToPartitionBlock(At(3, PARTITION_VIRTUAL)));
  EXPECT_EQ(kStart + 301, Budget->Views.MapToAbsoluteBlock(At(5, PARTITION_VIRTUAL)));
  EXPECT_EQ(kNoBlock, Budget->Views.MapToPartitionBlock(At(6, PARTITION_VIRTUAL)));

  // The second extent starts at the last partition block, 99727, and runs one block beyond it.
  std::vector<UCHAR> outside = MetadataEntry(30, {{100, 4}, {kCapacity - kStart - 1, 2}});
  EXPECT_FALSE(metadata.LoadExtents(outside.data(), kBlock, 30, kBlock, kCapacity - kStart));
  // A failed load keeps nothing, neither the valid first extent nor those loaded before.
  EXPECT_EQ(0u, metadata.ExtentCount());
  std::vector<UCHAR> elsewhere = MetadataEntry(31, {{100, 4}});
  EXPECT_FALSE(metadata.LoadExtents(elsewhere.data(), kBlock, 30, kBlock, kCapacity - kStart)) << "entry not at its location";

  // This location is outside the partition, so only the mirror at 40 can make the view active.
  // Once the mirror is moved outside too, the view turns inactive.
  map.MetadataFileLocation = kCapacity;
  map.MetadataMirrorFileLocation = 40;
  metadata.SetUp(map, Layout);
  EXPECT_TRUE(metadata.Active) << "the mirror stands in";
  map.MetadataMirrorFileLocation = kCapacity;
  metadata.SetUp(map, Layout);
  EXPECT_FALSE(metadata.Active);
}

}  // namespace
