// The second older command set: its session page (0x22) and track page (0x23) through a disc's
// life, the session choice of page 0x22, recording and fixation as the engine does it, and its
// refusals.
#include "vendor_recorder_fixture.h"

namespace storage::test {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

class Class2Test : public VendorRecorderTest {
 protected:
  void SetUp() override {
    VendorRecorderTest::SetUp();
    MakeVendor(CommandSet::Class2);
  }
  std::vector<uint8_t> SessionPage() {
    std::vector<uint8_t> D = Sense6(0x22, 44);
    EXPECT_EQ(0x22, D[12]);
    EXPECT_EQ(30, D[13]);
    return D;
  }
  std::vector<uint8_t> TrackPage() {
    std::vector<uint8_t> D = Sense6(0x23, 44);
    EXPECT_EQ(0x23, D[12]);
    EXPECT_EQ(30, D[13]);
    return D;
  }
  // The fields of page 0x22 the engine reads: session described, its state, open track,
  // sessions, flags, first track start and number, disc bits, last track.
  std::vector<uint32_t> SessionFields() {
    auto D = SessionPage();
    return {D[14], D[16], D[17], D[18], D[19], Be32(D, 20), D[24], D[28], D[29]};
  }
  // Page 0x23: track, session, state, start, next writable address, free blocks.
  std::vector<uint32_t> TrackFields() {
    auto D = TrackPage();
    return {D[14], D[15], D[19], Be32(D, 20), Be32(D, 24), Be32(D, 36)};
  }
  // The engine's write setup: page 0x22 to write mode on the open track, page 0x23 to Mode 1
  // variable packets on a track that holds nothing yet.
  void WriteSetup() {
    std::vector<uint8_t> S = SessionPage();
    S[15] = 0;
    S[31] = 0;
    S[30] = S[17];
    S[14] = 0xC0;
    ASSERT_GOOD(Select6(S));
    std::vector<uint8_t> T = TrackPage();
    if (T[19] == 1) {
      std::fill(T.begin() + 31, T.begin() + 36, 0);
      T[16] = 0x10;
      T[17] = 2;
      ASSERT_GOOD(Select6(T));
    }
  }
};

TEST_F(Class2Test, SessionAndTrackPagesThroughTheDiscsLife) {
  Load(kProfileCdRw, 30000);
  const uint32_t Second = 107 + 11400;
  const struct {
    const char* State;
    std::function<void()> Do;
    std::vector<uint32_t> Session, Track;
  } Steps[] = {
      {"blank", [] {}, {1, 0, 1, 1, 0x01, 0, 1, 0, 1}, {1, 1, 1, 0, 0, 30000}},
      {"written", [&] { ASSERT_GOOD(Write(0, 100)); },
       {1, 1, 1, 1, 0x09, 0, 1, 0, 1}, {1, 1, 2, 0, 100, 29900}},
      {"buffer written out", [&] { ASSERT_GOOD(Run(cdb::VendorF2(0))); },
       {1, 1, 1, 1, 0x09, 0, 1, 0, 1}, {1, 1, 2, 0, 107, 29893}},
      {"track closed", [&] { ASSERT_GOOD(Run(cdb::VendorE9(2))); },
       {1, 1, 2, 1, 0x01, 0, 1, 0, 2}, {2, 1, 1, 257, 257, 30000 - 257}},
      {"session closed", [&] { ASSERT_GOOD(Run(cdb::VendorF1(1))); },
       {2, 0, 2, 2, 0x01, Second, 2, 0, 2}, {2, 2, 1, Second, Second, 30000 - Second}},
      {"finalised",
       [&] {
         ASSERT_GOOD(Write(Second, 50));
         ASSERT_GOOD(Run(cdb::VendorF1(0)));
       },
       {2, 2, 0, 2, 0x01, Second, 2, 0x90, 2}, {0, 0, 0, 0, kNone, 0}},
  };
  for (const auto& S : Steps) {
    SCOPED_TRACE(S.State);
    S.Do();
    EXPECT_EQ(S.Session, SessionFields());
    EXPECT_EQ(S.Track, TrackFields());
  }
  // The last possible lead-out as minutes, seconds and frames: 30000 + 150 frames.
  auto D = SessionPage();
  EXPECT_EQ((std::vector<uint8_t>{6, 42, 0}), std::vector<uint8_t>(D.begin() + 25, D.begin() + 28));
}

TEST_F(Class2Test, ASessionChosenOnPage22IsDescribedByTheNextModeSenseOnly) {
  Load(kProfileCdR, 30000);
  ASSERT_GOOD(Write(0, 100));
  ASSERT_GOOD(Run(cdb::VendorF1(1)));
  ASSERT_GOOD(Write(11507, 10));
  std::vector<uint8_t> Last = SessionPage();
  ASSERT_EQ(2, Last[14]);
  EXPECT_EQ(1, Last[16]);
  Last[14] = 1;
  ASSERT_GOOD(Select6(Last));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 2, 2, 0x08, 0, 1, 0, 2}), SessionFields());
  EXPECT_EQ(2u, SessionFields()[0]) << "back to the last session";
  Last[14] = 3;
  EXPECT_SENSE(Select6(Last), 0x5, 0x26, 0x00);
}

TEST_F(Class2Test, DiscRecordedAndClosedAsTheEngineDoesItIsTheDiscAnMmcDriveLeaves) {
  for (uint16_t Profile : {kProfileCdR, kProfileCdRw}) {
    SCOPED_TRACE(Profile);
    const std::string Reference = MmcReference(Profile, 30000, 100, 50);
    MakeVendor(CommandSet::Class2);
    Load(Profile, 30000);
    // Open: write cache on through the six-byte page 8.
    std::vector<uint8_t> Caching = Sense6(0x08, 24);
    Caching[14] |= 0x04;
    ASSERT_GOOD(Select6(Caching));
    WriteSetup();
    ASSERT_GOOD(Write(0, 60));
    ASSERT_GOOD(Run(cdb::VendorF2(0)));
    // A write run continues 7 blocks after the last.
    ASSERT_GOOD(Write(67, 33));
    ASSERT_GOOD(Run(cdb::VendorF2(0)));
    ASSERT_GOOD(Run(cdb::VendorE9(2)));
    ASSERT_GOOD(Run(cdb::VendorF1(1)));
    // The next open finds the session start on page 0x22 and the track on page 0x23.
    const uint32_t Second = Be32(SessionPage(), 20);
    ASSERT_EQ(Second, Be32(TrackPage(), 24));
    WriteSetup();
    ASSERT_GOOD(Write(Second, 50));
    ASSERT_GOOD(Run(cdb::VendorF2(0)));
    ASSERT_GOOD(Run(cdb::VendorE9(10)));
    ASSERT_GOOD(Run(cdb::VendorF1(0)));

    MoveDiscToMmcDrive();
    ExpectPattern(0, 60);
    ExpectPattern(67, 33);
    ExpectPattern(Second, 50);
    // The same tracks and sessions as an MMC drive writing 107 blocks, then 50.
    std::string Ours = StateText();
    EXPECT_EQ(Reference, Ours);
  }
}

TEST_F(Class2Test, MalformedPagesAreRefusedAndChangeNothing) {
  Load(kProfileCdR, 30000);
  const std::vector<uint8_t> Session = SessionPage(), Track = TrackPage();
  const struct {
    const char* What;
    bool OnTrackPage;
    int At;
    uint8_t Value;
  } Cases[] = {
      {"data form", true, 16, 0x30},
      {"write method", true, 17, 3},
      {"fixed packets without a size", true, 35, 1},
      {"a packet size without fixed packets", true, 34, 32},
      {"flags beyond test write", false, 15, 2},
      {"a track to write that is not the open one", false, 30, 5},
      {"a page length of its own", false, 13, 20},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<uint8_t> Bad = C.OnTrackPage ? Track : Session;
    Bad[C.At] = C.Value;
    Bad.resize(44);
    EXPECT_SENSE(Select6(Bad), 0x5, 0x26, 0x00);
  }
  std::vector<uint8_t> Short = Track;
  Short[0] = Short[1] = 0;
  Short.resize(30);  // the list ends inside the page
  EXPECT_SENSE(Send(cdb::ModeSelect6(30), Short), 0x5, 0x1A, 0x00);
  EXPECT_EQ(Session, SessionPage());
  EXPECT_EQ(Track, TrackPage());

  // Fixed packets chosen on page 0x23 hold the writes to whole packets.
  std::vector<uint8_t> Fixed = Track;
  Fixed[17] = 2;
  Fixed[34] = 32;
  Fixed[35] = 1;
  ASSERT_GOOD(Select6(Fixed));
  EXPECT_SENSE(Write(0, 20), 0x5, 0x24, 0x00);
  ASSERT_GOOD(Write(0, 32));
  Drive->WithMedium([](Medium* M) { EXPECT_EQ(32u, M->State().Tracks[0].FixedPacket); });
}

TEST_F(Class2Test, SenseCodesAndRefusalsOfItsCommands) {
  Load(kProfileCdR, 1000);
  EXPECT_SENSE(Run(cdb::VendorF1(1)), 0x5, 0x2C, 0x00) << "nothing to fixate";
  ASSERT_GOOD(Run(cdb::VendorE9(2))) << "nothing to close is no error";
  ASSERT_GOOD(Write(0, 10));
  EXPECT_SENSE(Send(cdb::Write10(10, 991), std::vector<uint8_t>(991 * kBlockSize)), 0xD, 0x00,
               0x02);
  EXPECT_SENSE(Send(cdb::Write10(30, 1), std::vector<uint8_t>(kBlockSize)), 0x5, 0x21, 0x02);
  EXPECT_SENSE(Run(cdb::Read10(10, 1), kBlockSize), 0x8, 0x00, 0x00);
  EXPECT_SENSE(Run(cdb::Toc(0, 1), 12), 0x8, 0x00, 0x00);
  EXPECT_SENSE(Run(cdb::VendorE9(3)), 0x5, 0x24, 0x00);
  EXPECT_SENSE(Run(cdb::VendorF2(1)), 0x5, 0x24, 0x00);
  EXPECT_SENSE(Run(cdb::VendorF1(2)), 0x5, 0x24, 0x00);
  // After fixation the table of contents reads as on any drive.
  ASSERT_GOOD(Run(cdb::VendorF1(0)));
  Answer Toc = Run(cdb::Toc(0, 1), 20);
  ASSERT_GOOD(Toc);
  EXPECT_EQ(17u, Be32(Toc.Data, 16)) << "lead-out after the 10 blocks and their link blocks";
  EXPECT_SENSE(Run(cdb::VendorE9(2)), 0x5, 0x2C, 0x00) << "a finalised disc";
}

}  // namespace
}  // namespace storage::test
