// The space bitmap on a commit: only the packets of it whose blocks changed since the last commit
// are written, and the medium holds the whole bitmap as the volume has it all the same, as a
// mount after an unmount reads it.
#include <udf/primitives.h>

#include <udf_judges.h>

#include "driver/formatter.h"
#include "reading/volume_reads.h"
#include "udf_drive_machine.h"

namespace {

class SpaceBitmapWrites : public UdfDriveMachine, public ::testing::WithParamInterface<const char*> {
 protected:
  // The bitmap's blocks as the mounted volume last wrote them, with their extent.
  std::vector<uint8_t> LastWritten(udf::Extent* At) {
    std::vector<uint8_t> bytes;
    InCore([&] {
      udfm::UdfVolume* v = udfm::VolumeOf(Drive());
      ASSERT_NE(nullptr, v);
      ASSERT_NE(nullptr, v->WrittenBitmap);
      *At = v->WrittenBitmapAt;
      const ULONG blocks = udf::DivideByBlockRoundUp(At->Length(), v->BlockBytes);
      bytes.assign(v->WrittenBitmap, v->WrittenBitmap + size_t(blocks) * v->BlockBytes);
    });
    return bytes;
  }

  // The bitmap's blocks as the mounted volume reads them from the medium.
  std::vector<uint8_t> OnTheMedium(const udf::Extent& At, size_t Bytes) {
    std::vector<uint8_t> bytes(Bytes);
    InCore([&] {
      udfm::UdfVolume* v = udfm::VolumeOf(Drive());
      ASSERT_NE(nullptr, v);
      ASSERT_TRUE(udfm::ReadVolumeBytes(*v, At, 0, ULONG(Bytes), bytes.data()));
    });
    return bytes;
  }

  ULONG BitmapBlocks() {
    ULONG blocks = 0;
    InCore([&] {
      udfm::UdfVolume* v = udfm::VolumeOf(Drive());
      if (v) blocks = udf::DivideByBlockRoundUp(v->SpaceBitmapExtent.Length(), v->BlockBytes);
    });
    return blocks;
  }
};

TEST_P(SpaceBitmapWrites, UnchangedPacketsAreNotWrittenAndTheMediumHoldsTheWholeBitmap) {
  const char* medium = GetParam();
  ASSERT_TRUE(StartFormatted(medium, u"BITMAP", 0, true));
  ASSERT_TRUE(MakeFolder(u"\\a"));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  const ULONG bitmapBlocks = BitmapBlocks();
  ASSERT_LT(0u, bitmapBlocks);

  // A few files after the bitmap was written whole: the commit writes far fewer blocks than a
  // whole bitmap, entries and data included, where the bitmap spans more than a few packets.
  Recorder()->ResetCounters();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(PutFile(u"\\a\\f" + std::u16string(1, char16_t(u'0' + i)), testtools::PatternBytes(3000, i)));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  const uint64_t written = Recorder()->Counters().BlocksWritten;
  EXPECT_LT(0u, written);
  if (bitmapBlocks > 4 * 32) {
    EXPECT_LT(written, bitmapBlocks) << "the unchanged packets of the bitmap were written again";
  }

  // More changes in several commits, one of them a large file, then the volume goes.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(PutFile(u"\\a\\r" + std::u16string{char16_t(u'0' + round), char16_t(u'a' + i)},
                          testtools::PatternBytes(2048 * size_t(1 + i % 5), round * 100 + i)));
    if (round == 1) {
      ASSERT_TRUE(PutFile(u"\\large", testtools::PatternBytes(6u << 20, 77)));
    }
    ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  }
  udf::Extent at{};
  const std::vector<uint8_t> expected = LastWritten(&at);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  ASSERT_TRUE(RunOperation(OP_MOUNT, 0));
  const std::vector<uint8_t> read = OnTheMedium(at, expected.size());
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(read == expected) << "the bitmap on the medium is not the one the volume wrote";
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  EXPECT_TRUE(info.Accepted) << info.Output;
}

INSTANTIATE_TEST_SUITE_P(Media, SpaceBitmapWrites, ::testing::Values("CD-RW", "DVD+RW"),
                         [](const auto& Info) { return ProfileTestName(Info.param); });

}  // namespace
