// The dispatcher's routing by working class, the steps it takes before a write or a verify, and
// its tape bookkeeping, against a scripted drive.
#include "cdb_test_fixture.h"

#include "requests/dispatcher.h"

#include "transfer/transfer.h"

#include <memory>

namespace {

// Requests go straight into CdbDispatchCommand through Run, with no queue between, and the
// scripted replies decide what state of disc the dispatcher finds. Tests then judge it by the
// opcodes the drive saw, the result, and the flags left in the client's context. No transfer is
// set up, so a request that gets past the dispatcher's own steps ends in CDB_RESULT_NOT_OPEN,
// which serves as the sign that it got there. Context and recorded commands last from one Run to
// the next, so a test clears what it wants to start afresh.
class Dispatcher : public cdb_test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Client->Context.Media.DiscStateByte = CDB_STATE_UNREAD;
    Client->Context.Media.DriveStateByte = CDB_STATE_UNREAD;
    Client->Context.Media.Capacity = 2295104;
  }
  // The request is copied into Last, where the test can read what the dispatcher wrote back.
  // ExtendedDetail is zeroed so that a value found there afterwards comes from this call.
  QRESULT Run(UCHAR WorkingClass, IOREQ R) {
    X().Command.DeviceClass = WorkingClass;
    Client->ExtendedDetail = 0;
    Last = R;
    return CdbDispatchCommand(Client.get(), &Last, Data.data(), ULONG(Data.size()));
  }
  std::vector<uint8_t> Opcodes() {
    std::vector<uint8_t> ops;
    for (auto& c : Drive->Cdbs) ops.push_back(c[0]);
    return ops;
  }
  // The length field holds 32 because it leaves out its own two bytes of the 34. In Byte2 the low
  // two bits are the disc status and the next two the state of the last session, so 0x04 | 0x01 is
  // an incomplete session on an incomplete disc.
  static std::vector<uint8_t> DiscInfo(uint8_t Byte2, uint8_t BackgroundFormat) {
    std::vector<uint8_t> d(34, 0);
    d[1] = 32;
    d[2] = Byte2;
    d[7] = BackgroundFormat;
    return d;
  }

  std::vector<uint8_t> Data = std::vector<uint8_t>(4096);
  IOREQ Last{};
};

// Fields not named here stay zero, so a test that needs a position mode sets it on the returned
// request.
IOREQ Req(UCHAR Command, ULONG Block = 0, USHORT Count = 0) {
  IOREQ r{};
  r.Command = Command;
  r.Block = Block;
  r.Count = Count;
  return r;
}

TEST_F(Dispatcher, CommandsAClassDoesNotServeAreRefusedWithoutTouchingTheDrive) {
  struct Row { UCHAR Class; UCHAR Command; QRESULT Result; };
  const Row rows[] = {
      {DEVCLASS_TAPE, QTESTDMA, QR_TAPE_REFUSED},      {DEVCLASS_TAPE, QMOVEMEDIA, QR_TAPE_REFUSED},
      {DEVCLASS_TAPE, QCLOSESESSION, QR_TAPE_REFUSED}, {DEVCLASS_WORM, QTESTDMA, QR_CLASS_REFUSED},
      {DEVCLASS_WORM, QBULKERASE, QR_CLASS_REFUSED},   {DEVCLASS_WORM, QSETNAME, QR_CLASS_REFUSED},
      {DEVCLASS_CDROM, QWRITE, QR_CLASS_REFUSED},      {DEVCLASS_CDROM, QFORMAT, QR_CLASS_REFUSED},
      {DEVCLASS_CDROM, QREOPENMEDIA, QR_CLASS_REFUSED}, {DEVCLASS_CDROM, QCLOSESESSION, QR_CLASS_REFUSED},
      {DEVCLASS_RWOPTICAL, QMOVEMEDIA, QR_CLASS_REFUSED}, {DEVCLASS_DISK, QWRITEFILEMARK, QR_CLASS_REFUSED},
      {DEVCLASS_FILE, QREAD, QR_CLASS_REFUSED},        {DEVCLASS_WORM, 40, QR_CLASS_REFUSED},
  };
  for (const Row& row : rows) {
    // Set again for each row, because a refused command must not clear it as a served one might.
    X().AppendPosition = TRUE;
    EXPECT_EQ(row.Result, Run(row.Class, Req(row.Command, 0, 1))) << int(row.Class) << "/" << int(row.Command);
    // The command number is recorded even when the class refuses it.
    EXPECT_EQ(row.Command, Client->ExtendedDetail);
    EXPECT_TRUE(X().AppendPosition) << "the client's state is left as it was";
  }
  EXPECT_TRUE(Drive->Cdbs.empty());
}

TEST_F(Dispatcher, ServedCommandsReachTheirClassesHandlers) {
  struct Row { UCHAR Class; UCHAR Command; };
  const Row rows[] = {
      {DEVCLASS_TAPE, QREAD},          {DEVCLASS_TAPE, QRETENSION},     {DEVCLASS_WORM, QMOVEMEDIA},
      {DEVCLASS_WORM, QCLOSESESSION},  {DEVCLASS_CDROM, QREAD},         {DEVCLASS_CDROM, QSELPARTITION},
      {DEVCLASS_RWOPTICAL, QFORMAT},   {DEVCLASS_DISK, QCLOSESESSION},  {DEVCLASS_WORM, QPREVENT},
  };
  // A handler's own refusal may share the error code; the refusal of the class is the whole word.
  for (const Row& row : rows) {
    // The result may well be an error from the handler, as the requests carry no useful
    // parameters. Only the two class refusals would mean that the routing failed.
    const QRESULT r = Run(row.Class, Req(row.Command));
    EXPECT_TRUE(r != QR_CLASS_REFUSED && r != QR_TAPE_REFUSED) << int(row.Class) << "/" << int(row.Command);
  }
  // Reopening an optical medium has nothing to do.
  Drive->Cdbs.clear();
  EXPECT_EQ(Q_SUCCESS, Run(DEVCLASS_RWOPTICAL, Req(QREOPENMEDIA)));
  EXPECT_TRUE(Drive->Cdbs.empty());
}

TEST_F(Dispatcher, VerifyIsSkippedWhereTheDriveChecksTheMediumItself) {
  // Most rows differ from a neighbour in one respect. With defect reporting alone a rewritable
  // disc is verified, while adding random writing makes the drive's own checking enough.
  struct Row { UCHAR Class; ULONG Flags; UCHAR DiscStateByte; bool Skipped; };
  const Row rows[] = {
      {DEVCLASS_WORM, CDB_MEDIA_RANDOM_WRITABLE, 0, true},
      {DEVCLASS_WORM, CDB_MEDIA_INCREMENTAL, 0, false},
      {DEVCLASS_RWOPTICAL, 0, 3, true},
      {DEVCLASS_RWOPTICAL, CDB_MEDIA_DEFECT_REPORTING, 3, false},
      {DEVCLASS_RWOPTICAL, CDB_MEDIA_DEFECT_REPORTING | CDB_MEDIA_RANDOM_WRITABLE, 3, true},
      {DEVCLASS_RWOPTICAL, CDB_MEDIA_DEFECT_REPORTING | CDB_MEDIA_DVD, 1, true},
      {DEVCLASS_DISK, CDB_MEDIA_DEFECT_REPORTING | CDB_MEDIA_RESTRICTED_OVERWRITE, 3, false},
  };
  for (const Row& row : rows) {
    X().Media.Flags = row.Flags;
    X().Media.DiscStateByte = row.DiscStateByte;
    QRESULT r = Run(row.Class, Req(QVERIFY, 0, 4));
    if (row.Skipped) {
      EXPECT_EQ(Q_SUCCESS, r);
      EXPECT_EQ(0, Last.Remaining);
    } else {
      EXPECT_EQ(CDB_RESULT_NOT_OPEN, r) << "goes on to the transfer";
    }
  }
}

TEST_F(Dispatcher, StoppedMountRainierFormatRestartsBeforeTheFirstWrite) {
  // Both flags together make a write-once class disc count as a Mount Rainier one, which is what
  // leads the dispatcher to read the disc information.
  X().Media.Flags = CDB_MEDIA_INCREMENTAL | CDB_MEDIA_RANDOM_WRITABLE;
  Drive->ReplyFor[scsiop::kReadDiscInformation] = DiscInfo(0x04 | 0x01, 1);  // last session incomplete
  EXPECT_EQ(CDB_RESULT_NOT_OPEN, Run(DEVCLASS_WORM, Req(QWRITE, 0, 1))) << "goes on to the transfer";
  const std::vector<uint8_t> ops = Opcodes();
  // This guards the next line, which takes the first two opcodes: read disc information, then
  // format unit.
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ((std::vector<uint8_t>{0x51, 0x04}), std::vector<uint8_t>(ops.begin(), ops.begin() + 2));
  // Byte 8 follows the 4-byte list header and the 4-byte block count. Its upper six bits are the
  // format type: 0x90 >> 2 = 0x24.
  EXPECT_EQ(0x90, Drive->Written.at(8)) << "Mount Rainier format";
  EXPECT_TRUE(Drive->Written.at(1) & 0x02) << "immediate";
  // An immediate format returns before it is done, so the drive is polled with a test unit ready.
  // It answers GOOD the first time, hence one poll.
  EXPECT_EQ(1u, Count(0x00)) << "then waited for";

  // A complete session needs nothing.
  Drive->Cdbs.clear();
  Drive->ReplyFor[scsiop::kReadDiscInformation] = DiscInfo(0x0C | 0x01, 3);
  Run(DEVCLASS_WORM, Req(QWRITE, 0, 1));
  // The disc information is still read for this write, but a session state of 0x0C, complete,
  // leads to no format.
  EXPECT_EQ(std::vector<uint8_t>{0x51}, Opcodes());
}

TEST_F(Dispatcher, FirstWriteAtTheStartOfABdDiscCalibratesFirst) {
  X().Media.Flags = CDB_MEDIA_BD;
  Run(DEVCLASS_WORM, Req(QWRITE, 0, 1));
  // 0x54 is the power calibration command. It is sent for the write at block 0, and the one at
  // block 32 below goes without it.
  EXPECT_EQ(std::vector<uint8_t>{0x54}, Opcodes());
  Drive->Cdbs.clear();
  Run(DEVCLASS_WORM, Req(QWRITE, 32, 1));
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(Dispatcher, RewritableDvdFormattingIsFinishedOnceBeforeWriting) {
  // A disc whose format stands stopped over the whole disc: a DVD+RW resumes its background
  // format; a DVD-RW left so by a quick format has none to resume and is written as it is.
  struct Row { const char* Medium; USHORT Profile; ULONG Flags; bool Restarted; };
  const ULONG dvd = CDB_MEDIA_REWRITABLE_DVD | CDB_MEDIA_DVD;
  const Row rows[] = {
      {"DVD+RW", 0x1A, dvd | CDB_MEDIA_INCREMENTAL, true},
      {"DVD-RW", 0x13, dvd | CDB_MEDIA_RESTRICTED_OVERWRITE, false},
  };
  std::vector<uint8_t> structure(32, 0);
  structure[1] = 30;
  structure[9] = 0x03;  // data zone from 0x30000
  // With a capacity of 2295104, or 0x230540, the last sector is 0x30000 + 0x230540 - 1 = 0x26053F,
  // stored as 0x26, 0x05, 0x3F. The data zone then spans the whole capacity, as a fully formatted
  // disc's would.
  const ULONG end = 0x30000 + X().Media.Capacity - 1;
  structure[13] = uint8_t(end >> 16);
  structure[14] = uint8_t(end >> 8);
  structure[15] = uint8_t(end);
  Drive->ReplyFor[scsiop::kReadDiscStructure] = structure;
  // Status 3 is a disc that is neither blank nor written in sequence, and background format 1
  // means begun but not running.
  Drive->ReplyFor[scsiop::kReadDiscInformation] = DiscInfo(0x03, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Medium);
    Drive->Cdbs.clear();
    // Cleared so that the second medium is again at its first write; otherwise the preparation
    // would be passed over.
    X().Media.WriteOpen = FALSE;
    X().Media.Flags = row.Flags;
    // The configuration header alone: the current profile, no feature descriptor.
    Drive->ReplyFor[scsiop::kGetConfiguration] = {0, 0, 0, 4, 0, 0, uint8_t(row.Profile >> 8), uint8_t(row.Profile)};
    EXPECT_EQ(CDB_RESULT_NOT_OPEN, Run(DEVCLASS_RWOPTICAL, Req(QWRITE, 0, 1))) << "goes on to the transfer";
    EXPECT_EQ(row.Restarted ? 1u : 0u, Count(0x04));
    if (row.Restarted) {
      // The format type sits in the upper six bits: 0x98 >> 2 = 0x26.
      EXPECT_EQ(0x98, Drive->Written.at(8)) << "DVD+RW format restarted";
    }
    // It is set although the request itself ended in an error, so the preparation is marked done
    // before the transfer is tried.
    EXPECT_TRUE(X().Media.WriteOpen);
    Drive->Cdbs.clear();
    Run(DEVCLASS_RWOPTICAL, Req(QWRITE, 16, 1));
    EXPECT_TRUE(Opcodes().empty()) << "only before the first write";
  }

  // A DVD-RW marked for a quick format and left in the intermediate state is finished.
  Drive->Cdbs.clear();
  // This drops WriteOpen and the capacity left by the loop, but the drive's configuration and
  // structure replies from the last row stay in force.
  X().Media = {};
  X().Media.Flags = CDB_MEDIA_REWRITABLE_DVD | CDB_MEDIA_RANDOM_WRITABLE | CDB_MEDIA_RESTRICTED_OVERWRITE;
  X().Media.DvdRwMarked = TRUE;
  X().Media.DriveStateByte = CDB_STATE_UNREAD;
  Drive->ReplyFor[scsiop::kReadDiscInformation] = DiscInfo(0x03, 1);
  Run(DEVCLASS_RWOPTICAL, Req(QWRITE, 0, 1));
  EXPECT_EQ(2u, Count(0x04)) << "background restart, then the quick format";
  // The byte moves from unread to 2 once the quick format has been sent.
  EXPECT_EQ(2, X().Media.DriveStateByte);
}

TEST_F(Dispatcher, TapeAppendPositionHoldsOnlyAcrossCommandsThatKeepThePlace) {
  // The result is ignored because only the bookkeeping matters: a write of three blocks leaves the
  // tape where the next one can append.
  Run(DEVCLASS_TAPE, Req(QWRITE, 0, 3));
  EXPECT_TRUE(X().AppendPosition) << "blocks were written";
  // Set by hand, as the scripted drive reports no early warning. Reading the position must keep
  // it, and moving elsewhere must clear it.
  X().Command.EarlyWarning = TRUE;
  Run(DEVCLASS_TAPE, Req(QREADPOS));
  EXPECT_TRUE(X().AppendPosition);
  EXPECT_TRUE(X().Command.EarlyWarning);
  // A count of zero with an absolute position moves the tape without writing, so nothing shows
  // that it stands at the end of the data.
  IOREQ write = Req(QWRITE, 0, 0);
  write.PositionMode = POS_ABS;
  Run(DEVCLASS_TAPE, write);
  EXPECT_FALSE(X().AppendPosition) << "a write elsewhere";
  EXPECT_FALSE(X().Command.EarlyWarning);
  // The flag is clear at this point, so the end-of-data position alone must set it, even for a
  // read that transfers no blocks.
  IOREQ toEnd = Req(QREAD, 0, 0);
  toEnd.PositionMode = POS_EOD;
  Run(DEVCLASS_TAPE, toEnd);
  EXPECT_TRUE(X().AppendPosition) << "a transfer to the end of data";
}

}  // namespace
