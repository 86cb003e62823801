// A blank rewritable disc shown as an empty volume by the blank-media formatter, with this
// formatter mounting the image it serves: the first file copied puts the volume on the disc,
// and after the disc is taken out and put back this formatter mounts what is there afresh and
// reads the file, and readers no one here wrote accept the disc's image.
#include <fscore/config_values.h>
#include <udf_judges.h>

#include "udf_drive_machine.h"

extern "C" NTSTATUS BmfsDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);

namespace {

struct BlankCase {
  const char* Profile;
  ULONG Switch;
  bool Udf150;
  bool DriveSpares = false;  // the drive writes a block it cannot record to a spare of its own
};

class BlankDisc : public UdfDriveMachine, public ::testing::WithParamInterface<BlankCase> {
 protected:
  void TearDown() override {
    if (Hardware) {
      InCore([&] {
        for (ULONG item : {ULONG(PC_BLANKMOUNT), GetParam().Switch}) SetPCLongValue(item, 0);
      });
    }
    UdfDriveMachine::TearDown();
  }
  // The blank disc of the case in E:, both formatters' drivers started and the blank medium
  // allowed: the core's mount shows it as an empty volume.
  ::testing::AssertionResult StartShownBlank() {
    const BlankCase& c = GetParam();
    auto started = StartBlank(c.Profile, [&] {
      ASSERT_EQ(STATUS_SUCCESS, BmfsDriverEntry(nullptr, nullptr));
      SetPCLongValue(PC_BLANKMOUNT, 1);
      SetPCLongValue(c.Switch, 1);
      SetPCLongValue(PC_USEUDF15, c.Udf150 ? 1 : 0);
    });
    if (!started) return started;
    if (!Recognized()) return ::testing::AssertionFailure() << "the blank disc shows no volume";
    return ::testing::AssertionSuccess();
  }
};

TEST_P(BlankDisc, TheFileCopiedIsThereAfterEjectAndPutBack) {
  const BlankCase& c = GetParam();
  ASSERT_TRUE(StartShownBlank());
  ASSERT_TRUE(Writable());
  const std::vector<uint8_t> bytes = testtools::PatternBytes(300000, 7);
  ASSERT_TRUE(PutFile(u"\\first.bin", bytes));
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  ASSERT_TRUE(Reinsert());
  ASSERT_TRUE(Recognized());
  EXPECT_TRUE(Writable());
  const auto back = GetFile(u"\\first.bin");
  ASSERT_TRUE(back);
  EXPECT_TRUE(bytes == *back);
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));

  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(info.Accepted) << info.Output;
  // At 1.50 a plain partition needs nothing past 1.02, and this formatter's close says so.
  if (!c.Udf150) {
    EXPECT_EQ("2.00", info.Revision) << info.Output;
  }
  const auto read = testtools::UdfClientRead(ImagePath(), "first.bin");
  ASSERT_TRUE(read);
  EXPECT_TRUE(bytes == *read);
}

// A block the disc refuses while the image goes out fails the first file, and the disc holds
// no volume then: it is shown blank again, or not at all. A drive that spares the block
// writes the whole volume.
TEST_P(BlankDisc, AWriteErrorInTheFirstCreateLeavesTheDiscBlankOrWhole) {
  const BlankCase& c = GetParam();
  ASSERT_TRUE(StartShownBlank());
  Recorder()->InjectMediumError(400);
  const std::vector<uint8_t> bytes = testtools::PatternBytes(3000, 7);
  EXPECT_EQ(c.DriveSpares, bool(PutFile(u"\\first.bin", bytes)));
  EXPECT_TRUE(RunOperation(OP_UNMOUNT, 0));
  // Without a volume on the disc no formatter mounts it.
  const bool mounted = Reinsert();
  if (c.DriveSpares) {
    ASSERT_TRUE(mounted);
    const auto back = GetFile(u"\\first.bin");
    ASSERT_TRUE(back);
    EXPECT_TRUE(bytes == *back);
  } else if (mounted && Recognized()) {
    WCHAR label[64] = {};
    CHAR formatName[16] = {};
    ULONG value = 0;
    ASSERT_TRUE(DriveGetMediaInfo(Drive(), &value, label, 64, formatName, sizeof(formatName)));
    EXPECT_EQ(std::u16string(u"Blank Disc"), std::u16string(label));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rewritable, BlankDisc,
    ::testing::Values(BlankCase{"CD-RW", PC_MOUNTBLANKCDRW, false}, BlankCase{"CD-RW", PC_MOUNTBLANKCDRW, true},
                      BlankCase{"DVD+RW", PC_MOUNTBLANKDVDPRW, false}, BlankCase{"DVD-RW", PC_MOUNTBLANKDVDDRW, true},
                      BlankCase{"BD-RE", PC_MOUNTBLANKBDRE, false, true}, BlankCase{"BD-RE", PC_MOUNTBLANKBDRE, true, true},
                      BlankCase{"DVD-RAM", PC_MOUNTBLANKDVDRAM, false, true},
                      BlankCase{"DVD-RAM", PC_MOUNTBLANKDVDRAM, true, true}),
    [](const ::testing::TestParamInfo<BlankCase>& I) {
      std::string name = ProfileTestName(I.param.Profile);
      std::erase(name, ' ');
      return name + (I.param.Udf150 ? "_150" : "_200");
    });

}  // namespace
