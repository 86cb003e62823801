// Mount Rainier on CD-RW and DVD+RW: the background format with its progress, stop and
// restart, the MRW mode page, the MRW feature, and the layout kept across a reload.
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

class MrwTest : public RecorderTest, public testing::WithParamInterface<uint16_t> {
 protected:
  // The engine's MRW format (its type 3): format type 0x24, no immediate bit in the header.
  Answer FormatMrw(uint32_t Blocks, bool Restart = false) {
    return Format(EngineFormatUnit(3, true, Blocks, Restart ? 1 : 0));
  }
  // MRW feature as the engine probes it (16 bytes): {current, write bit}, or {-1, -1}.
  std::pair<int, int> MrwFeature() {
    Answer A = Run(cdb::GetConfiguration(2, mmc::kFeatureMrw, 16), 16);
    EXPECT_GOOD(A);
    if (Be32(A.Data, 0) <= 4) return {-1, -1};
    return {A.Data[10] & 1, A.Data[12] & 1};
  }
  // Progress of the background format in REQUEST SENSE data, -1 when none is given.
  int BackgroundProgress() {
    Answer A = Run(cdb::RequestSense(), 18);
    EXPECT_GOOD(A);
    EXPECT_EQ(A.Data[2] & 0x0F, 0);  // no sense: a background format is no error
    return (A.Data[15] & 0x80) ? A.Data[16] << 8 | A.Data[17] : -1;
  }
};

TEST_P(MrwTest, BackgroundFormatRunsWithProgressStopsAndRestarts) {
  Load(GetParam(), 60000);
  auto [MrwBlocks, Parameter] = FormatDescriptor(0x24);
  ASSERT_GT(MrwBlocks, 0u);
  EXPECT_EQ(Parameter, 0u);
  EXPECT_EQ(MrwFeature(), std::make_pair(0, 1));
  // Nothing to restart yet.
  EXPECT_SENSE(FormatMrw(0xFFFFFFFF, true), 5, 0x26, 0x00);
  EXPECT_SENSE(FormatMrw(MrwBlocks + 1), 5, 0x26, 0x00);

  ASSERT_GOOD(FormatMrw(MrwBlocks));
  EXPECT_GOOD(Run(cdb::TestUnitReady()));  // the format goes on behind the host's back
  EXPECT_EQ(DiscInfo().BackgroundFormat, 2);
  EXPECT_EQ(MrwFeature(), std::make_pair(1, 1));
  EXPECT_EQ(Be32(Run(cdb::ReadCapacity(), 8).Data, 0), MrwBlocks - 1);
  ASSERT_GOOD(Write(7, 3));  // single blocks anywhere, even while formatting
  NtClockAdvance(3000);
  int Early = BackgroundProgress();
  EXPECT_GT(Early, 0);

  // Stopped (as a host suspends it: close session) it stays where it was, across an eject.
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2, 0, true)));
  NtClockAdvance(30000);
  EXPECT_EQ(DiscInfo().BackgroundFormat, 1);
  Drive->InsertMedium(Drive->RemoveMedium());
  SettleReady();
  EXPECT_EQ(DiscInfo().BackgroundFormat, 1);
  EXPECT_EQ(MrwFeature(), std::make_pair(1, 1));
  EXPECT_GOOD(Run(cdb::TestUnitReady()));

  ASSERT_GOOD(FormatMrw(0xFFFFFFFF, true));
  EXPECT_EQ(DiscInfo().BackgroundFormat, 2);
  EXPECT_GE(BackgroundProgress(), Early);
  NtClockAdvance(2000000);
  EXPECT_EQ(DiscInfo().BackgroundFormat, 3);
  EXPECT_EQ(BackgroundProgress(), -1);
  Answer R = Read(7, 3);
  ASSERT_GOOD(R);
  EXPECT_EQ(R.Data, Pattern(7, 3));
  // A finished format has nothing to restart; a new one starts over.
  EXPECT_SENSE(FormatMrw(0xFFFFFFFF, true), 5, 0x26, 0x00);
}

TEST_P(MrwTest, ModePageSelectsTheAddressSpace) {
  Load(GetParam(), 60000);
  Answer Page = Run(cdb::ModeSense10(0x03, 16), 16);  // the engine's allocation
  ASSERT_GOOD(Page);
  ASSERT_EQ(Page.Data.size(), 16u);
  EXPECT_EQ(Page.Data[8] & 0x3F, 0x03);
  EXPECT_EQ(Page.Data[9], 6);
  EXPECT_EQ(Page.Data[11], 0);  // data area
  std::vector<uint8_t> Select = Page.Data;
  Select[0] = Select[1] = 0;
  Select[11] = 1;  // general application area
  ASSERT_GOOD(Send(cdb::ModeSelect10(16), Select));
  EXPECT_EQ(Run(cdb::ModeSense10(0x03, 16), 16).Data[11], 1);
  Select[10] = 0x80;  // not changeable
  EXPECT_SENSE(Send(cdb::ModeSelect10(16), Select), 5, 0x26, 0x00);
  EXPECT_SENSE(Run(cdb::ModeSense10(0x2C, 16), 16), 5, 0x24, 0x00);  // no pre-standard page
}

INSTANTIATE_TEST_SUITE_P(Media, MrwTest, testing::Values(kProfileCdRw, kProfileDvdPlusRw));

class MrwRefusalTest : public RecorderTest {};

TEST_F(MrwRefusalTest, OnlyCdRwAndDvdPlusRwTakeTheMrwFormat) {
  struct Case {
    uint16_t Profile;
    int Asc;
  } Cases[] = {
      {kProfileCdR, 0x30},              // write-once
      {kProfileDvdRwSequential, 0x26},  // rewritable, other formats
      {kProfileBdRe, 0x26},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Profile);
    Load(C.Profile, 60000);
    Answer A = Format(EngineFormatUnit(3, true, 0xFFFFFFFF, 0));
    EXPECT_EQ(A.Key, 5);
    EXPECT_EQ(A.Asc, C.Asc);
  }
}

}  // namespace
}  // namespace storage::test
