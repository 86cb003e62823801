// The layout probe of an MMC recorder on answers that contradict themselves or stop short:
// each gives a clear result, never a capacity of 0 or a next writable address past the end.
#include <map>

#include "cdb_test_fixture.h"
#include "media/media_open.h"

namespace {

using namespace cdb_test;

class MediaLayout : public DriveTest {
 protected:
  // Disc information of a disc with one session whose last track is 1, and track information
  // of that track.
  static std::vector<uint8_t> DiscInfo(uint8_t Status, uint8_t LastSessionState = 1) {
    std::vector<uint8_t> d(34, 0);
    d[1] = 32;
    d[2] = uint8_t(LastSessionState << 2 | Status);
    d[3] = d[4] = d[5] = d[6] = 1;
    d[12] = 0x12, d[15] = 0x34;
    return d;
  }
  static std::vector<uint8_t> TrackInfo(uint32_t Start, uint32_t Size, uint32_t Next, bool Writable) {
    std::vector<uint8_t> d(36, 0);
    d[1] = 34;
    d[7] = Writable ? 1 : 0;
    auto put = [&d](int At, uint32_t V) {
      for (int i = 0; i < 4; ++i) d[At + i] = uint8_t(V >> (24 - 8 * i));
    };
    put(8, Start);
    put(12, Next);
    put(16, Writable ? Start + Size - Next : 0);
    put(24, Size);
    return d;
  }
};

TEST_F(MediaLayout, AnAppendableDiscGivesItsNextWritableAddressAndCapacity) {
  Drive->ReplyFor[scsiop::kReadDiscInformation] = DiscInfo(1);
  Drive->ReplyFor[scsiop::kReadTrackInformation] = TrackInfo(0, 359849, 12000, true);
  CdbDiscLayout l;
  ASSERT_EQ(0, CdbDiscLayoutMmc(&S, &l));
  EXPECT_EQ(1u, l.DiscState);
  EXPECT_EQ(12000u, l.NextWritable);
  EXPECT_EQ(359849u - 152, l.Capacity) << "the run-out is not usable";
  EXPECT_EQ(0x12000034u, l.DiscId);
  EXPECT_EQ(1, l.Sessions);
}

// A closed disc ends where its last track's data ends: the run-out margin of a disc still
// written would cut its last blocks off.
TEST_F(MediaLayout, AClosedDiscEndsWithItsLastTrack) {
  Drive->ReplyFor[scsiop::kReadDiscInformation] = DiscInfo(2, 3);
  Drive->ReplyFor[scsiop::kReadTrackInformation] = TrackInfo(12545, 868, 0, false);
  CdbDiscLayout l;
  ASSERT_EQ(0, CdbDiscLayoutMmc(&S, &l));
  EXPECT_EQ(2u, l.DiscState);
  EXPECT_EQ(12545u, l.LastSessionStart);
  EXPECT_EQ(12545u + 868, l.Capacity);
  EXPECT_EQ(12545u + 868, l.DiscEnd);
}

TEST_F(MediaLayout, ContradictoryOrShortAnswersAreErrors) {
  const struct {
    const char* What;
    std::vector<uint8_t> Disc;
    std::vector<uint8_t> Track;
  } rows[] = {
      {"zero capacity", DiscInfo(1), TrackInfo(0, 0, 0, true)},
      {"next writable past the end", DiscInfo(1), TrackInfo(0, 1000, 5000, true)},
      {"an appendable disc smaller than its run-out", DiscInfo(1, 3), TrackInfo(0, 100, 0, false)},
      {"disc information too short for its tracks", std::vector<uint8_t>{0, 2, 1}, TrackInfo(0, 1000, 0, true)},
      {"no first track in the last session", [] {
         auto d = DiscInfo(1);
         d[5] = 0;
         return d;
       }(), TrackInfo(0, 1000, 0, true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    Drive->ReplyFor[scsiop::kReadDiscInformation] = row.Disc;
    Drive->ReplyFor[scsiop::kReadTrackInformation] = row.Track;
    CdbDiscLayout l;
    EXPECT_EQ(Q_DRIVE_ERROR, QCode(CdbDiscLayoutMmc(&S, &l)));
  }
}

TEST_F(MediaLayout, ADiscWithoutInformationOrAtipIsNotInventedAsBlank) {
  // READ DISC INFORMATION answers a medium error twice; the ATIP read too.
  Drive->Script = {Sense(3, 0x11), Sense(3, 0x11), Sense(3, 0x11)};
  CdbDiscLayout l;
  EXPECT_EQ(Q_BAD_BLOCK, QCode(CdbDiscLayoutMmc(&S, &l)));
}

TEST_F(MediaLayout, TheSessionBeforeALastOneWithDataIsRead) {
  auto disc = DiscInfo(1);
  disc[4] = 2;           // sessions
  disc[5] = disc[6] = 2;  // the last session's tracks
  Drive->ReplyFor[scsiop::kReadDiscInformation] = disc;
  Drive->ReplyFor[scsiop::kReadTrackInformation] = TrackInfo(11900, 359849 - 11900, 12000, true);
  // Full table of contents from session 1: tracks 1 to 1, track 1 at 0, its lead-out at 500.
  std::vector<uint8_t> toc = {0, 4 * 11 + 2, 1, 2};
  for (std::vector<uint8_t> e : {std::vector<uint8_t>{1, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0},
                                 {1, 0x14, 0, 0xA1, 0, 0, 0, 0, 1, 0, 0},
                                 {1, 0x14, 0, 0xA2, 0, 0, 0, 0, 0, 8, 50},
                                 {1, 0x14, 0, 0x01, 0, 0, 0, 0, 0, 2, 0}})
    toc.insert(toc.end(), e.begin(), e.end());
  Drive->ReplyFor[scsiop::kReadTocPmaAtip] = toc;
  CdbDiscLayout l;
  ASSERT_EQ(0, CdbDiscLayoutMmc(&S, &l));
  EXPECT_EQ(11900u, l.LastSessionStart);
  EXPECT_EQ(0u, l.PreviousSessionStart);
  EXPECT_EQ(500u, l.PreviousSessionEnd);
  bool asked = false;
  for (const auto& cdb : Drive->Cdbs) asked = asked || (cdb[0] == scsiop::kReadTocPmaAtip && (cdb[2] & 0x0F) == 2 && cdb[6] == 1);
  EXPECT_TRUE(asked) << "full table of contents from session 1";
}

TEST_F(MediaLayout, VendorAnswersThatContradictThemselvesAreErrors) {
  auto track = [](uint32_t Start, uint32_t Length, uint32_t Next, uint8_t Sessions) {
    std::vector<uint8_t> d(20, 0);
    d[1] = 18;
    for (int i = 0; i < 4; ++i) {
      d[4 + i] = uint8_t(Start >> (24 - 8 * i));
      d[8 + i] = uint8_t(Length >> (24 - 8 * i));
      d[12 + i] = uint8_t(Next >> (24 - 8 * i));
    }
    d[16] = 1, d[17] = Sessions, d[18] = 1;
    return d;
  };
  // Class 2's session page as mode data: open session with data, lead-out time at 25-27.
  auto session = [](uint8_t Minutes) {
    std::vector<uint8_t> d(44, 0);
    d[12] = 0x22, d[13] = 30, d[16] = 1, d[18] = 1, d[25] = Minutes;
    return d;
  };
  std::vector<uint8_t> descriptor(12, 0);
  descriptor[3] = 8, descriptor[7] = 200;  // lead-out start 200
  constexpr QRESULT kAnyError = 0xFFFF;
  const struct {
    const char* What;
    UCHAR Class;
    std::map<uint8_t, std::vector<uint8_t>> Replies;
    QRESULT Result;
  } rows[] = {
      {"class 1 without sessions", 1, {{0xE5, track(0, 100, 0xFFFFFFFF, 0)}}, Q_DRIVE_ERROR},
      {"class 1 track past 32 bits", 1, {{0xE5, track(0xFFFFFF00, 0x1000, 0xFFFFFFFF, 1)}}, Q_DRIVE_ERROR},
      {"class 1 next writable past the end", 1, {{0xE5, track(0, 100, 500, 1)}, {0x02, {0, 0, 1}}}, Q_DRIVE_ERROR},
      {"class 2 without a lead-out time", 2, {{0x1A, session(0)}}, Q_DRIVE_ERROR},
      // Answers cut short fail in the command layer already.
      {"class 2 session page cut short", 2, {{0x1A, std::vector<uint8_t>(20, 0x22)}}, kAnyError},
      {"class 4 block descriptor cut short", 4, {{0x1A, {3, 0, 0, 0}}}, kAnyError},
      // A link position just before the run-out: the disc is full.
      {"class 4 full disc", 4, {{0x1A, descriptor}, {0xE6, {0, 0, 0, 200 - 153 - 5}}}, Q_INVALID_COMMAND},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    Drive->ReplyFor = row.Replies;
    S.RecorderClass = row.Class;
    CdbDiscLayout l;
    const QRESULT r = CdbDiscLayoutVendor(&S, &l);
    if (row.Result == kAnyError) EXPECT_NE(Q_SUCCESS, r);
    else EXPECT_EQ(row.Result, QCode(r));
  }
  S.RecorderClass = 0;
}

}  // namespace
