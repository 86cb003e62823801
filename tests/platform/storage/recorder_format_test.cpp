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

// A quick format leaves the DVD-RW in the intermediate state: its format reads as started and
// not complete, however long the drive waits, an eject included, until a session close records
// the lead-out.
TEST_F(FormatTest, DvdRwQuickFormatStaysIntermediateUntilTheLeadOut) {
  Load(kProfileDvdRwSequential, 100000);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x15, 100000, 16, false)));
  EXPECT_EQ(DiscInfo().BackgroundFormat, 1);
  ASSERT_GOOD(Write(32, 16));
  NtClockAdvance(600000);
  EXPECT_EQ(DiscInfo().BackgroundFormat, 1);
  Drive->InsertMedium(Drive->RemoveMedium());
  SettleReady();
  EXPECT_EQ(DiscInfo().BackgroundFormat, 1);
  ASSERT_GOOD(Run(cdb::CloseTrackSession(0)));
  EXPECT_EQ(DiscInfo().BackgroundFormat, 1) << "only the session close ends it";
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  EXPECT_EQ(DiscInfo().BackgroundFormat, 3);
  ExpectPattern(32, 16);
  // A full format leaves no intermediate state behind either.
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x15, 100000, 16, false)));
  auto [Full, Parameter] = FormatDescriptor(0x00);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x00, Full, Parameter, false)));
  EXPECT_NE(DiscInfo().BackgroundFormat, 1);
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

// Every FORMAT UNIT the engine builds, on the media it is meant for and on one it is not.
TEST_F(FormatTest, EngineFormatTypesPerMedium) {
  struct Case {
    const char* Why;
    uint16_t Profile;
    uint8_t Type;        // the engine's format type (0 to 8)
    uint32_t Blocks;     // 0xFFFFFFFF, or 0 for the medium's own descriptor of that format
    uint32_t Parameter;
    int Key, Asc;        // 0 for GOOD
    uint16_t After;      // profile afterwards
  } Cases[] = {
      {"full format of DVD-RAM", kProfileDvdRam, 0, 0, 2048, 0, 0, kProfileDvdRam},
      {"DVD-RAM block length wrong", kProfileDvdRam, 0, 0, 512, 5, 0x26, kProfileDvdRam},
      {"full format of DVD-RW", kProfileDvdRwSequential, 0, 0, 16, 0, 0, kProfileDvdRwRestricted},
      {"old CD-RW form", kProfileCdRw, 1, 32000, 0, 0, 0, kProfileCdRw},
      {"old CD-RW form on DVD-RW", kProfileDvdRwSequential, 1, 32000, 0, 5, 0x24,
       kProfileDvdRwSequential},
      {"DVD+RW basic", kProfileDvdPlusRw, 2, 0xFFFFFFFF, 0, 0, 0, kProfileDvdPlusRw},
      {"DVD+RW basic on CD-RW", kProfileCdRw, 2, 0xFFFFFFFF, 0, 5, 0x26, kProfileCdRw},
      {"MRW on CD-RW", kProfileCdRw, 5, 0xFFFFFFFF, 0, 0, 0, kProfileCdRw},
      {"quick grow of a sequential DVD-RW", kProfileDvdRwSequential, 4, 0, 16, 5, 0x26,
       kProfileDvdRwSequential},
      {"defaults of DVD-RAM", kProfileDvdRam, 6, 0, 0, 0, 0, kProfileDvdRam},
      {"defaults of DVD+RW", kProfileDvdPlusRw, 6, 0, 0, 5, 0x24, kProfileDvdPlusRw},
      {"BD-RE with spares", kProfileBdRe, 7, 0, 0, 0, 0, kProfileBdRe},
      {"BD-RE spare format on DVD-RAM", kProfileDvdRam, 7, 0, 0, 5, 0x26, kProfileDvdRam},
      {"BD-R with spares", kProfileBdRSrm, 8, 0, 0, 0, 0, kProfileBdRSrm},
      {"BD-R format on BD-RE", kProfileBdRe, 8, 0, 0, 5, 0x26, kProfileBdRe},
      {"write-once CD-R", kProfileCdR, 0, 0xFFFFFFFF, 0, 5, 0x30, kProfileCdR},
      {"write-once DVD+R", kProfileDvdPlusR, 2, 0xFFFFFFFF, 0, 5, 0x30, kProfileDvdPlusR},
      {"write-once BD-R once written", kProfileBdRSrm, 0, 0xFFFFFFFF, 0, 5, 0x30, kProfileBdRSrm},
  };
  static const uint8_t kFormatType[9] = {0x00, 0x10, 0x26, 0x24, 0x13, 0x24, 0x00, 0x30, 0x32};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    Load(C.Profile, 64000);
    if (std::string(C.Why) == "write-once BD-R once written") {
      ASSERT_GOOD(Write(0, 32));
    }
    uint32_t Blocks = C.Blocks ? C.Blocks : FormatDescriptor(kFormatType[C.Type]).first;
    Answer A = Format(EngineFormatUnit(C.Type, true, Blocks, C.Parameter));
    if (C.Key) {
      EXPECT_EQ(A.Key, C.Key) << SenseText(A);
      EXPECT_EQ(A.Asc, C.Asc) << SenseText(A);
    } else {
      EXPECT_GOOD(A);
    }
    NtClockAdvance(2000000);
    ASSERT_GOOD(Run(cdb::TestUnitReady()));
    EXPECT_EQ(CurrentProfile(), C.After);
    if (!C.Key) {
      EXPECT_EQ(Run(cdb::ReadFormatCapacities(), 12).Data[8] & 3, 2) << "formatted";
    }
  }
}

TEST_F(FormatTest, MalformedFormatRequestsChangeNothing) {
  Load(kProfileDvdRam, 64000);
  uint32_t Blocks = FormatDescriptor(0x00).first;
  EngineFormat Good = EngineFormatUnit(0, false, Blocks, 2048);
  struct Case {
    const char* Why;
    std::vector<uint8_t> Cdb, List;
    int Key, Asc;
  } Cases[] = {
      {"no format data", {0x04, 0x01, 0, 0, 0, 0}, Good.List, 5, 0x24},
      {"complete list", {0x04, 0x19, 0, 0, 0, 0}, Good.List, 5, 0x24},
      {"format code 2", {0x04, 0x12, 0, 0, 0, 0}, Good.List, 5, 0x24},
      {"short list", Good.Cdb, {0, 0x02, 0, 8, 0, 0}, 5, 0x1A},
      {"descriptor length", Good.Cdb, [&] { auto L = Good.List; L[3] = 16; return L; }(), 5, 0x26},
      {"reserved header byte", Good.Cdb, [&] { auto L = Good.List; L[0] = 1; return L; }(), 5,
       0x26},
      {"try-out", Good.Cdb, [&] { auto L = Good.List; L[1] |= 0x84; return L; }(), 5, 0x26},
      {"immediate without FOV", Good.Cdb, [&] { auto L = Good.List; L[1] = 0x02; return L; }(), 5,
       0x26},
      {"unknown format type", Good.Cdb, [&] { auto L = Good.List; L[8] = 0x3F << 2; return L; }(),
       5, 0x26},
      {"too many blocks", Good.Cdb, EngineFormatUnit(0, false, Blocks + 16, 2048).List, 5, 0x26},
      {"zero blocks", Good.Cdb, EngineFormatUnit(0, false, 0, 2048).List, 5, 0x26},
      {"defect list given", {0x04, 0x15, 0, 0, 0, 0},
       [&] { auto L = EngineFormatUnit(6, false, 0, 0).List; L[3] = 8; return L; }(), 5, 0x26},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    Answer A = Send(C.Cdb, C.List);
    EXPECT_EQ(A.Key, C.Key) << SenseText(A);
    EXPECT_EQ(A.Asc, C.Asc) << SenseText(A);
    EXPECT_EQ(Run(cdb::ReadFormatCapacities(), 12).Data[8] & 3, 1) << "still unformatted";
  }
  Drive->WithMedium([](Medium* M) { M->State().WriteProtected = true; });
  EXPECT_SENSE(Format(Good), 7, 0x27, 0x00);
}

TEST_F(FormatTest, DvdRwQuickFormatGrowsToTheWholeDisc) {
  Load(kProfileDvdRwSequential, 64000);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x15, 32000, 16, false)));
  ASSERT_GOOD(Write(0, 16));
  auto [Grow, Parameter] = FormatDescriptor(0x13);
  EXPECT_EQ(Grow, 64000u);
  EXPECT_EQ(Parameter, 16u);
  EXPECT_SENSE(Write(32000, 16), 5, 0x21, 0x00);
  ASSERT_GOOD(Format(EngineFormatUnit(4, true, Grow, 0)));
  NtClockAdvance(600000);
  EXPECT_GOOD(Write(32000, 16));
  EXPECT_EQ(Read(0, 16).Data, Pattern(0, 16));  // growing keeps what was written
  EXPECT_EQ(FormatDescriptor(0x13).first, 0u);   // nothing left to grow into
}

TEST_F(FormatTest, DvdRamSpareExpansionTakesTheEndOfTheUserArea) {
  Load(kProfileDvdRam, 70000);
  EXPECT_EQ(FormatDescriptor(0x01).first, 0u);  // only a formatted disc can expand
  ASSERT_GOOD(Format(EngineFormatUnit(6, false, 0, 0)));  // the engine sets Immed always
  NtClockAdvance(600000);
  uint32_t User = Be32(Run(cdb::ReadCapacity(), 8).Data, 0) + 1;
  Answer Spare = Run(cdb::DiscStructure(0, 0x0A), 16);
  ASSERT_GOOD(Spare);
  EXPECT_EQ(Be32(Spare.Data, 4), 70000 - User);  // primary spares, all unused
  EXPECT_EQ(Be32(Spare.Data, 12), 0u);            // no supplementary area yet
  ASSERT_GOOD(Write(100, 16));
  auto [Expanded, Parameter] = FormatDescriptor(0x01);
  ASSERT_GT(Expanded, 0u);
  EXPECT_LT(Expanded, User);
  EXPECT_EQ(Parameter, 2048u);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x01, Expanded, 2048, false)));
  EXPECT_EQ(Be32(Run(cdb::ReadCapacity(), 8).Data, 0), Expanded - 1);
  Spare = Run(cdb::DiscStructure(0, 0x0A), 16);
  EXPECT_EQ(Be32(Spare.Data, 12), User - Expanded);
  EXPECT_EQ(Be32(Spare.Data, 8), User - Expanded);
  EXPECT_EQ(Read(100, 16).Data, Pattern(100, 16));
  EXPECT_SENSE(Send(cdb::FormatUnit(), FormatList(0x01, Expanded - 16, 2048, false)), 5, 0x26,
               0x00);  // past the largest spare area
}

}  // namespace
}  // namespace storage::test
