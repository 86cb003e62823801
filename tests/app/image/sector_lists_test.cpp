// The engine's pool, block map, extent list and prefetching block readers.
#include <gtest/gtest.h>
#include <image/block_map.h>
#include <image/chunk_pool.h>
#include <image/extent_list.h>
#include <image/memory_drive.h>
#include <image/sector_sources.h>

#include <cstring>
#include <vector>

namespace {

using namespace image;
using Call = MemoryDrive::Call;

// Exercises the edges of four helpers: a pool that carves requests out of fixed-size chunks, a map
// of block numbers, a list that merges extents, and readers that load blocks ahead and answer from
// memory. The first three need no drive. The reader tests share a fixture and clear the drive's
// call log before a step, so the log shows whether that step reached the disc.
TEST(ChunkPool, AnAllocationEndingAtTheChunksEndStaysInIt) {
  ChunkPool pool;
  ASSERT_NE(nullptr, pool.Alloc(ChunkPool::kChunkBytes - 64));
  ASSERT_NE(nullptr, pool.Alloc(64));
  EXPECT_EQ(1u, pool.Chunks());
  ASSERT_NE(nullptr, pool.Alloc(1));
  EXPECT_EQ(2u, pool.Chunks());
  EXPECT_EQ(nullptr, pool.Alloc(ChunkPool::kChunkBytes + 1));
  EXPECT_EQ(2u, pool.Chunks()) << "a request no chunk holds makes no chunk";
}

TEST(BlockMap, KeysPastCollisionsAndRemovalsAreFound) {
  BlockMap map;
  ASSERT_TRUE(map.Init(4));  // 135 slots: keys spread by 3 fill it and meet many collisions
  std::vector<uint32_t> stored;
  // Insert may turn a key down, so the loop offers up to 300 keys (0 to 897) and records only
  // those stored.
  for (uint32_t k = 0; k < 900 && stored.size() < 135; k += 3)
    if (map.Insert(k, k * 2) != BlockMap::kEmpty) stored.push_back(k);
  EXPECT_EQ(135u, stored.size());
  EXPECT_EQ(BlockMap::kEmpty, map.Insert(1000, 1)) << "full";
  for (uint32_t k : stored) ASSERT_EQ(k * 2, map.Find(k)) << k;
  // Removing keys never hides the ones stored after them along a probe.
  for (size_t i = 0; i < stored.size(); i += 2) EXPECT_EQ(stored[i] * 2, map.Remove(stored[i]));
  for (size_t i = 1; i < stored.size(); i += 2) ASSERT_EQ(stored[i] * 2, map.Find(stored[i])) << stored[i];
  for (size_t i = 0; i < stored.size(); i += 2) EXPECT_EQ(BlockMap::kEmpty, map.Find(stored[i]));
  EXPECT_NE(BlockMap::kEmpty, map.Insert(1000, 1)) << "a removed key's slot is used again";
  EXPECT_EQ(1u, map.Find(1000));
  // kEmpty marks failure and so cannot be a key. By now 68 of the 135 slots are in use, so the
  // refusal is not for lack of room.
  EXPECT_EQ(BlockMap::kEmpty, map.Insert(BlockMap::kEmpty, 1));
}

TEST(ExtentList, NeighboursAndOverlapsMerge) {
  // Input may be unsorted or hold empty extents: {0, 10} and {5, 10} become {0, 15}, and {4, 0}
  // vanishes. In the last case the ends are 0x100000010 and 0x100000018, so they must be computed
  // in 64 bits to give length 0x28.
  struct Case {
    std::vector<ExtentList::Entry> In, Out;
    uint64_t Total;
  } cases[] = {
      {{{0, 10}, {10, 5}, {30, 2}}, {{0, 15}, {30, 2}}, 17},
      {{{30, 2}, {0, 10}, {5, 10}}, {{0, 15}, {30, 2}}, 17},
      {{{4, 0}, {4, 6}, {5, 1}}, {{4, 6}}, 6},
      {{{0xFFFFFFF0, 0x20}, {0xFFFFFFF8, 0x20}}, {{0xFFFFFFF0, 0x28}}, 0x28},
  };
  for (const Case& c : cases) {
    ExtentList list;
    for (const auto& e : c.In) ASSERT_TRUE(list.Append(e.Start, e.Length));
    EXPECT_EQ(c.Out.size(), list.Merge());
    EXPECT_EQ(c.Out, list.Entries());
    EXPECT_EQ(c.Total, list.Total());
  }
}

struct ReaderFixture : ::testing::Test {
  MemoryDrive Drive = MemoryDrive::Closed(std::vector<uint8_t>(size_t(200) * 2048));
  DiscDevice Device{Drive, 4};
  void SetUp() override {
    ASSERT_EQ(0u, Device.Initialize());
    // With 200 blocks the number fits a byte, so the first byte of a block identifies it.
    for (uint32_t b = 0; b < Drive.Capacity(); ++b) Drive.Block(b)[0] = uint8_t(b);
  }
};

TEST_F(ReaderFixture, VatReaderReadsMappedBlocksInOrderAndFallsBack) {
  VatBlockReader reader;
  // Entries count from block 100, and 0xFFFFFFFF maps to nothing. Sorted, 3, 4, 5, 7 and 20 give
  // one read of 103 to 105 and single reads of 107 and 120.
  VatDescription vat{100, {7, 3, 0xFFFFFFFF, 4, 5, 20}};
  Drive.Calls.clear();
  ASSERT_EQ(0u, reader.Load(Device, vat));
  EXPECT_EQ((std::vector<Call>{{'R', 103, 3}, {'R', 107, 1}, {'R', 120, 1}}), Drive.Calls);
  std::vector<uint8_t> out(3 * 2048);
  Drive.Calls.clear();
  ASSERT_EQ(0u, reader.Read(out.data(), 103, 3));
  EXPECT_TRUE(Drive.Calls.empty());
  EXPECT_EQ(105, out[2 * 2048]);
  // One block not held sends the whole request to the disc, even though 107 was loaded.
  ASSERT_EQ(0u, reader.Read(out.data(), 106, 2)) << "106 is not in the VAT";
  EXPECT_EQ((std::vector<Call>{{'R', 106, 2}}), Drive.Calls);
  EXPECT_EQ(107, out[2048]);
}

TEST_F(ReaderFixture, PrefetchServesOnlyWhatEndsBeforeItsEnd) {
  ExtentPrefetchReader reader;
  // Holds blocks 10 to 17, so the end is 18. Reading 15 and 16 ends at 17 and is served from
  // memory; reading 16 and 17 ends at 18 and goes to the disc.
  ASSERT_EQ(0u, reader.Load(Device, 10, 8 * 2048));
  std::vector<uint8_t> out(2 * 2048);
  Drive.Calls.clear();
  ASSERT_EQ(0u, reader.Read(out.data(), 15, 2));
  EXPECT_TRUE(Drive.Calls.empty());
  EXPECT_EQ(16, out[2048]);
  ASSERT_EQ(0u, reader.Read(out.data(), 16, 2)) << "ends exactly at the prefetch's end";
  EXPECT_EQ((std::vector<Call>{{'R', 16, 2}}), Drive.Calls);
  EXPECT_NE(0u, reader.Load(Device, 0, uint64_t(1) << 40)) << "longer than the disc";
}

}  // namespace
