// The write of a blank volume's image through the block layer of an emulated recorder: every
// block reaches the disc, and a write that fails or a disc that goes mid-way makes the whole
// write fail, answered only after every write it queued has come back (the handle is closed
// after it).
#include <gtest/gtest.h>

#include "blank_image_fixture.h"
#include "block_machine.h"
#include "driver/image_write.h"
#include "image/first_track.h"

namespace bmfs::test {
namespace {

constexpr ULONG kInitRewritable = 7;

class ImageWrite : public BlockMachine {
 protected:
  // Builds the image of the medium in the drive and writes it from Start; the write's answer.
  bool WriteImage(ULONG Key, ULONG Revision, ULONG Init, ULONG Start, ULONG Last = kNoBlockLast) {
    ULONG capacity = 0;
    for (const BlankMedium& m : kBlankMedia)
      if (m.Key == Key) capacity = m.Capacity;
    built_ = std::make_unique<BuiltImage>(Key, capacity, Revision);
    EXPECT_EQ(0, built_->Status);
    if (built_->Status) return false;
    bool ok = false;
    InCore([&] {
      // As the formatter does it: a handle of its own on the drive's block layer.
      auto* table = reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive()));
      ASSERT_NE(nullptr, table);
      BoioCache* handle = table->Open(Drive());
      ASSERT_NE(nullptr, handle);
      ASSERT_TRUE(table->InitMedia(handle, Init));
      ok = WriteBlankImage(table, handle, built_->Image, Start, Last);
      table->Close(handle);
    });
    return ok;
  }
  void ExpectOnDisc(ULONG From) {
    const BlankImage* image = built_->Image;
    const std::vector<UCHAR> disc = ImageBlocks(From, image->BlockCount - From);
    ASSERT_EQ(size_t(image->BlockCount - From) * kImageBlockBytes, disc.size());
    std::vector<UCHAR> expected(disc.size());
    ReadImageBlocks(image, From, image->BlockCount - From, expected.data());
    EXPECT_TRUE(expected == disc);
  }
  std::unique_ptr<BuiltImage> built_;
};

TEST_F(ImageWrite, ARewritableImageIsWrittenFromItsFirstBlock) {
  Mount("DVD+RW");
  EXPECT_TRUE(WriteImage(0x20, 0x200, kInitRewritable, 0, kFirstAnchorBlock));
  ExpectOnDisc(0);
}

// The anchor held back for the end never reaches a disc that refused a block: no volume is
// found there.
TEST_F(ImageWrite, AFailedWriteFailsTheWholeImageAndWritesNoAnchor) {
  Mount("DVD+RW");
  Recorder()->InjectMediumError(10016);
  EXPECT_FALSE(WriteImage(0x20, 0x200, kInitRewritable, 0, kFirstAnchorBlock));
  const std::vector<UCHAR> anchor = ImageBlocks(kFirstAnchorBlock, 1);
  EXPECT_TRUE(anchor.empty() || anchor[0] != udf::TAG_ANCHOR_POINTER);
}

TEST_F(ImageWrite, ADiscRemovedMidWayFailsTheWriteAfterItsWritesCameBack) {
  Mount("DVD+RW");
  Recorder()->InjectRemovalDuringWrite(1000);
  EXPECT_FALSE(WriteImage(0x20, 0x200, kInitRewritable, 0));
}

}  // namespace
}  // namespace bmfs::test
