// The anchor copies a session close keeps equal, on a volume mkudffs made.
#include <gtest/gtest.h>
#include <image/anchor_copies.h>
#include <image/descriptor_library.h>
#include <image/memory_drive.h>
#include <image/temp_file.h>

#include <cstring>

#include "machine_host_path.h"
#include "mkudffs_media.h"

namespace {

using namespace image;

// Tests CopyAvdp and SyncAnchorAtEnd on a formatted volume held in memory. The fixture gives each
// test its own drive with the volume's bytes and reads the disc's layout into Context. A test then
// plants an anchor that may differ from the one at block 256, calls one of the two functions and
// looks at the outcome. CopyAvdp's copy is looked for in the image file, SyncAnchorAtEnd's on the
// drive itself.
udf::AnchorVolumeDescriptorPointer AnchorAt(const uint8_t* Block) {
  udf::AnchorVolumeDescriptorPointer a;
  std::memcpy(&a, Block, sizeof a);
  return a;
}

struct AnchorDisc : ::testing::Test {
  // The volume is formatted once, at the first call, and kept for the whole run. An empty vector
  // means the format failed, which SetUp turns into a failed test.
  static const std::vector<uint8_t>& Volume() {
    static const std::vector<uint8_t> bytes = [] {
      const auto v = testtools::MakeMkudffsMediaVolume(testtools::MkudffsRewritableMedia().back());
      return v ? testtools::ReadWholeFile(v->ImagePath) : std::vector<uint8_t>();
    }();
    return bytes;
  }
  MemoryDrive Drive = MemoryDrive::Closed(Volume());
  CloseSessionContext Context;
  void SetUp() override {
    ASSERT_FALSE(Volume().empty());
    uint32_t step;
    ASSERT_EQ(0u, GetMediaInfo(Drive, 0, &Context.Session, &step));
  }
  // A copy of the anchor at 256 placed at Block, its main sequence moved by Shift blocks.
  void PlaceAnchor(uint32_t Block, uint32_t Shift) {
    std::memcpy(Drive.Block(Block), Drive.Block(256), 2048);
    auto* a = reinterpret_cast<udf::AnchorVolumeDescriptorPointer*>(Drive.Block(Block));
    a->Tag.TagLocation = Block;
    a->MainVolumeDescriptorSequence.Location += Shift;
    // Sealing comes last, because the tag's CRC and checksum cover the fields changed above.
    FinishTagWithLength(&a->Tag, 512);
  }
  // A capacity of 16384 gives 16384 - 257 = 16127, and as 16127 % 16 is 15 that block is taken;
  // with another remainder the anchor is expected one block further on.
  uint32_t EndBlock() const {
    const uint32_t end = Drive.Capacity() - 257;
    return end % 16 == 15 ? end : end + 1;
  }
};

TEST_F(AnchorDisc, AnchorAt512IsCopiedTo256OfTheImage) {
  PlaceAnchor(512, 16);
  std::unique_ptr<TempFile> image = TempFile::Create("anchor_", ".img");
  Context.ImageFile = image->Handle();
  ASSERT_TRUE(CopyAvdp(Drive, Context));
  const std::vector<uint8_t> written = testtools::ReadWholeFile(testtools::HostPath(image->Name()).string());
  // The file was empty, so a single block written at 256 makes it 257 blocks long.
  ASSERT_EQ(257u * 2048, written.size());
  // The tag must name block 256, so a plain byte copy of the anchor at 512 would fail here.
  EXPECT_TRUE(CheckDescriptorTag(written.data() + 256 * 2048, 2048, 256, udf::TAG_ANCHOR_POINTER));
  EXPECT_EQ(AnchorAt(Drive.Block(512)).MainVolumeDescriptorSequence.Location,
            AnchorAt(written.data() + 256 * 2048).MainVolumeDescriptorSequence.Location);
}

TEST_F(AnchorDisc, NothingToCopyOrAlreadyEqual) {
  std::unique_ptr<TempFile> image = TempFile::Create("anchor_", ".img");
  Context.ImageFile = image->Handle();
  ASSERT_TRUE(CopyAvdp(Drive, Context)) << "no anchor at 512";
  // With no shift the two anchors differ in their tags alone, and that still counts as equal.
  PlaceAnchor(512, 0);
  Context.ImageMode = true;
  ASSERT_TRUE(CopyAvdp(Drive, Context)) << "the same anchor at 256";
  EXPECT_EQ(0u, std::filesystem::file_size(testtools::HostPath(image->Name())));
  Drive.ReadFaults[512] = {kCommandFailed};
  EXPECT_FALSE(CopyAvdp(Drive, Context));
  EXPECT_EQ(uint32_t(DriveStep::Read), Context.FailingStep);
}

TEST_F(AnchorDisc, EndAnchorFollowsTheFirst) {
  PlaceAnchor(EndBlock(), 32);
  Context.RevisionFlags = kRevision200;  // the volume is of revision 2.01
  DiscDevice device(Drive, 0);
  ASSERT_EQ(0u, device.Initialize());
  {
    BlockCache cache(device);
    ASSERT_TRUE(SyncAnchorAtEnd(cache, Context));
  }
  const auto end = AnchorAt(Drive.Block(EndBlock()));
  EXPECT_EQ(AnchorAt(Drive.Block(256)).MainVolumeDescriptorSequence.Location, end.MainVolumeDescriptorSequence.Location);
  EXPECT_TRUE(CheckDescriptorTag(Drive.Block(EndBlock()), 2048, EndBlock(), udf::TAG_ANCHOR_POINTER));
  Drive.Calls.clear();
  {
    BlockCache cache(device);
    ASSERT_TRUE(SyncAnchorAtEnd(cache, Context));
  }
  EXPECT_TRUE(std::none_of(Drive.Calls.begin(), Drive.Calls.end(), [](const auto& C) { return C.Op == 'W'; }));
  // Media that keep no end anchor, and a missing one.
  Context.Session.MediaFlags = 0x40;
  BlockCache cache(device);
  EXPECT_FALSE(SyncAnchorAtEnd(cache, Context));
  Context.Session.MediaFlags = 0;
  std::memset(Drive.Block(EndBlock()), 0, 2048);
  // A cache serves blocks it has already read without asking the drive, so a new one is needed to
  // be sure of seeing the zeroed block.
  BlockCache fresh(device);
  EXPECT_FALSE(SyncAnchorAtEnd(fresh, Context));
}

}  // namespace
