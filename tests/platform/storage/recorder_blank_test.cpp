// BLANK of one track, of a reservation and of a track's tail on CD-RW and sequential DVD-RW,
// with the refusals of each.
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

cdb::Bytes BlankAt(uint8_t Type, uint32_t Address) {
  cdb::Bytes B = cdb::Blank(Type, false);
  B[2] = uint8_t(Address >> 24);
  B[3] = uint8_t(Address >> 16);
  B[4] = uint8_t(Address >> 8);
  B[5] = uint8_t(Address);
  return B;
}

class BlankTest : public RecorderTest, public testing::WithParamInterface<uint16_t> {
 protected:
  uint32_t Unit() { return GetParam() == kProfileCdRw ? 32 : 16; }
  // Two tracks in the open session: track 1 closed with 2 units, track 2 with 4 units so far.
  void TwoTracks() {
    Load(GetParam(), 100000);
    SetWriteParameters(0, 3, Unit());  // fixed packets, multisession
    ASSERT_GOOD(Write(0, 2 * Unit()));
    ASSERT_GOOD(Run(cdb::CloseTrackSession(1, 1)));
    ASSERT_GOOD(Write(TrackInfo(2).Start, 4 * Unit()));
    ASSERT_GOOD(Run(cdb::SyncCache()));
  }
};

TEST_P(BlankTest, BlankingTheLastTrackGivesItsSpaceBack) {
  TwoTracks();
  Track Second = TrackInfo(2);
  EXPECT_SENSE(Run(BlankAt(2, 1)), 5, 0x24, 0x00);  // not the last track
  EXPECT_SENSE(Run(BlankAt(2, 3)), 5, 0x24, 0x00);  // no such track
  ASSERT_GOOD(Run(BlankAt(2, 2)));
  Track Blanked = TrackInfo(2);
  EXPECT_TRUE(Blanked.Blank);
  EXPECT_EQ(Blanked.Next, Second.Start);
  EXPECT_EQ(DiscInfo().LastInLast, 2);
  EXPECT_SENSE(Read(Second.Start, 1), 5, GetParam() == kProfileCdRw ? 0x64 : 0x21, 0x00);
  // Then the first; the disc is blank again.
  ASSERT_GOOD(Run(BlankAt(2, 1)));
  EXPECT_EQ(DiscInfo().Status, 0);
  EXPECT_GOOD(Write(0, Unit()));
}

TEST_P(BlankTest, BlankingATrackTailMovesTheNextWritableAddressBack) {
  TwoTracks();
  Track Second = TrackInfo(2);
  uint32_t Cut = Second.Start + 2 * Unit();
  EXPECT_SENSE(Run(BlankAt(4, Cut + 1)), 5, 0x24, 0x00);  // inside a packet or ECC block
  EXPECT_SENSE(Run(BlankAt(4, Second.Start + 4 * Unit())), 5, 0x21, 0x00);  // nothing there
  EXPECT_SENSE(Run(BlankAt(4, 0)), 5, 0x21, 0x00);  // a track before the last
  ASSERT_GOOD(Run(BlankAt(4, Cut)));
  EXPECT_EQ(TrackInfo(2).Next, Cut);
  EXPECT_GOOD(Read(Cut - Unit(), Unit()));
  EXPECT_EQ(Read(Cut, 1).Status, SCSISTAT_CHECK_CONDITION);
  EXPECT_GOOD(Write(Cut, Unit()));
  // The tail of a closed track of the open session: it keeps its size and takes writes again.
  ASSERT_GOOD(Run(BlankAt(2, 2)));
  ASSERT_GOOD(Run(BlankAt(4, Unit())));
  Track First = TrackInfo(1);
  EXPECT_TRUE(First.NextValid);
  EXPECT_EQ(First.Next, Unit());
  EXPECT_EQ(First.Size, 2 * Unit());
  EXPECT_GOOD(Write(Unit(), Unit()));
}

TEST_P(BlankTest, UnreservingTheLastReservation) {
  Load(GetParam(), 100000);
  EXPECT_SENSE(Run(cdb::Blank(3, false)), 5, 0x2C, 0x00);  // nothing reserved
  ASSERT_GOOD(Run(cdb::ReserveTrack(10 * Unit())));
  ASSERT_GOOD(Run(cdb::ReserveTrack(10 * Unit())));
  ASSERT_EQ(DiscInfo().LastInLast, 3);
  uint32_t SecondStart = TrackInfo(2).Start;
  ASSERT_GOOD(Run(cdb::Blank(3, true)));
  NtClockAdvance(60000);
  EXPECT_EQ(DiscInfo().LastInLast, 2);
  Track Invisible = TrackInfo(2);
  EXPECT_FALSE(Invisible.Reserved);
  EXPECT_EQ(Invisible.Start, SecondStart);
  ASSERT_GOOD(Run(cdb::Blank(3, false)));
  EXPECT_EQ(DiscInfo().Status, 0);
}

TEST_P(BlankTest, TrackBlankingNeedsAnOpenSequentialDisc) {
  TwoTracks();
  SetWriteParameters(0, 0, Unit());  // the session close finalises
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  for (uint8_t Type : {2, 3, 4}) EXPECT_SENSE(Run(BlankAt(Type, 2)), 5, 0x2C, 0x00);
  // A formatted disc erases only as a whole.
  ASSERT_GOOD(Run(cdb::Blank(0, false)));
  ASSERT_GOOD(Format(EngineFormatUnit(0, false, 0xFFFFFFFF, Unit())));
  NtClockAdvance(2000000);
  for (uint8_t Type : {2, 3, 4, 5, 6}) EXPECT_SENSE(Run(BlankAt(Type, 1)), 5, 0x24, 0x00);
  EXPECT_GOOD(Run(cdb::Blank(1, false)));
}

INSTANTIATE_TEST_SUITE_P(Media, BlankTest, testing::Values(kProfileCdRw, kProfileDvdRwSequential));

}  // namespace
}  // namespace storage::test
