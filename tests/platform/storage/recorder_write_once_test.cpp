// A CD-R and other write-once media through their life: blank, appendable, closed, finalised,
// with the refusals a write-once disc gives.
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

class WriteOnceTest : public RecorderTest {};

TEST_F(WriteOnceTest, CdR_DiscAndTrackInformationThroughItsLife) {
  Load(kProfileCdR, 100000);
  // Blank: one session, one invisible track at 0.
  Disc D = DiscInfo();
  EXPECT_EQ(D.Status, 0);
  EXPECT_EQ(D.LastSession, 0);
  EXPECT_EQ(D.Sessions, 1);
  EXPECT_FALSE(D.Erasable);
  Track T = TrackInfo(0xFF);
  EXPECT_EQ(T.Number, 1u);
  EXPECT_TRUE(T.Blank);
  EXPECT_TRUE(T.NextValid);
  EXPECT_EQ(T.Next, 0u);
  EXPECT_EQ(T.Free, 100000u);

  // Packet written and flushed: the next writable address skips the 7 link blocks.
  SetWriteParameters(0, 3);
  ASSERT_GOOD(Write(0, 64));
  EXPECT_EQ(TrackInfo(1).Next, 64u);
  ASSERT_GOOD(Run(cdb::SyncCache()));
  T = TrackInfo(1);
  EXPECT_EQ(T.Next, 71u);
  EXPECT_EQ(T.LastRecorded, 70u);
  D = DiscInfo();
  EXPECT_EQ(D.Status, 1);
  EXPECT_EQ(D.LastSession, 1);

  // Session closed, not finalised: a new empty session opens after lead-out, lead-in, pregap.
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  D = DiscInfo();
  EXPECT_EQ(D.Status, 1);
  EXPECT_EQ(D.LastSession, 0);
  EXPECT_EQ(D.Sessions, 2);
  EXPECT_EQ(D.FirstInLast, 2);
  T = TrackInfo(1);
  EXPECT_EQ(T.Size, 71u);
  EXPECT_FALSE(T.NextValid);
  T = TrackInfo(2);
  EXPECT_EQ(T.Session, 2u);
  EXPECT_EQ(T.Start, 71u + 6750 + 4500 + 150);
  EXPECT_TRUE(T.NextValid);

  // Second session written and closed with finalisation: the disc is complete.
  ASSERT_GOOD(Write(T.Start, 32));
  SetWriteParameters(0, 0);
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  D = DiscInfo();
  EXPECT_EQ(D.Status, 2);
  EXPECT_EQ(D.LastSession, 3);
  EXPECT_EQ(D.Sessions, 2);
  EXPECT_FALSE(TrackInfo(2).NextValid);

  // The state survives an eject and a reload from its files.
  ASSERT_GOOD(Run(cdb::StartStop(false, true)));
  std::string Error;
  auto M = Medium::Load(Base(), &Error);
  ASSERT_TRUE(M) << Error;
  EXPECT_EQ(M->State().Disc, DiscStatus::Complete);
  EXPECT_EQ(M->State().Tracks.size(), 2u);
  Drive->InsertMedium(std::move(M));
  SettleReady();
  EXPECT_EQ(DiscInfo().Status, 2);
  Answer R = Read(T.Start, 32);
  ASSERT_GOOD(R);
  EXPECT_EQ(R.Data, Pattern(T.Start, 32));
}

TEST_F(WriteOnceTest, WritesAnywhereButTheNextWritableAddressAreRefused) {
  Load(kProfileCdR, 20000);
  ASSERT_GOOD(Write(0, 16));
  ASSERT_GOOD(Run(cdb::SyncCache()));  // next writable address is now 23
  struct Case {
    uint32_t Lba, Count;
    int Key, Asc, Ascq;
  } Cases[] = {
      {0, 16, 5, 0x21, 0x02},      // overwrite of recorded blocks
      {16, 1, 5, 0x21, 0x02},      // into the link blocks
      {30, 1, 5, 0x21, 0x02},      // past the next writable address
      {19999, 2, 5, 0x21, 0x00},   // past the capacity
      {0xFFFFFFF0, 1, 5, 0x21, 0x00},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Lba);
    Answer A = Write(C.Lba, C.Count);
    EXPECT_SENSE(A, C.Key, C.Asc, C.Ascq);
  }
  EXPECT_GOOD(Write(23, 1));
}

TEST_F(WriteOnceTest, UnrecordedAreasDoNotRead) {
  Load(kProfileCdR, 20000);
  ASSERT_GOOD(Write(0, 10));
  EXPECT_GOOD(Read(0, 10));
  EXPECT_SENSE(Read(10, 1), 5, 0x64, 0x00);
  EXPECT_SENSE(Read(19999, 2), 5, 0x21, 0x00);
}

TEST_F(WriteOnceTest, FormatAndBlankOfWriteOnceDiscsAreRefused) {
  for (uint16_t Profile : {kProfileCdR, kProfileDvdR, kProfileDvdPlusR}) {
    SCOPED_TRACE(Profile);
    Load(Profile, 50000);
    EXPECT_SENSE(Send(cdb::FormatUnit(), FormatList(0, 40000, 0, false)), 5, 0x30, 0x06);
    EXPECT_SENSE(Run(cdb::Blank(0, false)), 5, 0x30, 0x00);
  }
}

TEST_F(WriteOnceTest, DvdFlushPadsTheEccBlock) {
  Load(kProfileDvdR, 100000);
  ASSERT_GOOD(Write(0, 20));
  ASSERT_GOOD(Run(cdb::SyncCache()));
  EXPECT_EQ(TrackInfo(1).Next, 32u);
  EXPECT_SENSE(Write(20, 1), 5, 0x21, 0x02);
  EXPECT_GOOD(Write(32, 16));
}

TEST_F(WriteOnceTest, ReservedTrackTakesItsOwnWritesAndTheNextTrackFollows) {
  Load(kProfileDvdR, 100000);
  ASSERT_GOOD(Run(cdb::ReserveTrack(1000)));  // rounded up to whole ECC blocks
  Track First = TrackInfo(1);
  EXPECT_TRUE(First.Reserved);
  EXPECT_EQ(First.Size, 1008u);
  Track Second = TrackInfo(2);
  EXPECT_EQ(Second.Start, 1008u);
  EXPECT_TRUE(Second.NextValid);
  // Both tracks take writes at their own next writable address.
  EXPECT_GOOD(Write(1008, 16));
  EXPECT_GOOD(Write(0, 16));
  EXPECT_SENSE(Write(1000, 16), 5, 0x21, 0x02);  // past the reservation
  // A second reservation needs a blank invisible track.
  EXPECT_SENSE(Run(cdb::ReserveTrack(100)), 5, 0x2C, 0x00);
  ASSERT_GOOD(Run(cdb::CloseTrackSession(1, 1)));
  EXPECT_EQ(TrackInfo(1).LastRecorded, 1007u);  // padded to its reserved size
}

TEST_F(WriteOnceTest, ClosingAnEmptySessionIsASequenceError) {
  Load(kProfileCdR, 20000);
  EXPECT_SENSE(Run(cdb::CloseTrackSession(2)), 5, 0x2C, 0x00);
  EXPECT_SENSE(Run(cdb::CloseTrackSession(1, 1)), 5, 0x2C, 0x00);
}

TEST_F(WriteOnceTest, PlusRSessionCloseLeavesTheDiscAppendableUntilFinalised) {
  Load(kProfileDvdPlusR, 200000);
  ASSERT_GOOD(Write(0, 32));
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  EXPECT_EQ(DiscInfo().Status, 1);
  Track T = TrackInfo(2);
  ASSERT_GOOD(Write(T.Start, 32));
  ASSERT_GOOD(Run(cdb::CloseTrackSession(5)));
  EXPECT_EQ(DiscInfo().Status, 2);
  EXPECT_SENSE(Write(T.Start + 32, 16), 5, 0x21, 0x02);
}

TEST_F(WriteOnceTest, TocListsRecordedTracksAndTheLeadOut) {
  Load(kProfileCdR, 100000);
  EXPECT_SENSE(Run(cdb::Toc(0), 100), 5, 0x24, 0x00);  // nothing recorded yet
  ASSERT_GOOD(Write(0, 100));
  SetWriteParameters(0, 3);
  ASSERT_GOOD(Run(cdb::CloseTrackSession(2)));
  Answer A = Run(cdb::Toc(0), 100);
  ASSERT_GOOD(A);
  ASSERT_EQ(Be16(A.Data, 0), 18u);  // one track and the lead-out
  EXPECT_EQ(A.Data[2], 1);
  EXPECT_EQ(A.Data[3], 1);
  EXPECT_EQ(A.Data[4 + 2], 1);
  EXPECT_EQ(Be32(A.Data, 8), 0u);
  EXPECT_EQ(A.Data[12 + 2], 0xAA);
  EXPECT_EQ(Be32(A.Data, 16), 107u);  // 100 blocks and the link blocks of the flush

  Answer Full = Run(cdb::Toc(2), 200);
  ASSERT_GOOD(Full);
  // A0, A1, A2, track 1 and the B0 pointer to the next session's program area.
  EXPECT_EQ(Be16(Full.Data, 0), 2u + 5 * 11);
  EXPECT_EQ(Full.Data[4 + 4 * 11 + 3], 0xB0);
  EXPECT_EQ(Full.Data[4 + 4 * 11 + 1] >> 4, 5);

  Answer Atip = Run(cdb::Toc(4), 28);
  ASSERT_GOOD(Atip);
  EXPECT_EQ(Atip.Data[6] & 0x40, 0);  // CD-R, not CD-RW
  EXPECT_EQ(Atip.Data[8], 97);
}

TEST_F(WriteOnceTest, WriteProtectedDiscRefusesEveryWriteAndSaysSo) {
  std::string Error;
  auto M = Medium::CreateBlank(Base(), kProfileCdRw, 50000, &Error);
  ASSERT_TRUE(M);
  M->State().WriteProtected = true;
  Drive->InsertMedium(std::move(M));
  SettleReady();
  EXPECT_SENSE(Write(0, 1), 7, 0x27, 0x00);
  EXPECT_SENSE(Run(cdb::Blank(1, false)), 7, 0x27, 0x00);
  EXPECT_SENSE(Send(cdb::FormatUnit(), FormatList(0, 1024, 32, false)), 7, 0x27, 0x00);
  EXPECT_SENSE(Run(cdb::ReserveTrack(500)), 7, 0x27, 0x00);
  EXPECT_SENSE(Run(cdb::CloseTrackSession(2)), 7, 0x27, 0x00);
  // The mode header tells it, as direct-access devices do.
  Answer Header = Run(cdb::ModeSense10(0x2A), 8);
  ASSERT_GOOD(Header);
  EXPECT_EQ(Header.Data[3] & 0x80, 0x80);
  Drive->WithMedium([](Medium* Disc) { Disc->State().WriteProtected = false; });
  EXPECT_EQ(Run(cdb::ModeSense10(0x2A), 8).Data[3] & 0x80, 0);
}

}  // namespace
}  // namespace storage::test
