// The first older command set: its track information (0xE5), blocks left (0x02) and next
// writable address (0xE2) through a disc's life, recording and fixation as the engine does it,
// recovery after a reset, and its vendor sense codes.
#include "vendor_recorder_fixture.h"

namespace storage::test {
namespace {

// Expected as the next writable address where nothing more can be written: in a closed track and
// on a finalised disc.
constexpr uint32_t kNone = 0xFFFFFFFF;

class Class1Test : public VendorRecorderTest {
 protected:
  void SetUp() override {
    VendorRecorderTest::SetUp();
    MakeVendor(CommandSet::Class1);
  }
  // The field order must match the braced list in TrackOf and the expected rows in the tests. The
  // defaulted comparison then checks all fields at once.
  struct VendorTrack {
    uint32_t Number, Mode, Start, Length, Next, LastTrack, Sessions, Session, Flags;
    bool operator==(const VendorTrack&) const = default;
  };
  // Number 0xFF and number 0 both select the last track, as the first test checks. The resize pads
  // a short answer, so that a failed command shows up as wrong values and not as an access out of
  // bounds.
  VendorTrack TrackOf(uint8_t Number) {
    Answer A = Run(cdb::VendorE5(Number), 20);
    EXPECT_GOOD(A);
    EXPECT_EQ(20u, A.Transferred);
    A.Data.resize(20, 0);
    auto& D = A.Data;
    // The length field does not count its own two bytes: 20 - 2 = 18.
    EXPECT_EQ(18u, Be16(D, 0));
    return {D[2], D[3], Be32(D, 4), Be32(D, 8), Be32(D, 12), D[16], D[17], D[18], D[19]};
  }
  uint32_t BlocksLeft() {
    Answer A = Run(cdb::BlocksLeft(), 3);
    EXPECT_GOOD(A);
    A.Data.resize(3, 0);
    return A.Data[0] << 16 | A.Data[1] << 8 | A.Data[2];
  }
  uint32_t NextWritable() {
    Answer A = Run(cdb::VendorE2(1), 6);
    EXPECT_GOOD(A);
    A.Data.resize(6, 0);
    // The address starts at byte 1, not at byte 0.
    return Be32(A.Data, 1);
  }
  // The engine's write setup: 0xE3 at the session start, then page 0x21 bytes 15 and 16 := 1.
  void WriteSetup(uint32_t Address) {
    // An ASSERT that fails in here returns from WriteSetup only, and the calling test goes on to
    // its next line.
    ASSERT_GOOD(Run(cdb::VendorE3Address(false, 0, Address)));
    std::vector<uint8_t> Page = Sense6(0x21, 28);
    // Bytes 12 and 13 are the page code and page length behind the 4-byte header and 8-byte
    // descriptor, so the answer is 4 + 8 + 2 + 14 = 28 bytes.
    ASSERT_EQ(0x21, Page[12]);
    ASSERT_EQ(14, Page[13]);
    // Byte 15 is the write method and byte 16 the data mode.
    Page[15] = Page[16] = 1;
    ASSERT_GOOD(Select6(Page));
  }
};

// The steps build on each other, so each row describes the disc after all actions up to that
// point. The last track, the blocks left and the next writable address must agree in each state.
TEST_F(Class1Test, TrackInformationBlocksLeftAndNextWritableThroughTheDiscsLife) {
  Load(kProfileCdR, 20000);
  struct Step {
    const char* State;
    std::function<void()> Do;
    VendorTrack Last;
    uint32_t Left, Next;
  };
  // This comes to 11507, where track 2 starts once the first session is closed. Before that, the
  // same open track was reported at 257.
  const uint32_t Second = 107 + 11400;  // after lead-out, lead-in and pregap
  const Step Steps[] = {
      {"blank", [] {}, {1, 1, 0, 0, 0, 1, 1, 1, 0x01}, 20000, 0},
      {"written and flushed",
       [&] {
         // Flushing adds 7 link blocks, so 100 blocks written become a track of 107. Closing the
         // track then moves the next start by another 150, to 257.
         ASSERT_GOOD(Write(0, 100));
         ASSERT_GOOD(Run(cdb::SyncCache()));
       },
       {1, 1, 0, 107, 107, 1, 1, 1, 0x00}, 20000 - 107, 107},
      {"track closed",
       [&] { ASSERT_GOOD(Run(cdb::VendorE8())); },
       {2, 1, 257, 0, 257, 2, 1, 1, 0x01}, 20000 - 257, 257},
      {"session closed, disc appendable",
       [&] { ASSERT_GOOD(Run(cdb::VendorF2(0))); },
       {2, 1, Second, 0, Second, 2, 2, 2, 0x01}, 20000 - Second, Second},
      {"finalised",
       [&] {
         // There is no flush here. The track still ends up 50 + 7 = 57 blocks long, so the
         // fixation writes out the buffer itself.
         ASSERT_GOOD(Write(Second, 50));
         ASSERT_GOOD(Run(cdb::VendorF2(1)));
       },
       {2, 1, Second, 57, kNone, 2, 2, 2, 0x06}, 0, kNone},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.State);
    S.Do();
    EXPECT_EQ(S.Last, TrackOf(0xFF));
    EXPECT_EQ(S.Last, TrackOf(0));
    EXPECT_EQ(S.Left, BlocksLeft());
    EXPECT_EQ(S.Next, NextWritable());
  }
  // The first track as the session close left it.
  EXPECT_EQ((VendorTrack{1, 1, 0, 107, kNone, 2, 2, 1, 0x06}), TrackOf(1));
  // The disc ends with two tracks, so asking for a third is an invalid field.
  EXPECT_SENSE(Run(cdb::VendorE5(3), 20), 0x5, 0x24, 0x00);
}

// The same recording, 100 blocks and then 50 in a second session, is compared with the reference
// text as a whole. A difference in any detail of that text fails the test, not just one in the
// user data.
TEST_F(Class1Test, DiscRecordedAndClosedAsTheEngineDoesItIsTheDiscAnMmcDriveLeaves) {
  for (uint16_t Profile : {kProfileCdR, kProfileCdRw}) {
    SCOPED_TRACE(Profile);
    const std::string Reference = MmcReference(Profile, 30000, 100, 50);
    // Needed in each pass, because the previous one ended with the disc moved to the MMC drive.
    MakeVendor(CommandSet::Class1);
    Load(Profile, 30000);
    WriteSetup(0);
    ASSERT_GOOD(Write(0, 100));
    ASSERT_GOOD(Run(cdb::SyncCache()));
    EXPECT_EQ(107u, NextWritable());
    ASSERT_GOOD(Run(cdb::VendorE8()));
    ASSERT_GOOD(Run(cdb::VendorF2(0)));
    // The start of the second session is asked of the drive, as the write setup must name the next
    // writable address exactly.
    const uint32_t Second = TrackOf(0xFF).Start;
    WriteSetup(Second);
    ASSERT_GOOD(Write(Second, 50));
    ASSERT_GOOD(Run(cdb::SyncCache()));
    ASSERT_GOOD(Run(cdb::VendorE8()));
    ASSERT_GOOD(Run(cdb::VendorF2(1)));
    // Compared before the disc changes drives, so the text shows what the vendor command set alone
    // left behind.
    EXPECT_EQ(Reference, StateText());

    MoveDiscToMmcDrive();
    Disc D = DiscInfo();
    EXPECT_EQ(2, D.Status) << "finalised";
    EXPECT_EQ(2, D.Sessions);
    ExpectPattern(0, 100);
    ExpectPattern(Second, 50);
  }
}

TEST_F(Class1Test, WriteSetupNamesTheNextWritableAddressAndChoosesATestWrite) {
  Load(kProfileCdR, 20000);
  // On a blank disc the next writable address is 0, so 16 is refused. The line below has the right
  // address but a block size of 512, which is refused as an invalid field.
  EXPECT_SENSE(Run(cdb::VendorE3Address(false, 0, 16)), 0x5, 0x21, 0x02);
  EXPECT_SENSE(Run(cdb::VendorE3Address(false, 512, 0)), 0x5, 0x24, 0x00);
  // A test write moves the laser over the disc without recording.
  ASSERT_GOOD(Run(cdb::VendorE3Address(true, 2048, 0)));
  // The test write leaves the track length at 0 and the next writable address in place, which is
  // why the real write can start at 0 again.
  ASSERT_GOOD(Write(0, 20));
  EXPECT_EQ(0u, TrackOf(1).Length);
  ASSERT_GOOD(Run(cdb::VendorE3Address(false, 2048, 0)));
  ASSERT_GOOD(Write(0, 20));
  // The length is exactly 20 because nothing has been flushed yet, so no link blocks have been
  // added.
  EXPECT_EQ(20u, TrackOf(1).Length);

  // Page 0x21 chooses the method and the data mode of the next track; bad values change nothing.
  std::vector<uint8_t> Page = Sense6(0x21, 28);
  EXPECT_EQ((std::vector<uint8_t>{1, 1}), std::vector<uint8_t>(Page.begin() + 15, Page.begin() + 17));
  // Each pair puts one value out of range into byte 14, 15 or 16 of an otherwise valid page. The
  // page read back afterwards must equal the first one, so a refused select takes over nothing.
  for (auto [At, Value] : {std::pair<int, uint8_t>{14, 0}, {15, 3}, {16, 0}, {16, 3}}) {
    std::vector<uint8_t> Bad = Page;
    Bad[At] = Value;
    EXPECT_SENSE(Select6(Bad), 0x5, 0x26, 0x00);
  }
  EXPECT_EQ(Page, Sense6(0x21, 28));
  Page[16] = 2;
  ASSERT_GOOD(Select6(Page));
  // The data mode belongs to a track when it is opened. Closing the current track opens the next
  // one, which picks up Mode 2.
  ASSERT_GOOD(Run(cdb::VendorE8()));
  EXPECT_EQ(2u, TrackOf(0xFF).Mode) << "the next track is Mode 2";
}

// The disc holds 1000 blocks and the first 10 are written, so the next writable address is 10. The
// second case starts there and needs 10 + 991 = 1001 blocks, one too many. An address beyond the
// disc is reported as out of range, not as a wrong next address.
TEST_F(Class1Test, VendorSenseWhereTheDiscCallsForIt) {
  Load(kProfileCdR, 1000);
  ASSERT_GOOD(Write(0, 10));
  const struct {
    const char* What;
    std::vector<uint8_t> Cdb;
    uint32_t In, OutBlocks;
    Sense Expected;
  } Cases[] = {
      {"write past the next writable address", cdb::Write10(20, 1), 0, 1, {0xB, 0xAD, 0x00}},
      {"write past the end of the disc", cdb::Write10(10, 991), 0, 991, {0xD, 0xAA, 0x00}},
      {"write beyond the disc", cdb::Write10(5000, 1), 0, 1, {0x5, 0x21, 0x00}},
      {"read of a block not recorded", cdb::Read10(10, 1), kBlockSize, 0, {0x8, 0x00, 0x00}},
      {"table of contents before a session closed", cdb::Toc(0, 1), 12, 0, {0x8, 0x00, 0x00}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // A case with OutBlocks sends that many zeroed blocks, and the others read into a buffer of In
    // bytes.
    Answer A = C.OutBlocks ? Send(C.Cdb, std::vector<uint8_t>(C.OutBlocks * kBlockSize))
                           : Run(C.Cdb, C.In);
    EXPECT_SENSE_IS(A, C.Expected);
  }
  EXPECT_EQ(10u, TrackOf(1).Length) << "nothing of the refused writes landed";

  // Nothing to fixate on a blank disc, nothing to close on a finalised one.
  Load(kProfileCdR, 1000, "second");
  EXPECT_SENSE(Run(cdb::VendorF2(0)), 0x5, 0x2C, 0x00);
  ASSERT_GOOD(Write(0, 10));
  ASSERT_GOOD(Run(cdb::VendorF2(1)));
  EXPECT_SENSE(Run(cdb::VendorE8()), 0x5, 0x2C, 0x00);
  EXPECT_SENSE(Run(cdb::VendorF2(1)), 0x5, 0x2C, 0x00);
  // The disc is already finalised, yet the answer is the invalid field and not 0x2C, so the
  // argument is checked before the state of the disc.
  EXPECT_SENSE(Run(cdb::VendorF2(2)), 0x5, 0x24, 0x00);
}

// The write is not followed by a flush, so its 10 blocks are still in the buffer when the reset
// comes.
TEST_F(Class1Test, AResetWithDataInTheBufferWaitsForRecovery) {
  Load(kProfileCdR, 20000);
  ASSERT_GOOD(Write(0, 10));
  Drive->Reset();
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 0x6, 0x29, 0x00);
  // The reset itself is reported once. After that, commands that need the disc keep failing with
  // 0xD0 until VendorEC has run.
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 0x2, 0xD0, 0x00);
  EXPECT_SENSE(Run(cdb::Read10(0, 1), kBlockSize), 0x2, 0xD0, 0x00);
  Answer S = Run(cdb::RequestSense(), 18);
  ASSERT_GOOD(S);
  EXPECT_EQ(0xD0, S.Data[12]);
  EXPECT_GOOD(Run(cdb::ModeSense6(0x21, 28), 28)) << "the drive itself answers";
  ASSERT_GOOD(Run(cdb::VendorEC(false)));
  ASSERT_GOOD(Run(cdb::TestUnitReady()));
  // The 10 buffered blocks and 7 link blocks put the next writable address at 17.
  EXPECT_EQ(17u, NextWritable()) << "the buffer went to the disc with its link blocks";

  // A reset with an empty buffer leaves nothing to recover.
  Drive->Reset();
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 0x6, 0x29, 0x00);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
}

TEST_F(Class1Test, SpeedQueryAndWriteCacheSwitch) {
  // The answer is ignored on purpose: the command only takes the attention, which would otherwise
  // fail the speed query below.
  Run(cdb::TestUnitReady());  // the power-on attention
  Answer NoDisc = Run(cdb::VendorE3Speeds(), 44);
  ASSERT_GOOD(NoDisc);
  // The buffer has room for 44 bytes, so a transfer of 42 shows that the length in the CDB sets
  // the limit.
  EXPECT_EQ(42u, NoDisc.Transferred) << "as much as the CDB asks";
  Load(kProfileCdR, 20000);
  std::vector<uint8_t> Page = Sense6(0x21, 28);
  Page[14] = 2;  // write at 2x
  ASSERT_GOOD(Select6(Page));
  Answer A = Run(cdb::VendorE3Speeds(), 44);
  ASSERT_GOOD(A);
  // The write speed of 2x appears as 2 * 176 = 352 kilobytes per second, with the top bit set
  // beside it.
  EXPECT_EQ(0x8000u | 352, Be16(A.Data, 14));
  EXPECT_EQ(0x8000u, Be16(A.Data, 6) & 0x8000);
  EXPECT_EQ(2, A.Data[25]);
  std::vector<uint8_t> Bad = cdb::VendorE3Speeds();
  Bad[10] = 1;
  EXPECT_SENSE(Run(Bad, 44), 0x5, 0x24, 0x00);

  // Off comes before on, so both directions of the switch are seen in the mode page and the cache
  // ends up enabled.
  for (bool On : {false, true}) {
    ASSERT_GOOD(Run(cdb::VendorE3Flag(On)));
    EXPECT_EQ(On ? 0x04 : 0x00, Sense6(0x08, 24)[14] & 0x04) << "write cache in page 8";
  }
  // NextWritable sends 1 in this place, and 2 is refused as an invalid field.
  EXPECT_SENSE(Run(cdb::VendorE2(2), 6), 0x5, 0x24, 0x00);
}

}  // namespace
}  // namespace storage::test
