// The block cache's ring and page list, and its flush order and failures.
#include <gtest/gtest.h>
#include <image/block_cache.h>
#include <image/engine_status.h>
#include <image/memory_drive.h>

#include <vector>

namespace {

using namespace image;
using Call = MemoryDrive::Call;

// Checks the block cache by the commands that reach the drive as well as by the bytes it hands
// out. Reads and writes pass from BlockCache through DiscDevice to MemoryDrive, which logs a
// command as its letter, first block and block count, and fails at blocks where a test planted a
// fault. Each block starts with its own number modulo 256, so one byte tells which block was
// served. Device is built from Drive, so Drive has to stay the first of the two members.
struct CacheFixture : ::testing::Test {
  MemoryDrive Drive = MemoryDrive::Closed(std::vector<uint8_t>(size_t(64 * 40) * 2048, 1));
  DiscDevice Device{Drive, 4};
  void SetUp() override {
    ASSERT_EQ(0u, Device.Initialize());
    for (uint32_t b = 0; b < Drive.Capacity(); ++b) Drive.Block(b)[0] = uint8_t(b);
    Drive.Calls.clear();
  }
  std::vector<Call> Writes() const {
    std::vector<Call> w;
    for (const Call& c : Drive.Calls)
      if (c.Op == 'W') w.push_back(c);
    return w;
  }
};

TEST_F(CacheFixture, CachedBlocksAreReadOnce) {
  BlockCache cache(Device);
  uint8_t* block = nullptr;
  ASSERT_EQ(0u, cache.Read(37, &block));
  EXPECT_EQ(37, block[0]);
  ASSERT_EQ(0u, cache.Read(63, &block));
  EXPECT_EQ(63, block[0]);
  // Blocks 37 and 63 both lie in the packet from 32 to 63, so one read of 32 blocks serves both.
  EXPECT_EQ((std::vector<Call>{{'R', 32, 32}}), Drive.Calls);
  // 33 distinct packets: none is dropped, and each is still served without the disc.
  for (uint32_t p = 0; p < 33; ++p) ASSERT_EQ(0u, cache.Read(p * 32 + 1, &block));
  // Packet 1 was already cached by the reads above, so the loop adds 32 pages to that one.
  EXPECT_EQ(33u, cache.PageCount());
  const size_t reads = Drive.Calls.size();
  for (uint32_t p = 0; p < 33; ++p) {
    ASSERT_EQ(0u, cache.Read(p * 32 + 5, &block));
    EXPECT_EQ(uint8_t(p * 32 + 5), block[0]);
  }
  EXPECT_EQ(reads, Drive.Calls.size());
  std::vector<uint8_t> out(3 * 2048);
  ASSERT_EQ(0u, cache.CopyOut(out.data(), 62, 3)) << "across a packet boundary";
  EXPECT_EQ(62, out[0]);
  EXPECT_EQ(64, out[2 * 2048]);
}

TEST_F(CacheFixture, FlushWritesDirtyPagesInBlockOrder) {
  BlockCache cache(Device);
  std::vector<uint8_t> data(2048, 0xEE);
  uint8_t* block;
  ASSERT_EQ(0u, cache.Write(96 + 3, data.data(), false));
  ASSERT_EQ(0u, cache.Read(64, &block));  // clean: not written
  // With true the packet is not read first, which is why block 1 comes out zeroed below.
  ASSERT_EQ(0u, cache.Write(0, data.data(), true));
  ASSERT_EQ(0u, cache.Write(32 + 31, data.data(), false));
  Drive.Calls.clear();
  EXPECT_EQ(0u, cache.FlushAll());
  // The pages were made in the order 96, 64, 0, 32, so the order here comes from the flush and not
  // from their age.
  EXPECT_EQ((std::vector<Call>{{'W', 0, 32}, {'W', 32, 32}, {'W', 96, 32}}), Writes());
  EXPECT_EQ(0xEE, Drive.Block(99)[0]);
  EXPECT_EQ(98, Drive.Block(98)[0]) << "the rest of a page was read before it was written";
  EXPECT_EQ(0, Drive.Block(1)[0]) << "a page made without reading starts zeroed";
  EXPECT_FALSE(cache.Attached());
  EXPECT_EQ(0, cache.Attach(Device));
  EXPECT_EQ(0, cache.Attach(Device)) << "already attached: the state word";
}

TEST_F(CacheFixture, FlushReportsAPageThatCouldNotBeWritten) {
  BlockCache cache(Device);
  std::vector<uint8_t> data(2048, 0xEE);
  ASSERT_EQ(0u, cache.Write(5, data.data(), false));
  ASSERT_EQ(0u, cache.Write(40, data.data(), false));
  // Block 0 starts the packet that holds block 5. The single failure must be returned even though
  // the page written after it succeeds.
  Drive.WriteFaults[0] = {kCommandFailed, 1};
  EXPECT_EQ(kCommandFailed, cache.FlushAll());
  EXPECT_EQ(0xEE, Drive.Block(40)[0]) << "the other pages are still written";
}

TEST_F(CacheFixture, ReadFailureLeavesNoPage) {
  BlockCache cache(Device);
  // Fails the packet's read and the read of the blocks up to 70 alone.
  Drive.ReadFaults[70] = {kCommandFailed, 2};
  // Starting from a non-null pointer shows that a failed read sets it to null.
  uint8_t* block = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(kCommandFailed, cache.Read(70, &block));
  EXPECT_EQ(nullptr, block);
  EXPECT_EQ(0u, cache.PageCount());
  // Both planted failures are used up by now, so the same read succeeds and nothing of the failure
  // was cached.
  EXPECT_EQ(0u, cache.Read(70, &block));
  EXPECT_EQ(70, block[0]);
}

// A write-once disc whose last recorded block, 39, lies mid-packet: its blocks are read and a
// block is appended after it, and the flush writes nothing past what the page holds.
TEST_F(CacheFixture, DiscEndingMidPacket) {
  // A read of the whole packet from 32 to 63 runs into these faults, so blocks 35 and 39 have to
  // come from a shorter read.
  for (uint32_t b = 40; b < 64; ++b) Drive.ReadFaults[b] = {kCommandFailed};
  BlockCache cache(Device);
  uint8_t* block = nullptr;
  ASSERT_EQ(0u, cache.Read(35, &block));
  EXPECT_EQ(35, block[0]);
  ASSERT_EQ(0u, cache.Read(39, &block));
  EXPECT_EQ(39, block[0]);
  EXPECT_EQ(kCommandFailed, cache.Read(41, &block)) << "not recorded";
  EXPECT_EQ(nullptr, block);
  const std::vector<uint8_t> data(2048, 0xEE);
  ASSERT_EQ(0u, cache.Write(40, data.data(), false));
  ASSERT_EQ(0u, cache.Read(40, &block));
  EXPECT_EQ(0xEE, block[0]);
  Drive.Calls.clear();
  ASSERT_EQ(0u, cache.FlushAll());
  // Blocks 32 to 40 make 40 - 32 + 1 = 9 blocks, not the packet's 32.
  EXPECT_EQ((std::vector<Call>{{'W', 32, 9}}), Writes());
  EXPECT_EQ(0xEE, Drive.Block(40)[0]);
  EXPECT_EQ(39, Drive.Block(39)[0]);
  EXPECT_EQ(41, Drive.Block(41)[0]) << "nothing written past the appended block";
}

}  // namespace
