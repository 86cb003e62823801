// A track reserved on a recorder of command-set class 4, through the engine's queue on the
// emulated drive: the drive knows no RESERVE TRACK, so the reservation waits for the first
// write, or for the session close when nothing was written, which lay the track out with the
// class's vendor commands.
#include <algorithm>

#include "cdb_test_fixture.h"
#include "medium_client.h"

namespace {

constexpr uint8_t kSettle = 0xEC, kExtent = 0xB3, kLayout = 0xC2, kBufferOut = 0xE4, kFixate = 0xF0;

class Class4Reservation : public MediumClient {
 protected:
  storage::DeviceIdentity Identity() const override { return {5, true, "JVC", "XR-W204", "1.00"}; }
  uint16_t FirstProfile() const override { return storage::kProfileCdR; }
  void SetUp() override {
    MediumClient::SetUp();
    ASSERT_EQ(4, C->Engine()->Context.Command.RecorderClass);
    Insert(storage::kProfileCdR);
    ASSERT_EQ(Q_SUCCESS, Open());
    Log.Take();
  }
  QRESULT Reserve(ULONG Blocks) {
    std::vector<UCHAR> scratch(2048);
    IOREQ r = Request(QPARTITION);
    r.Block = Blocks;
    r.Data = scratch.data();
    return RunRequest(*C, r);
  }
  QRESULT Write(USHORT Blocks) {
    std::vector<UCHAR> data(Blocks * 2048u, 0x5A);
    IOREQ w = Request(QWRITE);
    w.Block = Media().NextWritable;
    w.Count = Blocks;
    w.Data = data.data();
    return RunRequest(*C, w);
  }
  QRESULT CloseSession() {
    IOREQ close = Request(QCLOSESESSION);
    close.Block = 1;  // another session may follow
    return RunRequest(*C, close);
  }
  // The commands that lay a track or a session out, in the order sent, up to the first write.
  std::vector<CdbLog::Entry> LayoutSteps() {
    std::vector<CdbLog::Entry> steps;
    for (auto& e : Log.Take()) {
      if (e.Cdb[0] == scsiop::kWrite10) break;
      for (uint8_t op : {kSettle, kExtent, kLayout, kBufferOut, kFixate, scsiop::kReserveTrack})
        if (e.Cdb[0] == op) steps.push_back(e);
    }
    return steps;
  }
  static std::vector<uint8_t> OpcodesOf(const std::vector<CdbLog::Entry>& Steps) {
    std::vector<uint8_t> out;
    for (const auto& e : Steps) out.push_back(e.Cdb[0]);
    return out;
  }
};

TEST_F(Class4Reservation, TheFirstWriteLaysOutTheReservedTrackOnce) {
  const ULONG capacity = Media().Capacity;
  ASSERT_EQ(Q_SUCCESS, Reserve(5000));
  EXPECT_TRUE(LayoutSteps().empty()) << "nothing is sent until the data comes";

  ASSERT_EQ(Q_SUCCESS, Write(32));
  const auto steps = LayoutSteps();
  ASSERT_EQ((std::vector<uint8_t>{kSettle, kExtent, kLayout}), OpcodesOf(steps));
  const auto& extent = steps[1].Cdb;
  EXPECT_EQ(0u, ULONG(extent[2] << 24 | extent[3] << 16 | extent[4] << 8 | extent[5]));
  EXPECT_EQ(capacity + 7, ULONG(extent[6] << 24 | extent[7] << 16 | extent[8] << 8 | extent[9]));

  // The track is laid out once: later writes of the run, and the next run, go straight on.
  ASSERT_EQ(Q_SUCCESS, Write(32));
  EXPECT_TRUE(LayoutSteps().empty());
  // What was written reads back from the disc.
  std::vector<UCHAR> back(2048);
  IOREQ read = Request(QREAD);
  read.Block = 0;
  read.Count = 1;
  read.Data = back.data();
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, read));
  EXPECT_EQ(0x5A, back[0]);
}

TEST_F(Class4Reservation, AReservationLeftUnwrittenIsSettledBeforeTheSessionCloses) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Q_SUCCESS, Write(32)) << i;
  Log.Take();
  ASSERT_EQ(Q_SUCCESS, Reserve(5000));
  ASSERT_EQ(Q_SUCCESS, CloseSession());
  EXPECT_EQ((std::vector<uint8_t>{kSettle, kBufferOut, kLayout, kFixate}), OpcodesOf(LayoutSteps()));
  // Settled once: a later close of the next session has no reservation to settle.
  EXPECT_FALSE(Media().TrackReserved);
}

}  // namespace
