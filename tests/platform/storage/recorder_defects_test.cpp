// Defect management: a block that fails while it is written on DVD-RAM, BD-RE or a Mount
// Rainier disc moves to a spare block, the spare count goes down and the data reads back; with
// no spare left, or on media without defect management, the write fails.
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

struct DefectCase {
  uint16_t Profile;
  uint8_t EngineType;   // how the engine formats it
  int StructureMedia;   // READ DISC STRUCTURE media type with spare information, -1 for none
};

class DefectsTest : public RecorderTest, public testing::WithParamInterface<DefectCase> {
 protected:
  void Formatted() {
    Load(GetParam().Profile, 80000);
    uint8_t Type = GetParam().EngineType;
    static const uint8_t kFormatType[9] = {0x00, 0x10, 0x26, 0x24, 0x13, 0x24, 0x00, 0x30, 0x32};
    uint32_t Blocks = FormatDescriptor(kFormatType[Type]).first;
    ASSERT_GOOD(Format(EngineFormatUnit(Type, true, Blocks, Type == 0 ? 2048 : 0)));
    NtClockAdvance(2000000);  // long enough for any of them, background ones included
    ASSERT_GOOD(Run(cdb::TestUnitReady()));
  }
  // Free spare blocks as READ DISC STRUCTURE tells them.
  uint32_t FreeSpares() {
    Answer A = Run(cdb::DiscStructure(uint8_t(GetParam().StructureMedia), 0x0A), 16);
    EXPECT_GOOD(A);
    return GetParam().Profile == kProfileDvdRam ? Be32(A.Data, 4) + Be32(A.Data, 8)
                                                : Be32(A.Data, 8);
  }
  void SetPostErrorReporting(bool On) {
    Answer A = Run(cdb::ModeSense10(0x01, 20), 20);
    ASSERT_GOOD(A);
    A.Data[0] = A.Data[1] = 0;
    A.Data[10] = uint8_t(On ? A.Data[10] | 0x04 : A.Data[10] & ~0x04);
    ASSERT_GOOD(Send(cdb::ModeSelect10(20), A.Data));
  }
};

TEST_P(DefectsTest, BadBlockIsReplacedOnWriteAndReadsBack) {
  Formatted();
  uint32_t Before = GetParam().StructureMedia >= 0 ? FreeSpares() : 0;
  Drive->InjectMediumError(40);
  EXPECT_SENSE(Read(32, 32), 3, 0x11, 0x00);
  ASSERT_GOOD(Write(32, 32));
  if (GetParam().StructureMedia >= 0) {
    EXPECT_EQ(FreeSpares(), Before - 1);
  }
  Answer R = Read(32, 32);
  ASSERT_GOOD(R);
  EXPECT_EQ(R.Data, Pattern(32, 32));
  // With post error reporting the host hears of it, the data written all the same.
  SetPostErrorReporting(true);
  Drive->InjectMediumError(70);
  Answer W = Write(64, 32);
  EXPECT_SENSE(W, 1, 0x0C, 0x01);
  EXPECT_EQ(SenseInformation(W), 70u);
  EXPECT_EQ(W.Transferred, 32 * kBlockSize);
  EXPECT_EQ(Read(64, 32).Data, Pattern(64, 32));
  // The replacements belong to the disc: they are there after a reload.
  Drive->InsertMedium(Drive->RemoveMedium());
  SettleReady();
  EXPECT_GOOD(Read(32, 64));
}

INSTANTIATE_TEST_SUITE_P(Media, DefectsTest,
                         testing::Values(DefectCase{kProfileDvdRam, 6, 0},
                                         DefectCase{kProfileBdRe, 7, 1},
                                         DefectCase{kProfileCdRw, 5, -1},
                                         DefectCase{kProfileDvdPlusRw, 5, -1}),
                         [](const testing::TestParamInfo<DefectCase>& I) {
                           return "Profile" + std::to_string(I.param.Profile);
                         });

class SparesTest : public RecorderTest {};

TEST_F(SparesTest, WithNoSpareLeftTheWriteStopsAtTheBadBlock) {
  Load(kProfileDvdRam, 20000);
  ASSERT_GOOD(Format(EngineFormatUnit(6, false, 0, 0)));
  NtClockAdvance(600000);
  Answer Spare = Run(cdb::DiscStructure(0, 0x0A), 16);
  uint32_t Spares = Be32(Spare.Data, 4);
  ASSERT_GT(Spares, 0u);
  ASSERT_LT(Spares, 200u);
  for (uint32_t Lba = 0; Lba <= Spares; ++Lba) Drive->InjectMediumError(Lba);
  Answer W = Write(0, 256);
  EXPECT_SENSE(W, 3, 0x32, 0x00);
  EXPECT_EQ(SenseInformation(W), Spares);
  EXPECT_EQ(W.Transferred, Spares * kBlockSize);
  Spare = Run(cdb::DiscStructure(0, 0x0A), 16);
  EXPECT_EQ(Be32(Spare.Data, 4), 0u);
  EXPECT_EQ(Be32(Spare.Data, 8), 0u);
  EXPECT_GOOD(Read(0, Spares));
  EXPECT_SENSE(Read(Spares, 1), 3, 0x11, 0x00);
}

TEST_F(SparesTest, MediaWithoutDefectManagementFailTheWrite) {
  struct Case {
    uint16_t Profile;
    std::vector<uint8_t> List;
  } Cases[] = {
      {kProfileBdRe, FormatList(0x31, 0xFFFFFFFF, 0, false)},    // formatted without spares
      {kProfileDvdPlusRw, FormatList(0x26, 0xFFFFFFFF, 0, false)},
      {kProfileCdRw, FormatList(0x10, 0xFFFFFFFF, 32, false)},  // fixed packets
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Profile);
    Load(C.Profile, 80000);
    ASSERT_GOOD(Send(cdb::FormatUnit(), C.List));
    NtClockAdvance(2000000);
    Drive->ClearMediumErrors();
    Drive->InjectMediumError(40);
    Answer W = Write(32, 32);
    EXPECT_SENSE(W, 3, 0x0C, 0x00);
    EXPECT_EQ(SenseInformation(W), 40u);
  }
}

}  // namespace
}  // namespace storage::test
