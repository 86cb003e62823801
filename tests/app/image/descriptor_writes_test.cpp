// A space bitmap and a shortened extent written back through the block cache, sealed where
// they land; descriptors whose counts pass their buffers are refused.
#include <gtest/gtest.h>
#include <image/block_cache.h>
#include <image/descriptor_library.h>
#include <image/descriptor_writes.h>
#include <image/engine_status.h>
#include <image/memory_drive.h>
#include <udf/ecma167.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using namespace image;

// Each test builds a descriptor in a plain byte vector and hands it to a write function that puts
// it in a BlockCache. FlushAll then moves the cached blocks to the memory drive, so the drive is
// looked at only after it. The tag's own location decides the target block.
constexpr uint32_t kBlock = 2048;

struct WritesFixture : ::testing::Test {
  void SetUp() override { ASSERT_EQ(0u, Device.Initialize()); }
  // Drive stands before Device because Device is built from it. The zeros let a test see which
  // blocks were left alone.
  MemoryDrive Drive = MemoryDrive::Closed(std::vector<uint8_t>(size_t(2048) * kBlock, 0));
  DiscDevice Device{Drive, 2};
};

// A bitmap of 20,000 bits at partition block 5, its CRC over the header.
std::vector<uint8_t> Bitmap(uint32_t Bytes) {
  std::vector<uint8_t> d(2 * kBlock, 0xFF);
  udf::SpaceBitmapDescriptor h{};
  h.NumberOfBits = 20000;
  h.NumberOfBytes = Bytes;
  InitDescriptorTag(&h.Tag, udf::TAG_SPACE_BITMAP, 2, 1, 5);
  std::memcpy(d.data(), &h, sizeof h);
  // Sealing follows the copy and covers the header alone, so bits from byte 24 on can change
  // without breaking the CRC.
  FinishTagWithLength(reinterpret_cast<udf::DescriptorTag*>(d.data()), sizeof h);
  return d;
}

TEST_F(WritesFixture, SpaceBitmapGoesToItsBlocks) {
  BlockCache cache(Device);
  std::vector<uint8_t> bitmap = Bitmap(2500);
  bitmap[30] = 0x0F;  // blocks taken since it was read
  // Tag location 5 counts from the partition start 1000, which gives block 1005.
  ASSERT_EQ(0u, WriteSpaceBitmap(cache, 1000, bitmap, 8));
  ASSERT_EQ(0u, cache.FlushAll());
  EXPECT_TRUE(CheckDescriptorTag(Drive.Block(1005), kBlock, 5, udf::TAG_SPACE_BITMAP));
  EXPECT_EQ(0x0F, Drive.Block(1005)[30]);
  EXPECT_EQ(0xFF, Drive.Block(1006)[100]) << "24 + 2500 bytes take two blocks";
  EXPECT_EQ(0, Drive.Block(1007)[0]);

  ASSERT_EQ(0u, cache.Attach(Device));
  std::vector<uint8_t> again = Bitmap(2500);
  again[24] = 0;
  ASSERT_EQ(0u, WriteSpaceBitmap(cache, 1100, again, 1));
  ASSERT_EQ(0u, cache.FlushAll());
  EXPECT_EQ(0, Drive.Block(1105)[24]);
  EXPECT_EQ(0, Drive.Block(1106)[0]) << "no more than the blocks allowed";

  ASSERT_EQ(0u, cache.Attach(Device));
  // 24 + 5000 bytes are more than the 4096 in the vector.
  std::vector<uint8_t> overlong = Bitmap(5000);
  EXPECT_EQ(kStatusMalformedDisc, WriteSpaceBitmap(cache, 1200, overlong, 8)) << "counts more than it holds";
}

TEST_F(WritesFixture, ShortenedExtentMovesItsStart) {
  std::vector<uint8_t> block(kBlock, 0);
  udf::AnchorVolumeDescriptorPointer a{};
  // An extent is its length in bytes, then its first block: 16 blocks from block 100.
  a.MainVolumeDescriptorSequence = {16 * kBlock, 100};
  a.ReserveVolumeDescriptorSequence = {16 * kBlock, 300};
  InitDescriptorTag(&a.Tag, udf::TAG_ANCHOR_POINTER, 2, 1, 256);
  std::memcpy(block.data(), &a, sizeof a);
  FinishTagWithLength(reinterpret_cast<udf::DescriptorTag*>(block.data()), 512);
  const size_t main = offsetof(udf::AnchorVolumeDescriptorPointer, MainVolumeDescriptorSequence);

  BlockCache cache(Device);
  std::vector<uint8_t> tooShort = block;
  EXPECT_EQ(kStatusMalformedDisc, WriteShortenedDescriptor(cache, tooShort, main, 17 * kBlock));
  // Only 4 bytes are left at this offset and an extent needs 8. The cut of 0 leaves the offset as
  // the sole reason to refuse.
  EXPECT_EQ(kStatusMalformedDisc, WriteShortenedDescriptor(cache, tooShort, kBlock - 4, 0)) << "outside the block";
  ASSERT_EQ(0u, WriteShortenedDescriptor(cache, block, main, 2 * kBlock));
  ASSERT_EQ(0u, cache.FlushAll());
  // The extent lies inside the 512 bytes the CRC covers, so the tag must be sealed again after the
  // change.
  ASSERT_TRUE(CheckDescriptorTag(Drive.Block(256), kBlock, 256, udf::TAG_ANCHOR_POINTER));
  udf::AnchorVolumeDescriptorPointer written;
  std::memcpy(&written, Drive.Block(256), sizeof written);
  EXPECT_EQ(102u, written.MainVolumeDescriptorSequence.Location);
  EXPECT_EQ(14 * kBlock, written.MainVolumeDescriptorSequence.Length);
  EXPECT_EQ(300u, written.ReserveVolumeDescriptorSequence.Location);
}

}  // namespace
