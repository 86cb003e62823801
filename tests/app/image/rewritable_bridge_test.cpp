// A bridge session's image and the second file's runs copied onto a rewritable disc.
#include <gtest/gtest.h>
#include <image/descriptor_library.h>
#include <image/descriptor_sets.h>
#include <image/memory_drive.h>
#include <image/rewritable_bridge.h>
#include <image/temp_file.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace image;

// Copies images from temporary files onto an in-memory disc of 4096 blocks filled with 0xAA, so a
// block still holding 0xAA was not written. The tests prepare Context or the drive first, then
// call Write, which puts the image in a file and runs WriteRWIsoData. The outcome is read from the
// disc's blocks, the drive's call log and the error fields in Context.
constexpr uint32_t kBlock = 2048;

// Fills block b with Seed + b cut to a byte, so up to 256 blocks stay distinguishable: Pattern(10,
// 100) gives 100 to 109.
std::vector<uint8_t> Pattern(uint32_t Blocks, uint8_t Seed) {
  std::vector<uint8_t> bytes(size_t(Blocks) * kBlock);
  for (uint32_t b = 0; b < Blocks; ++b) std::memset(bytes.data() + size_t(b) * kBlock, Seed + b, kBlock);
  return bytes;
}

std::unique_ptr<TempFile> FileWith(const std::vector<uint8_t>& Bytes) {
  std::unique_ptr<TempFile> file = TempFile::Create();
  DWORD written = 0;
  if (file && !Bytes.empty()) WriteFile(file->Handle(), Bytes.data(), DWORD(Bytes.size()), &written, nullptr);
  return file;
}

struct RewritableDisc : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(0u, Device.Initialize());
    Context.Drive = 1;
  }
  bool Write(const std::vector<uint8_t>& Image) {
    // Image_ owns the handle given to Context, so it has to outlive the call; assigning a new file
    // closes the one before.
    Image_ = FileWith(Image);
    EXPECT_TRUE(Image_);
    Context.ImageFile = Image_->Handle();
    return WriteRWIsoData(Device, Context);
  }
  MemoryDrive Drive = MemoryDrive::Closed(std::vector<uint8_t>(size_t(4096) * kBlock, 0xAA));
  DiscDevice Device{Drive, 1};
  CloseSessionContext Context;
  std::unique_ptr<TempFile> Image_;
};

TEST_F(RewritableDisc, ImageAndSecondFileRuns) {
  // 40 blocks and a half: the last block is written whole, zeros after the image's end.
  std::vector<uint8_t> image = Pattern(41, 1);
  image.resize(image.size() - kBlock / 2);
  const std::unique_ptr<TempFile> second = FileWith(Pattern(10, 100));
  Context.SecondFile = second->Handle();
  // A run is a byte offset in the second file, a disc block and a block count. The second run
  // starts at 4 * 2048 = 8192, so disc block 2000 gets file block 4, filled with 104.
  Context.SecondFileExtents = {{0, 1000, 4}, {4 * kBlock, 2000, 6}};
  ASSERT_TRUE(Write(image)) << std::hex << Context.ErrorCode;
  EXPECT_EQ(0xAA, Drive.Block(15)[0]) << "the image's first 16 blocks are not the disc's";
  for (uint32_t b = 16; b < 41; ++b) EXPECT_EQ(uint8_t(1 + b), Drive.Block(b)[0]) << b;
  EXPECT_EQ(0, Drive.Block(40)[kBlock - 1]) << "past the image's end";
  EXPECT_EQ(0xAA, Drive.Block(41)[0]);
  EXPECT_EQ(100, Drive.Block(1000)[0]);
  EXPECT_EQ(103, Drive.Block(1003)[0]);
  EXPECT_EQ(0xAA, Drive.Block(1004)[0]);
  EXPECT_EQ(104, Drive.Block(2000)[0]);
  EXPECT_EQ(109, Drive.Block(2005)[0]);
  size_t flushes = 0;
  for (const MemoryDrive::Call& c : Drive.Calls) flushes += c.Op == 'F';
  EXPECT_GE(flushes, 3u) << "after the image and after each run";
}

TEST_F(RewritableDisc, ImagesRefusedOrLeftAlone) {
  // In the last case 0x8000 bytes are 16 blocks, so an image starting at block 16 has nothing past
  // its start.
  struct Case {
    const char* What;
    size_t Bytes;
    uint32_t StartBlock;
    bool Written;
    uint32_t Error;
  } cases[] = {
      {"less than a block: nothing to write", 100, 0, true, 0},
      {"below 32 KB", 4 * kBlock, 0, false, 0x80000008},
      {"ending before its start block", 0x8000, 16, false, 0x80000008},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> before = Drive.Bytes;
    Context.ImageStartBlock = c.StartBlock;
    // The cases share Context and the last two expect the same code; without this reset the third
    // could pass on the second's leftover.
    Context.ErrorCode = 0;
    EXPECT_EQ(c.Written, Write(std::vector<uint8_t>(c.Bytes, 1))) << c.What;
    EXPECT_EQ(c.Error, Context.ErrorCode) << c.What;
    EXPECT_TRUE(before == Drive.Bytes) << c.What;
  }
}

TEST_F(RewritableDisc, FailedWriteIsReported) {
  // Block 20 lies past the 16 blocks the copy skips and inside the 64-block image, so the copy has
  // to meet the fault.
  Drive.WriteFaults[20] = {kCommandFailed};
  EXPECT_FALSE(Write(Pattern(64, 1)));
  EXPECT_EQ(kCommandFailed, Context.ErrorCode);
  EXPECT_EQ(uint32_t(DriveStep::Write), Context.FailingStep);
}

// A UDF 1.02 volume whose anchors name sequences without a logical volume descriptor.
TEST_F(RewritableDisc, VolumeWithoutLogicalVolumeFails) {
  for (uint32_t at : {256u, 512u}) {
    uint8_t* block = Drive.Block(at);
    std::memset(block, 0, kBlock);
    udf::AnchorVolumeDescriptorPointer anchor{};
    // The blocks from 64 and from 96 still hold the 0xAA fill, so neither sequence has a
    // descriptor to find.
    anchor.MainVolumeDescriptorSequence = {16 * kBlock, 64};
    anchor.ReserveVolumeDescriptorSequence = {16 * kBlock, 96};
    InitDescriptorTag(&anchor.Tag, udf::TAG_ANCHOR_POINTER, 2, 1, at);
    std::memcpy(block, &anchor, sizeof anchor);
    FinishTagWithLength(reinterpret_cast<udf::DescriptorTag*>(block), 512);
  }
  Context.Udf102 = true;
  // An empty image leaves no data to copy, so the result depends on the volume's descriptors
  // alone.
  EXPECT_FALSE(Write({}));
  EXPECT_EQ(uint32_t(kSetsNoLogicalVolume), Context.ErrorCode);
  Context.Udf102 = false;
  EXPECT_TRUE(Write({})) << "a volume of one revision has nothing to sync";
}

}  // namespace
