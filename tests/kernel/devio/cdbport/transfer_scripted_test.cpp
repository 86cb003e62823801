// The transfer handlers against a scripted drive, for what the emulated recorder does not do:
// the older recorder command sets, a CD-ROM drive's answers on a partly written disc, and a
// write that runs into the end of the disc.
#include "requests/dispatcher.h"

#include "cdb_test_fixture.h"
#include "cdb/quirks.h"
#include "sip/sip_list.h"
#include "transfer/transfer.h"

namespace {

using cdb_test::Sense;

constexpr ULONG kBlock = 2048;
constexpr USHORT kChunk = 32;

class TransferScripted : public cdb_test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    CdbMediaState& m = X().Media;
    m.ChunkBlocks = kChunk;
    m.Capacity = 10000;
    m.DiscState = 1;
    m.NextWritable = 100;
    m.LastSessionStart = 0;
  }
  QRESULT Run(UCHAR WorkingClass, UCHAR Command, ULONG Block, USHORT Count) {
    X().Command.DeviceClass = WorkingClass;
    Last = {};
    Last.Command = Command;
    Last.Block = Block;
    Last.Count = Count;
    Data.assign(size_t(Count) * kBlock, 0x6B);
    Last.Data = Data.data();
    return CdbDispatchCommand(Client.get(), &Last, Data.data(), ULONG(Data.size()));
  }
  std::vector<uint8_t> Data;
  IOREQ Last{};
};

TEST_F(TransferScripted, CdromFailuresOfAPartlyWrittenDiscAreToldApart) {
  const struct {
    uint8_t Asc;
    ULONG Block;
    QRESULT Result;
  } rows[] = {
      {0x21, 10, QResult(Q_DELETED_BLOCK, 1, 0x2A)},   // no such block
      {0x64, 105, QResult(Q_BLANK_BLOCK, 1, 0x2A)},    // past the written part
      {0x64, 40, QResult(Q_DELETED_BLOCK, 2, 0x2A)},   // written, but not readable so
  };
  for (const auto& row : rows) {
    Drive->Script.push_back(Sense(5, row.Asc));
    EXPECT_EQ(row.Result, Run(DEVCLASS_CDROM, QREAD, row.Block, 4)) << std::hex << int(row.Asc);
    EXPECT_EQ(4, Last.Remaining);
  }
}

TEST_F(TransferScripted, CdromReadsAreClippedToTheDisc) {
  Drive->Reply.assign(kChunk * kBlock, 0x11);
  EXPECT_EQ(Q_SUCCESS, Run(DEVCLASS_CDROM, QREAD, 9996, 10));
  ASSERT_EQ(1u, Drive->Cdbs.size());
  EXPECT_EQ(4, Drive->Cdbs[0][8]) << "only the blocks the disc holds are asked";
  EXPECT_EQ(6, Last.Remaining);
  EXPECT_EQ(10000u, X().Media.Position);
}

// A write that the drive stops at the very end of the disc has written everything; short of
// the end the same answer is a failure.
TEST_F(TransferScripted, WriteStoppedAtTheEndOfTheDiscCountsAsWritten) {
  X().Media.WriteRunOpen = TRUE;
  X().Media.NextWritable = 10000 - kChunk;
  Drive->Script.push_back(Sense(5, 0x63));
  Last.Command = QWRITE;
  Last.Block = 10000 - kChunk;
  Last.Count = kChunk;
  Data.assign(kChunk * kBlock, 1);
  Last.Data = Data.data();
  EXPECT_EQ(Q_SUCCESS, CdbRecorderTransfer(Client.get(), &Last, Data.data(), ULONG(Data.size())));
  EXPECT_EQ(0, Last.Remaining);
  EXPECT_EQ(10000u, X().Media.NextWritable);

  X().Media.WriteRunOpen = TRUE;
  X().Media.NextWritable = 200;
  Drive->Script.push_back(Sense(5, 0x63));
  Last.Block = 200;
  EXPECT_NE(Q_SUCCESS, QCode(CdbRecorderTransfer(Client.get(), &Last, Data.data(), ULONG(Data.size()))));
  EXPECT_EQ(kChunk, Last.Remaining);
}

// The first write of a run tells an older recorder how to write with its own mode pages, and
// the flush asks it where the next write goes with its own command.
TEST_F(TransferScripted, OlderCommandSetsSetUpTheirRunAndReadBackTheNextAddress) {
  std::vector<std::vector<uint8_t>> selected;
  Drive->Answer = [&selected](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    if (C.Cdb[0] == scsiop::kModeSelect6) selected.emplace_back(C.Data, C.Data + C.DataLength);
    if (C.Cdb[0] != scsiop::kModeSense6) return false;
    const uint32_t n = C.DataLength;
    std::fill(C.Data, C.Data + n, 0);
    C.Data[12] = C.Cdb[2];
    C.Data[13] = uint8_t(n - 14);
    C.Data[17] = 0x33;
    C.Data[19] = 1;
    R->Transferred = n;
    return true;
  };
  constexpr ULONG kAfterFlush = 100 + kChunk + 7;
  Drive->ReplyFor[0xE2] = {0, 0, 0, 0, uint8_t(kAfterFlush), 0};
  Drive->ReplyFor[0xE6] = {0, 0, 0, uint8_t(kAfterFlush - 5)};
  const struct {
    UCHAR Class;
    std::vector<std::pair<int, uint8_t>> LastSelect;  // bytes of the last page selected
    uint8_t FlushOpcode;
  } rows[] = {
      {1, {{15, 1}, {16, 1}}, 0xE2},
      {2, {{16, 0x10}, {17, 2}, {31, 0}, {35, 0}}, 0xF2},
      {4, {{4, 1}, {16, 0}}, 0xE6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.Class));
    X().Command.RecorderClass = row.Class;
    X().Media.NextWritable = 100;
    X().Media.WriteRunOpen = FALSE;
    selected.clear();
    Drive->Cdbs.clear();
    ASSERT_EQ(Q_SUCCESS, Run(DEVCLASS_WORM, QWRITE, 100, kChunk));
    ASSERT_FALSE(selected.empty());
    for (const auto& [at, value] : row.LastSelect) EXPECT_EQ(value, selected.back().at(at)) << "byte " << at;
    EXPECT_EQ(row.Class == 2 ? 2u : 1u, selected.size());
    EXPECT_TRUE(X().Media.WriteRunOpen);
    EXPECT_EQ(Q_SUCCESS, CdbFlushWrites(Client.get()));
    EXPECT_EQ(row.FlushOpcode, Drive->Cdbs.back()[0]);
    EXPECT_EQ(kAfterFlush, X().Media.NextWritable);
    EXPECT_EQ(kAfterFlush, X().Media.Position);
  }
}

// With the retry quirk an INVALID_COMMAND restarts the whole read; the first restart stops and
// starts the drive, unless the open itself had just started or loaded it.
TEST_F(TransferScripted, ReadRestartsResetTheDriveUnlessTheOpenHadToWakeIt) {
  X().Command.Quirks |= CDB_QUIRK_READ_RETRY_FUA;
  X().Command.RecorderClass = 3;
  Drive->Reply.assign(4 * kBlock, 0x11);
  for (UCHAR state : {CDB_START_FOUND_READY, CDB_START_STARTED, CDB_START_LOADED}) {
    SCOPED_TRACE(int(state));
    X().Media.StartState = state;
    Drive->Cdbs.clear();
    Drive->Script = {Sense(5, 0x24), Sense(5, 0x24)};
    EXPECT_EQ(Q_SUCCESS, Run(DEVCLASS_WORM, QREAD, 10, 4));
    EXPECT_EQ(0, Last.Remaining);
    if (state == CDB_START_FOUND_READY) {
      EXPECT_EQ(2u, Count(0x1B)) << "stopped and started once";
    } else {
      EXPECT_EQ(0u, Count(0x1B));
    }
  }
}

// On media that keep their defect list in a SIP table, a read goes around the replaced blocks
// and reads each from where the medium moved it; the addresses are the medium's physical ones.
TEST_F(TransferScripted, ReadOfSipMediaTakesReplacedBlocksFromTheirReplacements) {
  CdbMediaState& m = X().Media;
  m.Flags = CDB_MEDIA_SIP_OFFSET;
  constexpr ULONG kOffset = 0x1400;
  CdbSipTable* t = CdbAddSipTable(&m, kOffset, kOffset + 100, 2);
  ASSERT_NE(nullptr, t);
  t->Entries[0] = {kOffset + 5, 0x9000, {}};
  t->Entries[1] = {kOffset + 6, 0x9001, {}};
  Drive->Reply.assign(kChunk * kBlock, 0x11);
  for (UCHAR command : {QREAD, QVERIFY}) {
    Drive->Cdbs.clear();
    ASSERT_EQ(Q_SUCCESS, Run(DEVCLASS_WORM, command, 0, 10));
    std::vector<std::pair<ULONG, ULONG>> reads;
    for (const auto& c : Drive->Cdbs)
      if (c[0] == scsiop::kRead10)
        reads.emplace_back((c[2] << 24) | (c[3] << 16) | (c[4] << 8) | c[5], (c[7] << 8) | c[8]);
    const std::vector<std::pair<ULONG, ULONG>> expected = {
        {kOffset, 5}, {0x9000, 1}, {0x9001, 1}, {kOffset + 7, 3}};
    EXPECT_EQ(expected, reads);
    EXPECT_EQ(0, Last.Remaining);
  }
  // Writes go where they are sent; the drive does its own replacing.
  X().Media.WriteRunOpen = TRUE;
  X().Media.NextWritable = kOffset;
  Drive->Cdbs.clear();
  ASSERT_EQ(Q_SUCCESS, Run(DEVCLASS_WORM, QWRITE, 0, 10));
  EXPECT_EQ(1u, Count(0x2A));
  CdbFreeSipList(&m);
  EXPECT_EQ(nullptr, m.SipList);
  EXPECT_EQ(0u, m.SipCount);
}

}  // namespace
