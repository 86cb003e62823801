// The smaller media requests through the engine's queue on the emulated recorder: estimates,
// track reservation, the caching choice, prevention and the position query.
#include <cstring>

#include "cdb_test_fixture.h"
#include "medium_client.h"
#include "vendor_client.h"

namespace {

// The estimate record: rate, then five times in seconds (16-bit little-endian).
struct Estimate {
  USHORT Rate, Retension, BulkErase, Preformat, Format, Verify;
};
static_assert(sizeof(Estimate) == 12);

class MediaRequests : public MediumClient {
 protected:
  Estimate EstimateOf(uint16_t Profile, USHORT Options = 0) {
    Insert(Profile);
    EXPECT_EQ(Q_SUCCESS, Open(nullptr, Options));
    return CurrentEstimate();
  }
  Estimate CurrentEstimate() {
    std::vector<UCHAR> record(2048, 0xEE);
    EXPECT_EQ(Q_SUCCESS, Run(QESTIMATE, 0, nullptr, record.data()));
    Estimate e;
    std::memcpy(&e, record.data(), sizeof(e));
    EXPECT_EQ(0xEE, record[sizeof(e)]) << "nothing past the record";
    return e;
  }
  // Capabilities page byte pairs, as the drive reports them.
  ULONG PageSpeed(size_t At) {
    std::vector<uint8_t> page(8 + 0x40);
    EXPECT_EQ(SCSISTAT_GOOD, Raw({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, uint8_t(page.size()), 0}, &page));
    return (page[8 + At] << 8) | page[8 + At + 1];
  }
};

TEST_F(MediaRequests, RecorderEstimatesFollowTheDriveSpeeds) {
  const Estimate cd = EstimateOf(storage::kProfileCdR);
  const ULONG rate = PageSpeed(28) - 43;  // the current write speed, less the CD's own overhead
  EXPECT_EQ(rate, cd.Rate);
  EXPECT_GE(cd.Format, 2 * 337500 / rate) << "at least a whole 74-minute disc";
  EXPECT_NE(0, cd.Verify) << "known to clients of API 13 and later";
  EXPECT_EQ(0, cd.Retension + cd.BulkErase + cd.Preformat);

  const Estimate dvd = EstimateOf(storage::kProfileDvdR);
  EXPECT_GT(dvd.Rate, 1000) << "a DVD's speed, from the drive's performance";
  EXPECT_LT(dvd.Format, cd.Format * 4);
}

// A DVD opened for packet writing formats in the background: the estimate is the seeks to
// start it (two once data is on the disc), and verifying is left to the writes.
TEST_F(MediaRequests, APacketOpenedDvdEstimatesOnlyItsSeeks) {
  constexpr USHORT kPacketOpen = 0x2000;
  const Estimate plain = EstimateOf(storage::kProfileDvdR);
  const Estimate blank = EstimateOf(storage::kProfileDvdR, kPacketOpen);
  EXPECT_EQ(plain.Rate, blank.Rate);
  EXPECT_EQ(40000 / blank.Rate, blank.Format);
  EXPECT_EQ(2, blank.Verify);
  EXPECT_GT(plain.Format, blank.Format);
  EXPECT_GT(plain.Verify, 2);

  Insert(storage::kProfileDvdR);
  WriteBlocks(0, 32);
  ASSERT_EQ(Q_SUCCESS, Open(nullptr, kPacketOpen));
  const Estimate written = CurrentEstimate();
  EXPECT_EQ(2 * (40000 / written.Rate), written.Format);

  // A CD has no background format: its whole write is still estimated.
  const Estimate cd = EstimateOf(storage::kProfileCdR, kPacketOpen);
  EXPECT_GE(cd.Format, 2 * 337500 / cd.Rate);
  EXPECT_EQ(2, cd.Verify);
}

TEST_F(MediaRequests, OpticalEstimatesCoverTheWholeMedium) {
  const Estimate plusRw = EstimateOf(storage::kProfileDvdPlusRw);
  EXPECT_NE(0, plusRw.Rate);
  EXPECT_GE(plusRw.Format, 4440) << "a large random-writable medium";
  EXPECT_EQ(60, plusRw.Verify);
  // Restricted overwrite formats quickly, in place.
  const Estimate restricted = EstimateOf(storage::kProfileDvdRwRestricted);
  EXPECT_EQ(150016 / restricted.Rate + 20, restricted.Format);
  EXPECT_EQ(60, restricted.Verify);
}

// A drive that reports no speed at all: the estimate falls back to a single-speed DVD, never
// divides by its zero.
TEST_F(MediaRequests, DrivesReportingNoSpeedStillGetAnEstimate) {
  Insert(storage::kProfileDvdPlusRw);
  ASSERT_EQ(Q_SUCCESS, Open());
  Log.Answer = [](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
    if (Cmd.Cdb[0] == scsiop::kGetPerformance) {
      std::memset(Cmd.Data, 0, Cmd.DataLength);
      R->Transferred = Cmd.DataLength;
      return true;
    }
    if (Cmd.Cdb[0] != scsiop::kModeSense10 || Cmd.Cdb[2] != 0x2A) return false;
    std::memset(Cmd.Data, 0, Cmd.DataLength);
    Cmd.Data[8] = 0x2A;
    Cmd.Data[9] = 0x22;
    R->Transferred = Cmd.DataLength;
    return true;
  };
  std::vector<UCHAR> record(2048);
  const QRESULT r = Run(QESTIMATE, 0, nullptr, record.data());
  Log.Answer = nullptr;
  ASSERT_EQ(Q_SUCCESS, r);
  Estimate e;
  std::memcpy(&e, record.data(), sizeof(e));
  EXPECT_EQ(1385, e.Rate);
  EXPECT_GE(e.Format, 4440);
}

TEST_F(MediaRequests, ATrackIsReservedOnWriteOnceMediaOnly) {
  Insert(storage::kProfileDvdR);
  ASSERT_EQ(Q_SUCCESS, Open());
  IOREQ reserve = Request(QPARTITION);
  reserve.Block = 5000;
  reserve.PartitionSize = 1;  // variable packets
  std::vector<UCHAR> scratch(2048);
  reserve.Data = scratch.data();
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, reserve));
  // The layout was read again: the reserved track is the first writable one.
  EXPECT_EQ(0u, Media().NextWritable);
  std::vector<uint8_t> track(36);
  ASSERT_EQ(SCSISTAT_GOOD, Raw({0x52, 1, 0, 0, 0, 1, 0, 0, 36, 0}, &track));
  EXPECT_GE(ULONG(track[24] << 24 | track[25] << 16 | track[26] << 8 | track[27]), 5000u) << "track size";

  Insert(storage::kProfileCdRw);
  ASSERT_EQ(Q_SUCCESS, Open());
  reserve.Command = QPARTITION;
  EXPECT_EQ(0x245A, RunRequest(*C, reserve));
}

// The sessions after a reservation are counted from the disc: a track reserved after a closed
// session opens the second one; a track reserved beside a closed track in the open first
// session leaves one session.
TEST_F(MediaRequests, SessionsAfterAReservationAreCountedFromTheDisc) {
  constexpr uint8_t kCloseTrack = 1, kCloseSession = 2;
  for (uint8_t function : {kCloseSession, kCloseTrack}) {
    SCOPED_TRACE(function == kCloseSession ? "after a closed session" : "beside a closed track");
    Insert(storage::kProfileDvdR);
    // Written through the engine, whose write parameters leave the disc open for more.
    ASSERT_EQ(Q_SUCCESS, Open());
    std::vector<UCHAR> data(32 * 2048, 0x5A);
    IOREQ write = Request(QWRITE);
    write.Count = 32;
    write.Data = data.data();
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, write));
    ASSERT_EQ(Q_SUCCESS, Close());
    ASSERT_EQ(SCSISTAT_GOOD, Raw({0x5B, 0, function, 0, 0, 1, 0, 0, 0, 0}));
    for (int tries = 0; tries < 100 && Raw({0, 0, 0, 0, 0, 0}) != SCSISTAT_GOOD; ++tries) NtClockAdvance(1000);
    ASSERT_EQ(Q_SUCCESS, Open());
    ASSERT_EQ(1u, Media().DiscState);
    ASSERT_EQ(1, Media().Sessions);
    IOREQ reserve = Request(QPARTITION);
    reserve.Block = 5000;
    reserve.PartitionSize = 1;
    std::vector<UCHAR> scratch(2048);
    reserve.Data = scratch.data();
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, reserve));
    EXPECT_EQ(function == kCloseSession ? 2 : 1, Media().Sessions);
  }
}

TEST_F(MediaRequests, TheCachingChoiceIsForPacketMediaOnly) {
  Insert(storage::kProfileCdRw);
  ASSERT_EQ(Q_SUCCESS, Open());
  EXPECT_EQ(0x251A, Run(QSELPARTITION, 1));
  Media().Flags |= CDB_MEDIA_INCREMENTAL;
  Log.Take();
  for (ULONG on : {1u, 0u}) {
    ASSERT_EQ(Q_SUCCESS, Run(QSELPARTITION, on));
    bool selected = false;
    for (const auto& e : Log.Take()) {
      if (e.Cdb[0] != scsiop::kModeSelect10) continue;
      ASSERT_GT(e.DataOut.size(), 11u);
      EXPECT_EQ(0x03, e.DataOut[8] & 0x3F);
      EXPECT_EQ(on, e.DataOut[11]);
      selected = true;
    }
    EXPECT_TRUE(selected);
  }
  Media().Flags &= ~CDB_MEDIA_INCREMENTAL;
}

TEST_F(MediaRequests, PreventKeepsTheMediumInUntilAllowed) {
  Insert(storage::kProfileCdR);
  ASSERT_EQ(Q_SUCCESS, Run(QPREVENT, 1));
  EXPECT_TRUE(Media().Prevented);
  Rec->PressEjectButton();
  EXPECT_FALSE(Rec->TrayOpen());
  ASSERT_EQ(Q_SUCCESS, Run(QPREVENT, 0));
  EXPECT_FALSE(Media().Prevented);
  Rec->PressEjectButton();
  EXPECT_TRUE(Rec->TrayOpen());
}

TEST_F(MediaRequests, PositionAtTheRunOutOfAPacketIsTheNextWritableAddress) {
  const struct {
    ULONG Flags;
    ULONG Position;
    ULONG Reported;
  } rows[] = {
      {0, 1000 - 7, 1000},
      {0, 1000 - 16, 1000 - 16},
      {CDB_MEDIA_DVD, 1000 - 16, 1000},
      {CDB_MEDIA_DVD, 1000 - 7, 1000 - 7},
      // No run-out on DVD+R and BD: a new session's start one ECC block before the next
      // writable address stays where it is.
      {CDB_MEDIA_DVD | CDB_MEDIA_PLUS_R, 1000 - 16, 1000 - 16},
      {CDB_MEDIA_BD, 1000 - 7, 1000 - 7},
      {0, 200, 200},
  };
  for (const auto& row : rows) {
    Media().Flags = row.Flags;
    Media().NextWritable = 1000;
    Media().Position = row.Position;
    IOREQ out;
    ASSERT_EQ(Q_SUCCESS, Run(QREADPOS, 0, &out));
    EXPECT_EQ(row.Reported, out.Block) << row.Position;
  }
  Media().Flags = 0;
}

class VendorEstimate : public VendorClient {};

TEST_F(VendorEstimate, OlderRecordersEstimateASingleSpeedDisc) {
  Start({5, true, "PHILIPS", "CDD2600", "1.00"});
  std::vector<UCHAR> record(2048);
  IOREQ estimate = Request(QESTIMATE);
  estimate.Data = record.data();
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, estimate));
  Estimate e;
  std::memcpy(&e, record.data(), sizeof(e));
  EXPECT_EQ(353, e.Rate);
  EXPECT_EQ(20, e.Format);
  EXPECT_EQ(0, e.Verify);
}

}  // namespace
