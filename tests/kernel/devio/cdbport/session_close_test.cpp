// QCLOSESESSION through the engine's queue on the emulated recorders: each write-once profile
// closes a session and leaves the disc open for another, then closes the disc for good; a
// session too short to close says how much is missing; the older command-set classes close
// with their own commands.
#include <algorithm>

#include "cdb_test_fixture.h"
#include "medium_client.h"
#include "vendor_client.h"

namespace {

constexpr ULONG kSessionBlocks = 320;  // more than any medium's shortest session, in whole packets
constexpr ULONG kLeaveOpen = 1, kCloseDisc = 0;

class SessionClose : public MediumClient {};

TEST_F(SessionClose, EachWriteOnceProfileClosesItsSessionThenTheDisc) {
  using namespace storage;
  const struct {
    uint16_t Profile;
    bool Closes;  // BD-R and HD DVD-R stay open for appending: the drive closes them itself
  } rows[] = {
      {kProfileCdR, true},       {kProfileDvdR, true},    {kProfileDvdRDl, true}, {kProfileDvdPlusR, true},
      {kProfileDvdPlusRDl, true}, {kProfileBdRSrm, false}, {kProfileHdDvdR, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "profile 0x" << std::hex << row.Profile);
    Insert(row.Profile);
    WriteBlocks(0, kSessionBlocks);
    ASSERT_EQ(Q_SUCCESS, Open());
    Log.Take();
    ASSERT_EQ(Q_SUCCESS, Run(QCLOSESESSION, kLeaveOpen));
    const std::vector<uint8_t> sent = Opcodes();
    const bool closed = std::count(sent.begin(), sent.end(), 0x5B) > 0;
    EXPECT_EQ(row.Closes, closed);
    if (!row.Closes) continue;
    // The layout was probed again: the next session starts after the first.
    EXPECT_EQ(1u, Media().DiscState);
    EXPECT_EQ(1u, Media().Sessions);
    const ULONG next = Media().NextWritable;
    EXPECT_GT(next, kSessionBlocks);

    WriteBlocks(next, kSessionBlocks);
    ASSERT_EQ(Q_SUCCESS, Open());
    const ULONG appendAt = Media().NextWritable;
    ASSERT_EQ(Q_SUCCESS, Run(QCLOSESESSION, kCloseDisc));
    // The end of what was written: a CD's append point lay past the link blocks of the last
    // write, a DVD's lies where the data ends.
    EXPECT_EQ(row.Profile == kProfileCdR ? appendAt - 7 : appendAt, Media().NextWritable);
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    const USHORT status = info.StatusBits;
    EXPECT_EQ(2u, Media().DiscState) << "closed for good";
    EXPECT_EQ(2, info.Sessions);
    EXPECT_EQ(0, status & MI_WRITEABLE);
  }
}

TEST_F(SessionClose, ASessionTooShortToCloseSaysHowMuchIsMissing) {
  const struct {
    uint16_t Profile;
    ULONG Written;
    ULONG Shortest;
  } rows[] = {{storage::kProfileCdR, 100, 307}, {storage::kProfileDvdR, 160, 300}};
  for (const auto& row : rows) {
    Insert(row.Profile);
    WriteBlocks(0, (uint16_t)row.Written);
    ASSERT_EQ(Q_SUCCESS, Open());
    // A CD's next writable address lies past the run-out and link blocks of the last write.
    const ULONG next = Media().NextWritable;
    ASSERT_GE(next, row.Written);
    Log.Take();
    IOREQ req;
    EXPECT_EQ(0x2960, Run(QCLOSESESSION, kCloseDisc, &req));
    EXPECT_EQ(row.Shortest - next, req.Remaining);
    EXPECT_TRUE(Opcodes().empty()) << "nothing sent";
  }
}

// A medium written in place: a DVD whose background format still runs gets it closed; media the
// engine does not write in packets have nothing to close.
TEST_F(SessionClose, AnOpticalMediumEndsItsBackgroundFormat) {
  Insert(storage::kProfileDvdPlusRw);
  ASSERT_EQ(Q_SUCCESS, Open());
  ASSERT_EQ(Q_SUCCESS, Run(QFORMAT, 0));
  Media().DiscState = 1;
  Log.Take();
  ASSERT_EQ(Q_SUCCESS, Run(QCLOSESESSION, 1));
  std::vector<uint8_t> functions;
  for (const auto& e : Log.Take())
    if (e.Cdb[0] == scsiop::kCloseTrackSession) functions.push_back(e.Cdb[2] & 7);
  EXPECT_EQ(std::vector<uint8_t>{2}, functions);
  EXPECT_FALSE(Media().WriteOpen);

  Media().Flags &= ~CDB_MEDIA_DVD;
  EXPECT_EQ(0x295A, Run(QCLOSESESSION, 1));
}

// A drive that knows only the plain session close finalises through the write parameters page.
TEST_F(SessionClose, ADriveRefusingTheFinalisingCloseGetsThePlainOne) {
  Insert(storage::kProfileDvdPlusR);
  WriteBlocks(0, kSessionBlocks);
  ASSERT_EQ(Q_SUCCESS, Open());
  Log.Take();
  Log.Answer = [](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
    if (Cmd.Cdb[0] != scsiop::kCloseTrackSession || (Cmd.Cdb[2] & 7) != 6) return false;
    *R = cdb_test::Sense(5, 0x24);
    return true;
  };
  EXPECT_EQ(Q_SUCCESS, Run(QCLOSESESSION, kCloseDisc));
  Log.Answer = nullptr;
  std::vector<uint8_t> functions;
  for (const auto& e : Log.Take())
    if (e.Cdb[0] == scsiop::kCloseTrackSession) functions.push_back(e.Cdb[2] & 7);
  ASSERT_GE(functions.size(), 2u);
  EXPECT_EQ((std::vector<uint8_t>{6, 2}), std::vector<uint8_t>(functions.end() - 2, functions.end()));
}

}  // namespace

namespace {

// Recorders of the older command-set classes close with their vendor commands. Their answers
// are given in the drive's place: what is checked is what the engine sends.
class VendorSessionClose : public VendorClient {
 protected:
  void Start(const storage::DeviceIdentity& Id) {
    VendorClient::Start(Id);
    // The closing commands are answered here; the layout is read again from the drive's disc.
    Log.Answer = [](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
      if (!IsClosing(Cmd.Cdb[0])) return false;
      R->Transferred = Cmd.DataLength;
      return true;
    };
    CdbMediaState& m = C->Engine()->Context.Media;
    m.LastSessionStart = 0;
    m.NextWritable = 1000;
    m.Sessions = 1;
    Log.Take();
  }
  static bool IsClosing(uint8_t Opcode) {
    for (uint8_t op : {0xE8, 0xF2, 0xE9, 0xF1, 0xEC, 0xE4, 0xC2, 0xF0})
      if (Opcode == op) return true;
    return false;
  }
  void Expect(UCHAR Class, size_t ChoiceAt, const std::vector<std::pair<uint8_t, uint8_t>>& Final,
              const std::vector<std::pair<uint8_t, uint8_t>>& LeaveOpen);
};

using Sent = std::vector<std::pair<uint8_t, uint8_t>>;  // opcode and the byte that carries the choice

// Closes the disc, then (on the same drive) a session only; the vendor commands each sent.
void VendorSessionClose::Expect(UCHAR Class, size_t ChoiceAt, const Sent& Final, const Sent& LeaveOpen) {
  ASSERT_EQ(Class, C->Engine()->Context.Command.RecorderClass);
  for (ULONG block : {kCloseDisc, kLeaveOpen}) {
    SCOPED_TRACE(block == kCloseDisc ? "disc" : "session");
    CdbMediaState& m = C->Engine()->Context.Media;
    m.NextWritable = 1000;
    IOREQ close = Request(QCLOSESESSION);
    close.Block = block;
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, close));
    Sent sent;
    for (const auto& e : Log.Take()) {
      if (!IsClosing(e.Cdb[0])) continue;
      const bool plain = e.Cdb[0] == scsiop::kCloseOpenTrack || e.Cdb[0] == scsiop::kWriteOutBuffer || e.Cdb[0] == scsiop::kSessionList;
      sent.emplace_back(e.Cdb[0], plain ? 0 : e.Cdb[ChoiceAt]);
      if (e.Cdb[0] == scsiop::kSessionList) {
        ASSERT_EQ(23u, e.DataOut.size()) << "the session's layout";
        EXPECT_EQ(1, e.DataOut[0]) << "session";
      }
    }
    EXPECT_EQ(block == kCloseDisc ? Final : LeaveOpen, sent);
    if (block == kCloseDisc) {
      EXPECT_EQ(1000u - 7, m.NextWritable) << "the run-out of the last write";
    } else {
      EXPECT_EQ(0u, m.NextWritable) << "read again from the (blank) disc in the drive";
    }
  }
}

TEST_F(VendorSessionClose, Class1FixatesWithItsFinalisingChoice) {
  Start({5, true, "PHILIPS", "CDD2600", "1.00"});
  Expect(1, 5, {{0xE8, 0}, {0xF2, 1}}, {{0xE8, 0}, {0xF2, 0}});
}

TEST_F(VendorSessionClose, Class2ClosesTheLastTrackAndFixatesTheOtherWayRound) {
  Start({5, true, "SONY", "CD-R   CDU924", "1.00"});
  Expect(2, 8, {{0xE9, 10}, {0xF1, 0}}, {{0xE9, 2}, {0xF1, 1}});
}

TEST_F(VendorSessionClose, Class4LaysOutTheSessionBeforeFixating) {
  Start({5, true, "JVC", "XR-W204", "1.00"});
  Expect(4, 5, {{0xE4, 0}, {0xC2, 0}, {0xF0, 1}}, {{0xE4, 0}, {0xC2, 0}, {0xF0, 0}});
}

}  // namespace
