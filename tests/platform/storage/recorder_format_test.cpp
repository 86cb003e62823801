// Formatting and blanking: background formats with stop and restart, immediate formats with
// progress, restricted overwrite, defect-managed media and their spares.
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

class FormatTest : public RecorderTest {
 protected:
  uint16_t CurrentProfile() {
    Answer A = Run(cdb::GetConfiguration(1, 0, 8), 8);
    EXPECT_GOOD(A);
    return uint16_t(Be16(A.Data, 6));
  }
};

TEST_F(FormatTest, DvdPlusRwBackgroundFormatRunsStopsAndRestarts) {
  Load(kProfileDvdPlusRw, 200000);
  EXPECT_SENSE(Write(0, 16), 5, 0x30, 0x10);  // not formatted yet
  Answer Caps = Run(cdb::ReadFormatCapacities(), 252);
  ASSERT_GOOD(Caps);
  EXPECT_EQ(Caps.Data[8] & 3, 1);            // unformatted medium
  EXPECT_EQ(Caps.Data[12 + 4] >> 2, 0x26);   // the DVD+RW basic format
  EXPECT_EQ(Be32(Caps.Data, 12), 200000u);

  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x26, 0xFFFFFFFF, 0, true)));
  // The drive is ready at once and takes writes while it formats.
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
  EXPECT_EQ(DiscInfo().BackgroundFormat, 2);
  EXPECT_GOOD(Write(1000, 16));
  NtClockAdvance(5000);
  EXPECT_EQ(DiscInfo().BackgroundFormat, 2);
  // Stopped, it stays unfinished (across an eject as well) until restarted.
  ASSERT_GOOD(Run(cdb::CloseTrackSession(0)));
  EXPECT_EQ(DiscInfo().BackgroundFormat, 1);
  NtClockAdvance(600000);
  EXPECT_EQ(DiscInfo().BackgroundFormat, 1);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x26, 0xFFFFFFFF, 0, true)));
  EXPECT_EQ(DiscInfo().BackgroundFormat, 2);
  NtClockAdvance(600000);
  EXPECT_EQ(DiscInfo().BackgroundFormat, 3);
  Answer R = Read(1000, 16);
  ASSERT_GOOD(R);
  EXPECT_EQ(R.Data, Pattern(1000, 16));
  EXPECT_GOOD(Write(0, 1));  // random writable, any block
  EXPECT_SENSE(Write(200000, 1), 5, 0x21, 0x00);
}

TEST_F(FormatTest, CdRwImmediateFormatReportsProgressThenTakesFixedPackets) {
  Load(kProfileCdRw, 39000);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x10, 32000, 32, true)));
  Answer A = Run(cdb::TestUnitReady());
  EXPECT_SENSE(A, 2, 0x04, 0x04);
  EXPECT_EQ(A.Raw.Sense[15], 0x80);
  NtClockAdvance(10000);
  Answer B = Run(cdb::TestUnitReady());
  EXPECT_SENSE(B, 2, 0x04, 0x04);
  EXPECT_GT(Be16(std::vector<uint8_t>(B.Raw.Sense, B.Raw.Sense + 18), 16),
            Be16(std::vector<uint8_t>(A.Raw.Sense, A.Raw.Sense + 18), 16));
  NtClockAdvance(600000);
  ASSERT_GOOD(Run(cdb::TestUnitReady()));
  Answer Cap = Run(cdb::ReadCapacity(), 8);
  EXPECT_EQ(Be32(Cap.Data, 0), 31999u);
  EXPECT_EQ(DiscInfo().Status, 2);
  Answer T = Run(cdb::TrackInfo(1), 36);
  EXPECT_EQ(T.Data[6] & 0x10, 0x10);  // fixed packets
  EXPECT_EQ(Be32(T.Data, 20), 32u);
  EXPECT_GOOD(Write(64, 32));
  EXPECT_GOOD(Write(0, 32));  // overwrite in place
  EXPECT_SENSE(Write(16, 32), 5, 0x21, 0x02);
  EXPECT_SENSE(Write(32, 16), 5, 0x21, 0x02);
}

TEST_F(FormatTest, DvdRwQuickFormatGoesRestrictedOverwriteAndBlankGoesBack) {
  Load(kProfileDvdRwSequential, 100000);
  EXPECT_EQ(CurrentProfile(), kProfileDvdRwSequential);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x15, 100000, 16, false)));
  EXPECT_EQ(CurrentProfile(), kProfileDvdRwRestricted);
  EXPECT_GOOD(Write(32, 16));
  EXPECT_GOOD(Write(0, 16));
  EXPECT_SENSE(Write(8, 16), 5, 0x21, 0x02);
  EXPECT_SENSE(Write(16, 8), 5, 0x21, 0x02);
  ASSERT_GOOD(Run(cdb::Blank(1, false)));
  EXPECT_EQ(CurrentProfile(), kProfileDvdRwSequential);
  EXPECT_EQ(DiscInfo().Status, 0);
  EXPECT_SENSE(Write(32, 16), 5, 0x21, 0x02);
  EXPECT_GOOD(Write(0, 16));
}

TEST_F(FormatTest, BdReFormatKeepsSparesAndRefusesOversizedFormats) {
  Load(kProfileBdRe, 310000);
  Answer Caps = Run(cdb::ReadFormatCapacities(), 252);
  ASSERT_GOOD(Caps);
  uint32_t WithSpare = Be32(Caps.Data, 12);
  EXPECT_LT(WithSpare, 310000u);
  EXPECT_SENSE(Send(cdb::FormatUnit(), FormatList(0x30, WithSpare + 32, 0, false)), 5, 0x26,
               0x00);
  EXPECT_SENSE(Send(cdb::FormatUnit(), FormatList(0x26, WithSpare, 0, false)), 5, 0x26, 0x00);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x30, WithSpare, 0, false)));
  Answer Spare = Run(cdb::DiscStructure(1, 0x0A), 16);
  ASSERT_GOOD(Spare);
  EXPECT_EQ(Be32(Spare.Data, 12), 310000u - WithSpare);
  EXPECT_EQ(Be32(Run(cdb::ReadCapacity(), 8).Data, 0), WithSpare - 1);
  EXPECT_GOOD(Write(WithSpare - 32, 32));
  // DVD structures are not there on a BD.
  EXPECT_SENSE(Run(cdb::DiscStructure(0, 0), 32), 5, 0x30, 0x02);
}

TEST_F(FormatTest, BdRFormattedForRandomRecordingChangesProfile) {
  Load(kProfileBdRSrm, 310000);
  std::vector<uint8_t> List = FormatList(0x32, 300000, 0, false);
  List[8] |= 0x02;  // subtype: random recording mode
  ASSERT_GOOD(Send(cdb::FormatUnit(), List));
  EXPECT_EQ(CurrentProfile(), kProfileBdRRrm);
  EXPECT_GOOD(Write(1000, 32));
  EXPECT_GOOD(Write(1000, 32));
  // Once recorded, a BD-R cannot be formatted again.
  EXPECT_SENSE(Send(cdb::FormatUnit(), FormatList(0x32, 300000, 0, false)), 5, 0x30, 0x06);
}

TEST_F(FormatTest, MinimalBlankMakesAMultiSessionDiscBlankAgain) {
  Load(kProfileCdRw, 100000);
  SetWriteParameters(0, 3);
  ASSERT_GOOD(Write(0, 100));
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  ASSERT_EQ(DiscInfo().Sessions, 2);
  ASSERT_GOOD(Run(cdb::Blank(1, true)));
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x04, 0x08);
  NtClockAdvance(120000);
  ASSERT_GOOD(Run(cdb::TestUnitReady()));
  Disc D = DiscInfo();
  EXPECT_EQ(D.Status, 0);
  EXPECT_EQ(D.Sessions, 1);
  EXPECT_TRUE(D.Erasable);
  EXPECT_GOOD(Write(0, 10));
}

TEST_F(FormatTest, BlankingTheLastSessionReopensThePreviousOne) {
  Load(kProfileCdRw, 100000);
  SetWriteParameters(0, 3);
  ASSERT_GOOD(Write(0, 100));
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  Track Second = TrackInfo(2);
  ASSERT_GOOD(Write(Second.Start, 50));
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  ASSERT_EQ(DiscInfo().Sessions, 3);
  ASSERT_GOOD(Run(cdb::Blank(6, false)));
  Disc D = DiscInfo();
  EXPECT_EQ(D.Sessions, 2);
  EXPECT_EQ(D.LastSession, 0);
  EXPECT_EQ(TrackInfo(0xFF).Start, Second.Start);
}

}  // namespace
}  // namespace storage::test
