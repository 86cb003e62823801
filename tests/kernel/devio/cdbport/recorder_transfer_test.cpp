// QWRITE, QREAD and QVERIFY through the engine's queue on the emulated recorder: data lands
// where it was sent on write-once and rewritable discs, the run is flushed and the next
// writable address read back, paced writes are held and finished, and injected faults end
// each request with its result and the blocks it did not move.
#include <algorithm>
#include <cstring>
#include <functional>

#include "cdb/quirks.h"

#include "cdb_test_fixture.h"
#include "recorder_client.h"
#include "transfer/transfer.h"

namespace {

constexpr ULONG kBlock = 2048;
constexpr USHORT k64KB = 32;

std::vector<UCHAR> Pattern(ULONG Blocks, UCHAR Seed) {
  std::vector<UCHAR> d(Blocks * kBlock);
  for (size_t i = 0; i < d.size(); ++i) d[i] = UCHAR(Seed + i / kBlock * 7 + i % 251);
  return d;
}

IOREQ Transfer(UCHAR Command, std::vector<UCHAR>& Data, ULONG Block, USHORT Mode = POS_ABS) {
  IOREQ r = Request(Command);
  r.Data = Data.data();
  r.Count = USHORT(Data.size() / kBlock);
  r.Block = Block;
  r.PositionMode = Mode;
  return r;
}

size_t Sent(const std::vector<CdbLog::Entry>& Log, uint8_t Opcode) {
  size_t n = 0;
  for (const auto& e : Log) n += e.Cdb[0] == Opcode;
  return n;
}

constexpr ULONG kFullFormat = 0;

class RecorderTransfer : public RecorderClient {
 protected:
  uint16_t FirstProfile() const override { return storage::kProfileCdR; }

  void OpenBlank(uint16_t Profile) {
    Insert(Profile);
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    Log.Take();
  }
  CdbMediaState& Media() { return C->Engine()->Context.Media; }
  // Where the drive itself will write next: the last track's next writable address.
  uint32_t DriveNextWritable() {
    uint32_t next = 0;
    Rec->WithMedium([&](storage::Medium* m) { next = m->State().Tracks.back().Next; });
    return next;
  }
  // Writes Blocks at the end of the data (one request per 64 KB) and reads them back.
  void WriteAndReadBack(ULONG Blocks, UCHAR Seed, ULONG* Start) {
    std::vector<UCHAR> all = Pattern(Blocks, Seed);
    for (ULONG at = 0; at < Blocks; at += k64KB) {
      std::vector<UCHAR> part(all.begin() + at * kBlock, all.begin() + (at + k64KB) * kBlock);
      IOREQ w = Transfer(QWRITE, part, 0, POS_EOD);
      ASSERT_EQ(Q_SUCCESS, RunRequest(*C, w)) << "write at " << at;
      EXPECT_EQ(0, w.Remaining);
      if (at == 0) *Start = w.Block;
    }
    std::vector<UCHAR> back(all.size());
    IOREQ r = Transfer(QREAD, back, *Start);
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, r));
    EXPECT_TRUE(back == all) << "what was read is what was written";
  }
};

TEST_F(RecorderTransfer, WritesLandOnEachMediumAndTheFlushReadsBackTheNextWritableAddress) {
  using namespace storage;
  const uint16_t profiles[] = {kProfileCdR, kProfileCdRw, kProfileDvdR, kProfileDvdRwSequential, kProfileDvdPlusR,
                               kProfileBdRSrm};
  for (uint16_t profile : profiles) {
    SCOPED_TRACE(testing::Message() << "profile 0x" << std::hex << profile);
    OpenBlank(profile);
    ULONG start = 0;
    WriteAndReadBack(4 * k64KB, UCHAR(profile), &start);
    EXPECT_EQ(0u, start);
    // The read ended the run: the engine writes next where the drive does.
    const auto sent = Log.Take();
    EXPECT_EQ(1u, Sent(sent, scsiop::kSynchronizeCache));
    EXPECT_FALSE(Media().WriteRunOpen);
    EXPECT_EQ(DriveNextWritable(), Media().NextWritable);
    EXPECT_LE(4u * k64KB, Media().NextWritable);
    // A second run continues after the first.
    ULONG second = 0;
    WriteAndReadBack(2 * k64KB, UCHAR(profile + 1), &second);
    EXPECT_LE(4u * k64KB, second);
    EXPECT_EQ(DriveNextWritable(), Media().NextWritable);
    EXPECT_EQ(Q_SUCCESS, Close());
  }
}

// A medium written in place: a write goes where it is sent, over what was there, with no run
// to flush; a read over a bad block stops there.
TEST_F(RecorderTransfer, MediumWrittenInPlaceTakesWritesWhereSent) {
  Insert(storage::kProfileDvdPlusRw);
  // A background format lets the disc take writes anywhere at once.
  uint8_t cdb[6] = {scsiop::kFormatUnit, 0x11, 0, 0, 0, 0};
  uint8_t list[12] = {0x00, 0x82, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x26 << 2, 0, 0, 0};
  storage::ScsiCommand format{};
  format.Cdb = cdb;
  format.CdbLength = sizeof(cdb);
  format.Data = list;
  format.DataLength = sizeof(list);
  format.Direction = storage::DataDirection::Out;
  ASSERT_EQ(SCSISTAT_GOOD, Rec->Execute(format).Status);
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  ASSERT_EQ(DEVCLASS_RWOPTICAL, C->Engine()->Context.Command.DeviceClass);
  for (UCHAR seed : {UCHAR(1), UCHAR(2)}) {
    std::vector<UCHAR> data = Pattern(4 * k64KB, seed);
    IOREQ w = Transfer(QWRITE, data, 2 * k64KB);
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, w));
    std::vector<UCHAR> back(data.size());
    IOREQ r = Transfer(QREAD, back, 2 * k64KB);
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, r));
    EXPECT_TRUE(back == data);
    EXPECT_EQ(6u * k64KB, Media().Position);
  }
  EXPECT_FALSE(Media().WriteRunOpen) << "no run to flush";
  Rec->InjectMediumError(3 * k64KB);
  std::vector<UCHAR> check(4 * k64KB * kBlock);
  IOREQ v = Transfer(QREAD, check, 2 * k64KB);
  EXPECT_EQ(Q_BAD_BLOCK, QCode(RunRequest(*C, v)));
  EXPECT_EQ(3 * k64KB, v.Remaining);
  Rec->ClearMediumErrors();
}

// A CD-RW formatted in fixed packets is written in place: packets land where they are sent, in
// any order, in one run with nothing but the writes between them (no flush, layout probe or
// mode page), whether the format was just done or the disc was opened formatted. A write off
// the packet boundaries is refused before the drive sees it, and a flush leaves the position
// where the last write ended.
TEST_F(RecorderTransfer, PacketFormattedCdRwTakesPacketsInAnyOrderInOneRun) {
  constexpr ULONG kPacket = 32;
  const ULONG packets[] = {5, 1, 3, 0, 2};
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "opened formatted" : "formatted in this open");
    OpenBlank(storage::kProfileCdRw);
    std::vector<UCHAR> report(kBlock);
    IOREQ format = Request(QFORMAT);
    format.Data = report.data();
    format.CommandValue = kFullFormat;
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, format));
    if (reopened) {
      ASSERT_EQ(Q_SUCCESS, Close());
      ASSERT_EQ(Q_SUCCESS, Open());
    }
    Log.Take();
    for (size_t i = 0; i < std::size(packets); ++i) {
      std::vector<UCHAR> data = Pattern(kPacket, UCHAR(i));
      IOREQ w = Transfer(QWRITE, data, packets[i] * kPacket);
      ASSERT_EQ(Q_SUCCESS, RunRequest(*C, w)) << "packet " << packets[i];
      EXPECT_EQ(0, w.Remaining);
    }
    EXPECT_TRUE(Media().WriteRunOpen);
    // The class driver's own polling aside, the drive sees the run's set-up once and then the
    // writes only.
    std::vector<uint8_t> opcodes;
    for (const auto& e : Log.Take())
      if (e.Cdb[0] != scsiop::kTestUnitReady && e.Cdb[0] != scsiop::kGetEventStatus) opcodes.push_back(e.Cdb[0]);
    opcodes.erase(opcodes.begin(), std::find(opcodes.begin(), opcodes.end(), scsiop::kWrite10));
    EXPECT_EQ(std::vector<uint8_t>(std::size(packets), scsiop::kWrite10), opcodes);
    for (const auto& [address, count] : {std::pair<ULONG, ULONG>{kPacket + 1, kPacket}, {kPacket, kPacket / 2}}) {
      std::vector<UCHAR> data = Pattern(count, 9);
      IOREQ w = Transfer(QWRITE, data, address);
      EXPECT_EQ(CDB_RESULT_MISADDRESSED_WRITE, RunRequest(*C, w)) << address << "+" << count;
      EXPECT_EQ(count, w.Remaining);
    }
    EXPECT_EQ(0u, Sent(Log.Take(), scsiop::kWrite10));
    IOREQ position = Request(QREADPOS);
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, position));
    EXPECT_EQ(3 * kPacket, position.Block) << "after the last packet written, packet 2";
    EXPECT_FALSE(Media().WriteRunOpen);
    for (size_t i = 0; i < std::size(packets); ++i) {
      std::vector<UCHAR> back(kPacket * kBlock);
      IOREQ r = Transfer(QREAD, back, packets[i] * kPacket);
      ASSERT_EQ(Q_SUCCESS, RunRequest(*C, r));
      EXPECT_TRUE(back == Pattern(kPacket, UCHAR(i))) << "packet " << packets[i];
    }
    EXPECT_EQ(Q_SUCCESS, Close());
  }
}

// A write below the next writable address of a disc that holds data is refused; nothing is
// blanked and what the disc holds stays readable.
TEST_F(RecorderTransfer, MisaddressedWriteOnAWrittenDiscFailsWithoutErasingIt) {
  OpenBlank(storage::kProfileCdRw);
  ULONG start = 0;
  WriteAndReadBack(2 * k64KB, 3, &start);
  ASSERT_EQ(Q_SUCCESS, Close());
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  ASSERT_EQ(1u, Media().DiscState);
  // A run is open: the write to an earlier address ends it before it is refused.
  std::vector<UCHAR> more = Pattern(k64KB, 4);
  IOREQ good = Transfer(QWRITE, more, 0, POS_EOD);
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, good));
  ASSERT_TRUE(Media().WriteRunOpen);
  Log.Take();
  for (ULONG address : {0u, 100u}) {
    std::vector<UCHAR> data = Pattern(k64KB, 9);
    IOREQ w = Transfer(QWRITE, data, address);
    EXPECT_EQ(CDB_RESULT_MISADDRESSED_WRITE, RunRequest(*C, w)) << address;
    EXPECT_EQ(k64KB, w.Remaining);
  }
  const auto sent = Log.Take();
  EXPECT_EQ(0u, Sent(sent, scsiop::kBlank));
  EXPECT_EQ(1u, Sent(sent, scsiop::kSynchronizeCache));
  EXPECT_FALSE(Media().WriteRunOpen);
  std::vector<UCHAR> back(2 * k64KB * kBlock);
  IOREQ r = Transfer(QREAD, back, 0);
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, r));
  EXPECT_TRUE(back == Pattern(2 * k64KB, 3));
}

// The drive's adapter takes at most 64 KB: a larger chunk is halved for good.
TEST_F(RecorderTransfer, ChunkTheAdapterRefusesIsHalvedForGood) {
  OpenBlank(storage::kProfileCdR);
  Media().ChunkBlocks = 2 * k64KB;
  std::vector<UCHAR> data = Pattern(4 * k64KB, 5);
  IOREQ w = Transfer(QWRITE, data, 0);
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, w));
  EXPECT_EQ(k64KB, Media().ChunkBlocks);
  for (const auto& e : Log.Take())
    if (e.Cdb[0] == scsiop::kWrite10) {
      EXPECT_EQ(k64KB, (e.Cdb[7] << 8) | e.Cdb[8]);
    }
}

TEST_F(RecorderTransfer, PositionModesTheRecorderCannotResolveAreRefused) {
  std::vector<UCHAR> data(kBlock);
  IOREQ early = Transfer(QREAD, data, 0);
  EXPECT_EQ(CDB_RESULT_NOT_OPEN, RunRequest(*C, early)) << "no medium opened yet";
  OpenBlank(storage::kProfileCdR);
  const struct {
    USHORT Mode;
    ULONG Block;
    QRESULT Result;
  } rows[] = {
      {POS_LBA, 0, CDB_RESULT_BAD_MODE},
      {POS_PBA, 0, CDB_RESULT_BAD_MODE},
      {POS_RLFM, 0, CDB_RESULT_BAD_MODE},
      {POS_SESS, 5, CDB_RESULT_BAD_SESSION_ADDRESS},
      {POS_ESES, 0, CDB_RESULT_BAD_SESSION_ADDRESS},
  };
  for (const auto& row : rows) {
    IOREQ r = Transfer(QREAD, data, row.Block, row.Mode);
    EXPECT_EQ(row.Result, RunRequest(*C, r)) << "mode " << row.Mode;
  }
}

// The last session's start and end are one address on a blank disc and two once data is
// written: how the layers above tell a blank disc from one with an open session.
TEST_F(RecorderTransfer, SessionEndMeetsItsStartOnlyOnABlankDisc) {
  std::vector<UCHAR> none;
  auto positionOf = [&](USHORT Mode) {
    IOREQ r = Transfer(QREAD, none, ULONG(-1), Mode);
    EXPECT_EQ(Q_SUCCESS, RunRequest(*C, r)) << "mode " << Mode;
    return Media().Position;
  };
  for (uint16_t profile : {storage::kProfileCdR, storage::kProfileDvdPlusR}) {
    SCOPED_TRACE(profile);
    OpenBlank(profile);
    EXPECT_EQ(0u, positionOf(POS_SESS));
    EXPECT_EQ(0u, positionOf(POS_ESES));
    ULONG start = 0;
    WriteAndReadBack(k64KB, 2, &start);
    EXPECT_EQ(0u, positionOf(POS_SESS));
    EXPECT_GT(positionOf(POS_ESES), Media().NextWritable);
    ASSERT_EQ(Q_SUCCESS, Close());
  }
}

// Each position mode starts where it says: a read of no blocks moves the position there.
TEST_F(RecorderTransfer, PositionModesResolveAgainstTheCurrentPositionAndTheDisc) {
  OpenBlank(storage::kProfileCdR);
  ULONG start = 0;
  WriteAndReadBack(2 * k64KB, 6, &start);
  const ULONG next = Media().NextWritable;
  const struct {
    USHORT Mode;
    ULONG Block;
    ULONG Position;
  } rows[] = {
      {POS_ABS, 17, 17},           {POS_RLBK, ULONG(-5), 12},   {POS_NONE, 0, 12},
      {POS_RLBK, ULONG(-100), 0},  {POS_RLBK, 30, 30},          {POS_BOT, 0, 0},
      {POS_EOD, 0, next},          {POS_SESS, ULONG(-1), 0},    {POS_SESS, ULONG(-3), 0},
  };
  std::vector<UCHAR> none;
  for (const auto& row : rows) {
    IOREQ r = Transfer(QREAD, none, row.Block, row.Mode);
    EXPECT_EQ(Q_SUCCESS, RunRequest(*C, r)) << "mode " << row.Mode;
    EXPECT_EQ(row.Position, Media().Position) << "mode " << row.Mode;
  }
}

// Queues the writes while the worker cannot time out a wait, so that each finds the next
// one queued as a client keeping its queue full does; returns the clock at the start.
ULONGLONG QueueAll(ExClient& C, std::vector<IOREQ>& Reqs) {
  NtClockSetAutoAdvance(FALSE);
  const ULONGLONG t0 = NtClockNowMs();
  for (IOREQ& r : Reqs) EXPECT_EQ(STATUS_SUCCESS, C.Queue(&r));
  NtClockSetAutoAdvance(TRUE);
  return t0;
}

// The budget of 256 blocks goes at full speed; then each write waits for the next and is held
// until a third would be (the oldest completes) or the run ends two seconds after the last
// write, flushed, with every held write and the last one successful.
TEST_F(RecorderTransfer, PacedWritesAreHeldUntilAThirdComesOrTheRunEnds) {
  OpenBlank(storage::kProfileCdR);
  constexpr int kWrites = 7;
  std::vector<std::vector<UCHAR>> data;
  std::vector<IOREQ> reqs;
  for (int i = 0; i < kWrites; ++i) data.push_back(Pattern(2 * k64KB, UCHAR(i)));
  for (int i = 0; i < kWrites; ++i) reqs.push_back(Transfer(QWRITE, data[i], 0, POS_EOD));
  const ULONGLONG t0 = QueueAll(*C, reqs);
  for (int i = 0; i < kWrites; ++i) {
    IOREQ* done = C->Dequeue(DEQ_WAIT);
    ASSERT_EQ(&reqs[i], done) << "writes complete in order";
    EXPECT_EQ(Q_SUCCESS, ResultOf(*done)) << i;
    EXPECT_EQ(0, done->Remaining);
    const ULONGLONG at = NtClockNowMs() - t0;
    // Writes 4, 5 and 6 are held in turn; holding the sixth releases the fourth. Nothing
    // follows the seventh, so it and the writes still held wait for the end of the run.
    if (i < 4) EXPECT_LT(at, 2000u) << "write " << i + 1;
    else EXPECT_GE(at, 2000u) << "write " << i + 1;
  }
  EXPECT_EQ(0u, C->Engine()->HeldCount);
  EXPECT_FALSE(Media().WriteRunOpen);
  std::vector<UCHAR> back(2 * k64KB * kBlock);
  IOREQ r = Transfer(QREAD, back, (kWrites - 1) * 2 * k64KB);
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, r));
  EXPECT_TRUE(back == data.back());
}

// A run whose flush finds the drive short of where it should be (SEEK_ERROR) fails the held
// write that reached into the run-out before the disc's end with the blocks past that limit,
// and every held write after it whole.
TEST_F(RecorderTransfer, RunEndingShortOfTheDiscEndFailsTheHeldWritesFromThere) {
  OpenBlank(storage::kProfileCdR);
  constexpr ULONG kWriteBlocks = 2 * k64KB;
  // The disc ends 5 blocks after the fifth write: its run-out limit lies 2 blocks inside it.
  Media().Capacity = 5 * kWriteBlocks + 5;
  Log.Answer = [](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    if (C.Cdb[0] != scsiop::kSynchronizeCache) return false;
    *R = cdb_test::Sense(3, 0x3B);
    return true;
  };
  constexpr int kWrites = 7;
  std::vector<std::vector<UCHAR>> data(kWrites, Pattern(kWriteBlocks, 4));
  std::vector<IOREQ> reqs;
  for (auto& d : data) reqs.push_back(Transfer(QWRITE, d, 0, POS_EOD));
  QueueAll(*C, reqs);
  const struct {
    QRESULT Result;
    USHORT Remaining;
  } expected[kWrites] = {
      {Q_SUCCESS, 0}, {Q_SUCCESS, 0}, {Q_SUCCESS, 0}, {Q_SUCCESS, 0},
      {QResult(Q_DELETED_BLOCK, 3, 7), 2}, {QResult(Q_ERROR_PENDING, 1, 7), kWriteBlocks},
      {QResult(Q_SEEK_ERROR, 1, 0x23), 0},
  };
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_EQ(&reqs[i], C->Dequeue(DEQ_WAIT));
    EXPECT_EQ(expected[i].Result, ResultOf(reqs[i])) << "write " << i + 1;
    EXPECT_EQ(expected[i].Remaining, reqs[i].Remaining) << "write " << i + 1;
  }
  Log.Answer = nullptr;
}

// Drives that say so end the run soon after the budget: with the larger budget at once, with
// the quiet wait after 28 ms without a further request. Nothing is held either way.
TEST_F(RecorderTransfer, QuirkyDrivesEndTheRunWithoutHoldingWrites) {
  const struct {
    const char* Name;
    ULONG Quirk;
    int Writes;  // of 64 blocks, to use the budget up
    ULONGLONG WaitMs;
  } rows[] = {
      {"larger budget", CDB_QUIRK_WRITE_BUDGET_480, 8, 0},
      {"quiet wait", CDB_QUIRK_WAIT_FOR_WRITES, 4, 28},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    OpenBlank(storage::kProfileCdR);
    const ULONG quirks = C->Engine()->Context.Command.Quirks;
    C->Engine()->Context.Command.Quirks = quirks | row.Quirk;
    std::vector<std::vector<UCHAR>> data(row.Writes, Pattern(2 * k64KB, 1));
    std::vector<IOREQ> reqs;
    for (auto& d : data) reqs.push_back(Transfer(QWRITE, d, 0, POS_EOD));
    const ULONGLONG t0 = QueueAll(*C, reqs);
    for (IOREQ& r : reqs) {
      ASSERT_EQ(&r, C->Dequeue(DEQ_WAIT));
      EXPECT_EQ(Q_SUCCESS, ResultOf(r));
    }
    // The flush's own wait for the drive counts too; the two seconds for a next write do not.
    const ULONGLONG elapsed = NtClockNowMs() - t0;
    EXPECT_LE(row.WaitMs, elapsed);
    EXPECT_LT(elapsed, 2000u);
    EXPECT_EQ(1u, Sent(Log.Take(), scsiop::kSynchronizeCache)) << "the budget ran out with the last write";
    EXPECT_FALSE(Media().WriteRunOpen);
    C->Engine()->Context.Command.Quirks = quirks;
    EXPECT_EQ(Q_SUCCESS, Close());
  }
}

// A run whose flush fails still lets the medium be closed, released and ejected; the flush's
// failure is the close's result.
TEST_F(RecorderTransfer, FailedFlushStillClosesAndReleasesTheMedium) {
  OpenBlank(storage::kProfileCdR);
  std::vector<UCHAR> data = Pattern(k64KB, 2);
  IOREQ w = Transfer(QWRITE, data, 0);
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, w));
  Log.Answer = [](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    if (C.Cdb[0] != scsiop::kSynchronizeCache) return false;
    *R = cdb_test::Sense(3, 0x0C);
    return true;
  };
  IOREQ close = Request(QCLOSEMEDIA, EJECT_MEDIA);
  EXPECT_EQ(Q_BAD_BLOCK, QCode(RunRequest(*C, close)));
  Log.Answer = nullptr;
  EXPECT_FALSE(Media().WriteRunOpen);
  EXPECT_TRUE(Rec->TrayOpen());
}

// Injected faults end the request with their result and the blocks that did not move.
TEST_F(RecorderTransfer, FaultsEndTheRequestWithTheBlocksNotMoved) {
  const struct {
    const char* Name;
    UCHAR Command;
    std::function<void(storage::Recorder*)> Fault;
    UCHAR Code;
    USHORT Remaining;
  } rows[] = {
      {"medium error on read", QREAD, [](storage::Recorder* r) { r->InjectMediumError(40); }, Q_BAD_BLOCK, 24},
      {"medium error on verify", QVERIFY, [](storage::Recorder* r) { r->InjectMediumError(40); }, Q_BAD_BLOCK, 24},
      {"medium error on write", QWRITE, [](storage::Recorder* r) { r->InjectMediumError(64 + 40); }, Q_BAD_BLOCK, 24},
      {"removal mid-write", QWRITE, [](storage::Recorder* r) { r->InjectRemovalDuringWrite(10); }, Q_NO_MEDIA, 54},
      {"not ready for a while", QWRITE, [](storage::Recorder* r) { r->InjectNotReady(3000); }, Q_SUCCESS, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    OpenBlank(storage::kProfileCdRw);
    ULONG start = 0;
    WriteAndReadBack(2 * k64KB, 7, &start);
    row.Fault(Rec);
    std::vector<UCHAR> data = row.Command == QWRITE ? Pattern(2 * k64KB, 8) : std::vector<UCHAR>(2 * k64KB * kBlock);
    IOREQ req = Transfer(row.Command, data, row.Command == QWRITE ? 2 * k64KB : 0);
    EXPECT_EQ(row.Code, QCode(RunRequest(*C, req)));
    EXPECT_EQ(row.Remaining, req.Remaining);
    if (row.Code != Q_SUCCESS) {
      EXPECT_FALSE(Media().WriteRunOpen) << "a failed request ends the run";
    }
    if (row.Command == QREAD) {
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + 40 * kBlock, Pattern(40, 7).begin()));
    }
    Rec->ClearMediumErrors();
    if (!Rec->HasMedium()) continue;
    EXPECT_EQ(DriveNextWritable(), Media().NextWritable);
    EXPECT_EQ(Q_SUCCESS, Close());
  }
}

}  // namespace
