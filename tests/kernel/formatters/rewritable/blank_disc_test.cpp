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
};

TEST_P(BlankDisc, TheFileCopiedIsThereAfterEjectAndPutBack) {
  const BlankCase& c = GetParam();
  ASSERT_TRUE(StartBlank(c.Profile, [&] {
    ASSERT_EQ(STATUS_SUCCESS, BmfsDriverEntry(nullptr, nullptr));
    SetPCLongValue(PC_BLANKMOUNT, 1);
    SetPCLongValue(c.Switch, 1);
    SetPCLongValue(PC_USEUDF15, c.Udf150 ? 1 : 0);
  }));
  ASSERT_TRUE(Recognized());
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

INSTANTIATE_TEST_SUITE_P(
    Rewritable, BlankDisc,
    ::testing::Values(BlankCase{"CD-RW", PC_MOUNTBLANKCDRW, false}, BlankCase{"CD-RW", PC_MOUNTBLANKCDRW, true},
                      BlankCase{"DVD+RW", PC_MOUNTBLANKDVDPRW, false}, BlankCase{"DVD-RW", PC_MOUNTBLANKDVDDRW, true},
                      BlankCase{"BD-RE", PC_MOUNTBLANKBDRE, false}, BlankCase{"BD-RE", PC_MOUNTBLANKBDRE, true},
                      BlankCase{"DVD-RAM", PC_MOUNTBLANKDVDRAM, false}, BlankCase{"DVD-RAM", PC_MOUNTBLANKDVDRAM, true}),
    [](const ::testing::TestParamInfo<BlankCase>& I) {
      std::string name = ProfileTestName(I.param.Profile);
      std::erase(name, ' ');
      return name + (I.param.Udf150 ? "_150" : "_200");
    });

}  // namespace
