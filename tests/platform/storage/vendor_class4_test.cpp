// The fourth older command set: the lead-out in the block descriptor, the link position (0xE6)
// and the table of contents through a disc's life, its formatting step with a TDI block in the
// pregap, recording and fixation as the engine does it, track definitions and session lists
// checked against the disc, and its vendor sense codes.
#include "vendor_recorder_fixture.h"

namespace storage::test {
namespace {

// Block -150, the start of the pregap, passed as the unsigned 32-bit value 0xFFFFFF6A because
// block addresses travel as unsigned four-byte fields.
constexpr uint32_t kFrom = uint32_t(-150);
constexpr uint32_t kEngineCapacity = 337500;  // what the engine takes for a blank disc

class Class4Test : public VendorRecorderTest {
 protected:
  void SetUp() override {
    VendorRecorderTest::SetUp();
    MakeVendor(CommandSet::Class4);
  }
  // A 12-byte answer for page 0 is the 4-byte header and the 8-byte block descriptor. Byte 4 is
  // the density, and bytes 5 to 7 are the block count, which this set uses for the lead-out.
  uint32_t LeadOut() {
    std::vector<uint8_t> D = Sense6(0x00, 12);
    return uint32_t(D[5]) << 16 | D[6] << 8 | D[7];
  }
  // Asks for the link position between two addresses. Once something is recorded, it lies 5 blocks
  // before the next writable address, so callers add 5; an unwritten area gives its own start, and
  // 0 also stands for nothing to append in the range.
  uint32_t Link(uint32_t From, uint32_t To) {
    Answer A = Run(cdb::VendorE6(From, To), 4);
    EXPECT_GOOD(A);
    // The check above does not end the helper, so a refused command could leave fewer than four
    // bytes for Be32 to read.
    A.Data.resize(4, 0);
    return Be32(A.Data, 0);
  }
  // READ TOC format 0 of one track: its start, or the sense of the refusal.
  Answer Toc(uint8_t Track) { return Run(cdb::Toc(0, Track), 12); }
  // The engine's write setup: page 0x22 with byte 16 cleared and the density code 1.
  void WriteSetup() {
    // 21 bytes hold the 12 bytes of header and descriptor, the page's two-byte head and its 7
    // bytes. Byte 16 of the list is therefore byte 4 of the page, while byte 4 of the list is the
    // descriptor's density.
    std::vector<uint8_t> Page = Sense6(0x22, 21);
    // A fatal check here leaves only this helper; the calling test goes on.
    ASSERT_EQ(0x22, Page[12]);
    ASSERT_EQ(7, Page[13]);
    Page[16] = 0;
    Page[4] = 1;
    ASSERT_GOOD(Select6(Page));
  }
  // The engine's close: buffer out, the session's layout, fixation.
  void CloseSession(uint8_t Session, uint8_t Track, uint32_t Start, bool Final) {
    // The order matters: writing the buffer out adds the link blocks, and only then does the link
    // position describe the finished track. After 100 blocks from 0 the link is 102, Next is 107,
    // and the layout is sent with 102 again.
    ASSERT_GOOD(Run(cdb::VendorE4()));
    uint32_t Next = Link(Start, kEngineCapacity + 7) + 5;
    ASSERT_GOOD(Send(cdb::VendorC2(23), SessionLayout(Session, Track, Start, Next - 5)));
    ASSERT_GOOD(Run(cdb::VendorF0(Final ? 1 : 0)));
  }
};

TEST_F(Class4Test, LeadOutLinkPositionAndTableOfContentsThroughTheDiscsLife) {
  Load(kProfileCdR, 30000);
  // 100 blocks and 7 link blocks end at 107; the second session's data starts 11400 blocks later,
  // at 11507.
  const uint32_t Second = 107 + 11400;
  const struct {
    const char* State;
    std::function<void()> Do;
    uint32_t LeadOut, LinkFromPregap, LinkFromZero;
    uint32_t TocLeadOut;  // of the last closed session; 0: no table of contents yet
    int DiscStatus;
  } Steps[] = {
      {"blank", [] {}, 0, kFrom, 0, 0, 0},
      {"written and flushed",
       [&] {
         ASSERT_GOOD(Write(0, 100));
         ASSERT_GOOD(Run(cdb::SyncCache()));
       },
       107, 102, 102, 0, 1},
      {"session closed", [&] { ASSERT_GOOD(Run(cdb::VendorF0(0))); }, 107, 0, Second - 5, 107, 1},
      {"written in the second session",
       [&] {
         ASSERT_GOOD(Write(Second, 50));
         // Writes no data, but ends the run as a cache flush does: 50 blocks become 57 with the
         // link blocks.
         ASSERT_GOOD(Send(cdb::Write10(Second + 50, 0), {}));  // the zero-length flush
       },
       Second + 57, Second + 52, Second + 52, 107, 1},
      {"finalised", [&] { ASSERT_GOOD(Run(cdb::VendorF0(1))); }, Second + 57, 0, 0, Second + 57,
       2},
  };
  // The steps share one disc, and each row expects the state left by the rows before it, so they
  // cannot be reordered or run alone.
  for (const auto& S : Steps) {
    SCOPED_TRACE(S.State);
    S.Do();
    EXPECT_EQ(S.LeadOut, LeadOut());
    // The upper bound follows the lead-out, so after the first session closes the range ends at
    // 114 and holds no link position: the answer is 0. The wide range of the next check reaches
    // 11502, which is 5 before the second session.
    EXPECT_EQ(S.LinkFromPregap, Link(kFrom, S.LeadOut + 7));
    EXPECT_EQ(S.LinkFromZero, Link(0, kEngineCapacity + 7));
    Answer L = Toc(0xAA);
    if (S.TocLeadOut) {
      ASSERT_GOOD(L);
      // The table of contents knows only closed sessions. While the second session is being
      // written it still gives 107, although the block descriptor has already moved to the new
      // end.
      EXPECT_EQ(S.TocLeadOut, Be32(L.Data, 8));
      EXPECT_EQ(0u, Be32(Toc(1).Data, 8));
    } else {
      EXPECT_SENSE(L, 0x8, 0xB5, 0x00);
    }
    EXPECT_EQ(S.DiscStatus, DiscInfo().Status);
  }
}

TEST_F(Class4Test, FormattingStepWithATdiBlockFormatsACdRwAsFormatUnitDoes) {
  // The MMC drive's format of the same disc.
  MakeDrive(RecorderModel::AllMedia(IdentityOf(CommandSet::Mmc)));
  Load(kProfileCdRw, 30000, "reference");
  // A packet of 32 blocks takes 39 on the disc with its 7 link blocks. The division comes first to
  // count whole packets: 30000 / 39 is 769, which gives 24608 usable blocks.
  ASSERT_GOOD(Format(EngineFormatUnit(1, false, 30000 / 39 * 32, 32)));
  const std::string Reference = StateText();

  // Both kinds of disc take the same commands, but only the CD-RW ends up formatted; the CD-R
  // leaves the loop early with just its pregap written.
  for (uint16_t Profile : {kProfileCdRw, kProfileCdR}) {
    SCOPED_TRACE(Profile);
    MakeVendor(CommandSet::Class4);
    Load(Profile, 30000);
    ASSERT_EQ(kFrom, Link(kFrom, 7)) << "the pregap is not written";
    ASSERT_GOOD(Run(cdb::VendorB3(kFrom, 150)));
    ASSERT_GOOD(Send(cdb::VendorC2(4), {1, 0x71, 1, 1}));
    ASSERT_GOOD(Run(cdb::VendorB3(0, kEngineCapacity + 8)));
    ASSERT_GOOD(Run(cdb::VendorEC(true)));
    WriteSetup();
    std::vector<uint8_t> Block(kBlockSize, 0);
    const uint8_t Tdi[13] = {'T', 'D', 'I', 1, 'P', 1, 0, 0, 32, 0x90, 0xFF, 0xFF, 0xFF};
    std::copy(Tdi, Tdi + sizeof Tdi, Block.begin());
    // Writes 138 single blocks. The last one ends at -7, and the 7 link blocks added by the flush
    // then fill the pregap exactly up to 0.
    for (int32_t At = -145; At <= -8; ++At) {
      ASSERT_GOOD(Send(cdb::Write10(uint32_t(At), 1), Block)) << At;
      // The link position follows each block: after the one at -145 the next address is -144 and
      // the link is -149.
      EXPECT_EQ(uint32_t(At + 1 - 5), Link(kFrom, 7));
      // Only the first block carries the TDI bytes; the others are written as zeros.
      std::fill(Block.begin(), Block.end(), 0);
    }
    ASSERT_GOOD(Run(cdb::SyncCache()));
    if (Profile == kProfileCdR) {
      // A write-once disc keeps its pregap: the first data block follows it at 0.
      EXPECT_EQ(uint32_t(-5), Link(kFrom, 7));
      ASSERT_GOOD(Write(0, 10));
      continue;
    }
    EXPECT_EQ(Reference, StateText());
    EXPECT_EQ(0u, Link(kFrom, kEngineCapacity + 7)) << "formatted: nothing left to append";
    // Fixed packets anywhere in the formatted area, read back by an MMC drive.
    ASSERT_GOOD(Write(320, 32));
    // 352 is a packet boundary (11 times 32), so it is the length of 20 blocks that gets this
    // write refused.
    EXPECT_SENSE(Write(352, 20), 0x5, 0x21, 0x02);
    MoveDiscToMmcDrive();
    ExpectPattern(320, 32);
  }
}

TEST_F(Class4Test, DiscRecordedAndClosedAsTheEngineDoesItIsTheDiscAnMmcDriveLeaves) {
  for (uint16_t Profile : {kProfileCdR, kProfileCdRw}) {
    SCOPED_TRACE(Profile);
    const std::string Reference = MmcReference(Profile, 30000, 100, 50);
    MakeVendor(CommandSet::Class4);
    Load(Profile, 30000);
    // Open: page 0x21 read and written back; the layout probe.
    ASSERT_GOOD(Select6(Sense6(0x21, 15)));
    EXPECT_EQ(0u, LeadOut());
    EXPECT_SENSE(Toc(0xAA), 0x8, 0xB5, 0x00);
    // A blank disc's reservation, then the write setup.
    ASSERT_GOOD(Run(cdb::VendorEC(true)));
    // The reservation is far larger than the 30000 blocks of the disc and is still taken, since
    // the engine sends its fixed capacity for a blank disc.
    ASSERT_GOOD(Run(cdb::VendorB3(0, kEngineCapacity + 7)));
    ASSERT_GOOD(Send(cdb::VendorC2(4), {1, 0x71, 1, 0}));
    WriteSetup();
    std::vector<uint8_t> Write100 = cdb::Write10(0, 100);
    Write100[9] = 0x80;  // the vendor bit of the drive's quirk
    ASSERT_GOOD(Send(Write100, Pattern(0, 100)));
    ASSERT_GOOD(Run(cdb::SyncCache()));
    EXPECT_EQ(107u, Link(0, kEngineCapacity + 7) + 5);
    CloseSession(0, 1, 0, false);

    // With the first session closed, the same query skips to the second one: 11502 + 5 is 11507.
    const uint32_t Second = Link(0, kEngineCapacity + 7) + 5;
    WriteSetup();
    ASSERT_GOOD(Write(Second, 50));
    ASSERT_GOOD(Send(cdb::Write10(Second + 50, 0), {}));
    CloseSession(2, 2, Second, true);
    EXPECT_EQ(Reference, StateText());

    MoveDiscToMmcDrive();
    ExpectPattern(0, 100);
    ExpectPattern(Second, 50);
  }
}

TEST_F(Class4Test, TrackDefinitionsAndSessionListsAreCheckedAgainstTheDisc) {
  Load(kProfileCdR, 30000);
  const Sense Sequence{0x5, 0x94, 0x00}, Field{0x5, 0x24, 0x00}, List{0x5, 0x26, 0x00};
  EXPECT_SENSE_IS(Run(cdb::VendorB3(5, 100)), Sequence) << "no track starts there";
  EXPECT_SENSE_IS(Run(cdb::VendorB3(kFrom, 100)), Sequence) << "the pregap is 150 blocks";
  EXPECT_SENSE_IS(Run(cdb::VendorB3(0, 0)), Field);
  EXPECT_SENSE_IS(Run(cdb::VendorF0(0)), Sequence) << "nothing to fixate";
  EXPECT_SENSE_IS(Send(cdb::VendorC2(23), SessionLayout(1, 1, 0, 10)), List) << "nothing recorded";
  // This definition limits the track to 50 blocks. With 40 written, 20 more would reach 60 and are
  // refused, yet the 10 that fit are still taken at 40, so the refusal does not move the write
  // position.
  ASSERT_GOOD(Run(cdb::VendorB3(0, 50)));
  ASSERT_GOOD(Write(0, 40));
  EXPECT_SENSE(Write(40, 20), 0xD, 0xBA, 0x00);
  ASSERT_GOOD(Write(40, 10));
  EXPECT_SENSE_IS(Run(cdb::VendorB3(kFrom, 150)), Sequence) << "the disc holds data";

  const struct {
    const char* What;
    std::vector<uint8_t> Data;
  } BadLists[] = {
      {"parameter code", {1, 0x72, 0, 1}},
      {"flag", {1, 0x71, 2, 1}},
      {"entries", {2, 0x71, 0, 1}},
      {"track not from the session start", SessionLayout(1, 1, 10, 40)},
      {"track past what is recorded", SessionLayout(1, 1, 0, 51)},
      {"session beyond the disc's", SessionLayout(3, 1, 0, 45)},
      {"lead-out point", [] { auto L = SessionLayout(1, 1, 0, 45); L[16] = 0xA2; return L; }()},
      {"no BCD", [] { auto L = SessionLayout(1, 1, 0, 45); L[11] = 0x0A; return L; }()},
  };
  // The disc holds 50 recorded blocks here, so an end of 51 is too far while 45 is taken below.
  for (const auto& C : BadLists) {
    SCOPED_TRACE(C.What);
    // The CDB gives the true size of each list, so the refusal comes from its contents and not
    // from a length mismatch.
    EXPECT_SENSE_IS(Send(cdb::VendorC2(uint16_t(C.Data.size())), C.Data), List);
  }
  EXPECT_SENSE(Send(cdb::VendorC2(5), std::vector<uint8_t>(5)), 0x5, 0x1A, 0x00);
  ASSERT_GOOD(Send(cdb::VendorC2(23), SessionLayout(1, 1, 0, 45)));
  EXPECT_SENSE_IS(Run(cdb::VendorE6(10, 5), 4), Field);

  ASSERT_GOOD(Run(cdb::VendorF0(1)));
  EXPECT_SENSE_IS(Run(cdb::VendorB3(0, 50)), Sequence);
  // The same kind of list is taken before fixation; on a finalised disc the sequence error is
  // given instead.
  EXPECT_SENSE_IS(Send(cdb::VendorC2(4), {1, 0x71, 0, 1}), Sequence);
  EXPECT_SENSE_IS(Run(cdb::VendorF0(1)), Sequence);
}

TEST_F(Class4Test, VendorSenseOfWritesAndReadsTheDiscDoesNotTake) {
  Load(kProfileCdR, 1000);
  const std::vector<uint8_t> One(kBlockSize);
  EXPECT_SENSE(Send(cdb::Write10(uint32_t(-140), 1), One), 0x5, 0xB6, 0x00)
      << "the pregap is written from its start";
  // -145 is where a pregap write may start, so only the length is wrong: 200 blocks would run to
  // 55, across the border at 0.
  EXPECT_SENSE(Send(cdb::Write10(uint32_t(-145), 200), std::vector<uint8_t>(200 * kBlockSize)),
               0xD, 0xBA, 0x00)
      << "the pregap ends at 0";
  ASSERT_GOOD(Write(0, 10));
  EXPECT_SENSE(Send(cdb::Write10(uint32_t(-145), 1), One), 0x5, 0xB6, 0x00) << "too late";
  EXPECT_SENSE(Send(cdb::Write10(20, 1), One), 0x5, 0xB6, 0x00);
  // The address is the next writable one, but 10 + 991 is 1001, one block more than the disc has.
  EXPECT_SENSE(Send(cdb::Write10(10, 991), std::vector<uint8_t>(991 * kBlockSize)), 0xD, 0xAA,
               0x00);
  EXPECT_SENSE(Run(cdb::Read10(10, 1), kBlockSize), 0x8, 0xB5, 0x00);
  // The track still ends at 10, so none of the refused writes left anything behind.
  Drive->WithMedium([](Medium* M) { EXPECT_EQ(10u, M->State().Tracks[0].Next); });
}

TEST_F(Class4Test, BlankWithTypeSevenErasesTheWholeDisc) {
  Load(kProfileCdRw, 30000);
  ASSERT_GOOD(Write(0, 100));
  ASSERT_GOOD(Run(cdb::VendorF0(0)));
  EXPECT_SENSE(Run(cdb::Blank(2, false)), 0x5, 0x24, 0x00) << "no track blanking";
  ASSERT_GOOD(Run({0xA1, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The pregap start comes back only when nothing is recorded, so this shows that the closed
  // session is gone as well as its data.
  EXPECT_EQ(kFrom, Link(kFrom, 7)) << "blank, its pregap unwritten";
  EXPECT_EQ(0, DiscInfo().Status);
  Load(kProfileCdR, 30000, "write-once");
  EXPECT_SENSE(Run({0xA1, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0x5, 0x30, 0x00);
}

}  // namespace
}  // namespace storage::test
