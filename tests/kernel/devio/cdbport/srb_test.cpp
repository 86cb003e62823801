// The platform layer: SRBs on the lower device, data through the request's own buffer, transfer
// limit, status mapping, queue release and unit attentions, drives that are gone or never answer.
#include <gtest/gtest.h>

#include "cdb_test_fixture.h"

#include <nt/loader.h>
#include <nt/testhooks.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine_stack.h"

using namespace cdb_test;

namespace {

class SrbTest : public DriveTest {};

TEST(SrbStatusMap, NtStatusMapsToQResultByTable) {
  const struct {
    NTSTATUS in;
    USHORT expected;
  } cases[] = {
      {STATUS_UNSUCCESSFUL, 0x2110},          {STATUS_DISK_FULL, 0x2126},
      {(NTSTATUS)0x8000001E, 0x2166},         {(NTSTATUS)0xC0000014, 0x2113},
      {(NTSTATUS)0xC0000176, 0x2153},         {STATUS_NONEXISTENT_SECTOR, 0x2107},
      {STATUS_DEVICE_BUSY, 0x2121},           {STATUS_NO_MEMORY, 0x211B},
      {STATUS_INSUFFICIENT_RESOURCES, 0x215B}, {(NTSTATUS)0xC0000240, 0x213E},
      {(NTSTATUS)0xC0000178, 0x2154},         {STATUS_NO_MEDIA_IN_DEVICE, 0x2194},
      {(NTSTATUS)0x8000001D, 0x210B},         {STATUS_MEDIA_WRITE_PROTECTED, 0x2119},
      {STATUS_DEVICE_NOT_READY, 0x2110},      {STATUS_OBJECT_NAME_NOT_FOUND, 0x2115},
      {STATUS_IO_DEVICE_ERROR, 0x214F},       {STATUS_BUFFER_TOO_SMALL, 0x2165},
      {STATUS_INVALID_PARAMETER, 0x21CD},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, CdbMapNtStatus(0x21, c.in)) << std::hex << c.in;
}

TEST_F(SrbTest, Transfer_AboveAdapterMaximumRefusedUnsent) {
  std::vector<UCHAR> buf(0x10001);
  UCHAR cdb[10] = {scsiop::kRead10};
  Drive->Reply.assign(0x10000, 0xAB);
  EXPECT_EQ(0, CdbExecuteSrb(&S.Platform, cdb, 10, buf.data(), 0x10000, CDB_DATA_IN, nullptr));
  size_t sent = Drive->Cdbs.size();
  EXPECT_EQ(0x215D, CdbExecuteSrb(&S.Platform, cdb, 10, buf.data(), 0x10001, CDB_DATA_IN, nullptr));
  EXPECT_EQ(sent, Drive->Cdbs.size());
}

TEST_F(SrbTest, Data_CopiedBothWaysAndOnlyAsFarAsReturned) {
  for (ULONG len : {384u, 385u, 4096u}) {
    std::vector<UCHAR> out(len, 0x5C), in(len, 0xEE);
    UCHAR w[10] = {0x55};
    ASSERT_EQ(0, CdbExecuteSrb(&S.Platform, w, 10, out.data(), len, CDB_DATA_OUT, nullptr));
    EXPECT_EQ(out, Drive->Written);
    Drive->Reply.assign(10, 0x11);  // a short answer
    UCHAR r[10] = {0x5A};
    CdbSrbReply reply;
    EXPECT_EQ(0x238B, CdbExecuteSrb(&S.Platform, r, 10, in.data(), len, CDB_DATA_IN, &reply));
    EXPECT_EQ(10u, reply.Transferred);
    EXPECT_EQ(0x11, in[9]);
    EXPECT_EQ(0xEE, in[10]) << "bytes the drive never sent are left alone";
  }
}

// The packet of one command serves the next when it is big enough: what a command gets back is
// its own, never what the one before it left (sense, status, data), and a command larger than
// the kept packet gets one of its size (under ASan a transfer past the packet fails the test).
TEST_F(SrbTest, Packet_KeptForTheNextCommandWithNothingOfTheLastLeft) {
  Drive->Script.push_back(Sense(5, 0x24));
  UCHAR tur[6] = {scsiop::kTestUnitReady};
  CdbSrbReply reply;
  EXPECT_NE(0, CdbExecuteSrb(&S.Platform, tur, 6, nullptr, 0, CDB_DATA_NONE, &reply));
  EXPECT_TRUE(reply.SenseValid);
  std::vector<UCHAR> buf(0x10000, 0xEE);
  UCHAR read[10] = {scsiop::kRead10};
  for (UCHAR fill : {0xAB, 0xCD}) {
    Drive->Reply.assign(0x10000, fill);
    ASSERT_EQ(0, CdbExecuteSrb(&S.Platform, read, 10, buf.data(), 0x10000, CDB_DATA_IN, &reply));
    EXPECT_FALSE(reply.SenseValid);
    EXPECT_EQ(0x10000u, reply.Transferred);
    EXPECT_EQ(fill, buf[0]);
    EXPECT_EQ(fill, buf[0xFFFF]);
  }
  Drive->Reply.assign(10, 0x11);  // a short answer after a long one
  std::fill(buf.begin(), buf.end(), 0xEE);
  CdbExecuteSrb(&S.Platform, read, 10, buf.data(), 4096, CDB_DATA_IN, &reply);
  EXPECT_EQ(10u, reply.Transferred);
  EXPECT_EQ(0x11, buf[9]);
  EXPECT_EQ(0xEE, buf[10]);
}

TEST_F(SrbTest, Status_CheckConditionBusyConflictGiveDriveErrorWithStatus) {
  const struct {
    storage::ScsiResult in;
    USHORT expected;
    UCHAR status;
  } cases[] = {
      {Sense(5, 0x24), 0x214E, 2},
      {Status(SCSISTAT_BUSY), 0x214E, 8},
      {Status(SCSISTAT_RESERVATION_CONFLICT), 0x214E, 0x18},
  };
  for (const auto& c : cases) {
    Drive->Script.push_back(c.in);
    UCHAR cdb[6] = {scsiop::kTestUnitReady};
    CdbSrbReply reply;
    EXPECT_EQ(c.expected, CdbExecuteSrb(&S.Platform, cdb, 6, nullptr, 0, CDB_DATA_NONE, &reply));
    EXPECT_EQ(c.status, reply.ScsiStatus);
    // The queue frozen by the check condition was released: the next command runs.
    EXPECT_EQ(0, CdbExecuteSrb(&S.Platform, cdb, 6, nullptr, 0, CDB_DATA_NONE, nullptr));
  }
}

TEST_F(SrbTest, UnitAttention_WaitsUntilReadyMarksClassDriverAndEndsNotReady) {
  S.Platform.CdRom = TRUE;
  Drive->Script = {Sense(6, 0x28), Sense(2, 4, 1), Sense(2, 4, 1)};
  UCHAR cdb[10] = {scsiop::kRead10};
  UCHAR buf[2048];
  EXPECT_EQ(0x2110, CdbExecuteSrb(&S.Platform, cdb, 10, buf, 2048, CDB_DATA_IN, nullptr));
  EXPECT_EQ(3u, Count(0x00) + 0) << "polled with TEST UNIT READY until it answered";
  EXPECT_TRUE(CdbTakeUnitAttentionMark(Target));
  EXPECT_FALSE(CdbTakeUnitAttentionMark(Target));
}

// An empty drive has settled once it answers "no medium": the unit attention of a drive just
// powered on with its tray empty does not hold the command up for the settling limit.
TEST_F(SrbTest, UnitAttention_AnEmptyDriveHasSettled) {
  Drive->Script = {Sense(6, 0x29)};
  Drive->Answer = [](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    if (C.Cdb[0] != scsiop::kTestUnitReady) return false;
    *R = Sense(2, 0x3A);
    return true;
  };
  UCHAR cdb[10] = {scsiop::kModeSense10, 0x08, 0x2A};
  UCHAR page[64];
  const ULONGLONG before = NtClockNowMs();
  CdbExecuteSrb(&S.Platform, cdb, 10, page, sizeof page, CDB_DATA_IN, nullptr);
  EXPECT_EQ(1u, Count(0x00)) << "one TEST UNIT READY told the drive is empty";
  EXPECT_LT(NtClockNowMs() - before, 1000u);
}

TEST_F(SrbTest, Removal_DriveNoLongerOursEndsWithNoDrive) {
  CdbFilterTableRemove(Target);
  UCHAR cdb[6] = {scsiop::kTestUnitReady};
  EXPECT_EQ(0x2115, CdbExecuteSrb(&S.Platform, cdb, 6, nullptr, 0, CDB_DATA_NONE, nullptr));
  EXPECT_TRUE(Drive->Cdbs.empty());
  CdbDriveAddress a = S.Platform.Drive;
  CdbFilterTableAdd(Target, &a);
}

TEST_F(SrbTest, Removal_TargetGoneMidUseGivesErrorNotHang) {
  ASSERT_EQ(STATUS_SUCCESS, Port->RemoveTarget(0, 2, 0));
  Drive = nullptr;
  EXPECT_NE(0, CdbTestUnitReady(&S));
}

TEST_F(SrbTest, BadArguments_RefusedCleanly) {
  UCHAR cdb[16] = {scsiop::kRead10};
  EXPECT_EQ(0x211A, CdbExecuteSrb(&S.Platform, cdb, 0, nullptr, 0, CDB_DATA_NONE, nullptr));
  EXPECT_EQ(0x211A, CdbExecuteSrb(&S.Platform, cdb, 17, nullptr, 0, CDB_DATA_NONE, nullptr));
  EXPECT_EQ(0x211A, CdbExecuteSrb(&S.Platform, cdb, 10, nullptr, 512, CDB_DATA_IN, nullptr));
  EXPECT_EQ(0x211A, CdbExecuteSrb(nullptr, cdb, 10, nullptr, 0, CDB_DATA_NONE, nullptr));
}

// A drive whose driver keeps every request and answers none, not even a cancel, until the test
// answers them late. It sits in the engine's table of drives while it lives.
class SilentDrive {
 public:
  explicit SilentDrive(UCHAR Port) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\Silent");
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, Init));
    Driver = NtFindDriver(u"Silent");
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDevice(Driver, 0, nullptr, FILE_DEVICE_CD_ROM, 0, FALSE, &Device));
    Address = {Port, 0, 0, 0, 5, 0x10000, Device};
    EXPECT_EQ(STATUS_SUCCESS, CdbFilterTableAdd(Device, &Address));
  }
  ~SilentDrive() {
    CdbFilterTableRemove(Device);
    AnswerLate(STATUS_IO_DEVICE_ERROR);
    IoDeleteDriver(Driver);
  }
  // Completes every request kept so far. With Fill, SRBs succeed and those that read get Fill in
  // every byte they asked for, written where the SRB says, as a port's late DMA would.
  static void AnswerLate(NTSTATUS Status, std::optional<UCHAR> Fill = std::nullopt) {
    std::vector<PIRP> held;
    {
      std::lock_guard<std::mutex> g(Lock);
      held.swap(Held);
    }
    for (PIRP irp : held) {
      PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
      if (Fill && sp->MajorFunction == IRP_MJ_SCSI) {
        SCSI_REQUEST_BLOCK* srb = sp->Parameters.Scsi.Srb;
        if ((srb->SrbFlags & SRB_FLAGS_DATA_IN) && srb->DataBuffer)
          std::memset(srb->DataBuffer, *Fill, srb->DataTransferLength);
        srb->SrbStatus = SRB_STATUS_SUCCESS;
      }
      irp->IoStatus.Status = Status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
  }
  static size_t HeldCount() {
    std::lock_guard<std::mutex> g(Lock);
    return Held.size();
  }

  PDRIVER_OBJECT Driver = nullptr;
  PDEVICE_OBJECT Device = nullptr;
  CdbDriveAddress Address{};

 private:
  static NTSTATUS Keep(PDEVICE_OBJECT, PIRP Irp) {
    IoMarkIrpPending(Irp);
    std::lock_guard<std::mutex> g(Lock);
    Held.push_back(Irp);
    return STATUS_PENDING;
  }
  static NTSTATUS Init(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
    for (auto& f : Driver->MajorFunction) f = Keep;
    return STATUS_SUCCESS;
  }
  static inline std::mutex Lock;
  static inline std::vector<PIRP> Held;
};

// A command state on the silent drive, as a client's is after it opened the drive.
struct SilentState {
  explicit SilentState(const CdbDriveAddress& A) {
    EXPECT_EQ(0, CdbPlatformOpen(&S.Platform));
    S.Platform.Drive = A;
    S.Platform.Attached = TRUE;
    S.BlockSize = 2048;
    CdbInitCommandState(&S);
  }
  ~SilentState() { CdbPlatformClose(&S.Platform); }
  CdbCommandState S = {};
};

TEST(SrbStuck, ADeviceThatNeverAnswersEndsTheRequestAndIsNotUsedAgain) {
  NtClockUseVirtual(TRUE);
  const LONG engineBefore = NtPoolOutstanding(CDB_POOL_TAG);
  struct Row { const char* What; bool Srb; };
  for (Row row : {Row{"control request", false}, Row{"SRB", true}}) {
    SilentDrive drive(7);
    {
      SilentState state(drive.Address);
      CdbPlatformState& p = state.S.Platform;
      UCHAR cdb[6] = {scsiop::kTestUnitReady};
      USHORT r = row.Srb ? CdbExecuteSrb(&p, cdb, 6, nullptr, 0, CDB_DATA_NONE, nullptr)
                         : CdbDeviceControl(&p, IOCTL_STORAGE_CHECK_VERIFY2, nullptr, 0, nullptr, 0);
      EXPECT_EQ(Q_TIMEOUT, QCode(r)) << row.What;
      EXPECT_EQ(Q_NO_DRIVE, QCode(CdbExecuteSrb(&p, cdb, 6, nullptr, 0, CDB_DATA_NONE, nullptr))) << row.What;
      SilentState other(drive.Address);
      EXPECT_EQ(Q_NO_DRIVE, QCode(CdbTestUnitReady(&other.S))) << "nor by anyone else: " << row.What;
    }
    EXPECT_EQ(1u, SilentDrive::HeldCount()) << row.What;
    // The request comes back late, into memory the engine left for it, which goes with it.
    EXPECT_LT(engineBefore, NtPoolOutstanding(CDB_POOL_TAG)) << row.What;
    SilentDrive::AnswerLate(STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(engineBefore, NtPoolOutstanding(CDB_POOL_TAG)) << row.What;
  }
}

// A drive that answers with data after the engine gave up writes into the request's own buffer:
// the caller's buffer and the command state may both be gone by then (under ASan a write into
// either fails the test).
TEST(SrbStuck, ALateAnswerWithDataWritesIntoNoBufferThatIsGone) {
  NtClockUseVirtual(TRUE);
  const LONG engineBefore = NtPoolOutstanding(CDB_POOL_TAG);
  struct Row { const char* What; std::function<USHORT(CdbCommandState*, UCHAR*)> Run; };
  const Row rows[] = {
      {"a block read into the caller's buffer", [](CdbCommandState* S, UCHAR* Buf) { return CdbRead10(S, Buf, 0, 1, FALSE); }},
      {"a short answer", [](CdbCommandState* S, UCHAR*) { CdbInquiryData q; return CdbInquiry(S, &q); }},
      {"a write", [](CdbCommandState* S, UCHAR* Buf) { return CdbWriteBlocks(S, Buf, 0, 1, FALSE); }},
  };
  for (const Row& row : rows) {
    SilentDrive drive(7);
    auto buffer = std::make_unique<UCHAR[]>(2048);
    {
      SilentState state(drive.Address);
      EXPECT_NE(0, row.Run(&state.S, buffer.get())) << row.What;
    }
    buffer.reset();
    ASSERT_EQ(1u, SilentDrive::HeldCount()) << row.What;
    SilentDrive::AnswerLate(STATUS_SUCCESS, 0xA5);
    EXPECT_EQ(engineBefore, NtPoolOutstanding(CDB_POOL_TAG)) << row.What;
  }
}

// Through a client: the drive list asks every drive who it is; one that answers only after the
// engine gave up on it is left out, and its late answer lands nowhere the engine has freed.
class SrbStuckEngine : public EngineStack {
 protected:
  void SetUp() override {
    EngineStack::SetUp();
    Drive = std::make_unique<SilentDrive>(7);
  }
  void TearDown() override {
    Drive.reset();
    EngineStack::TearDown();
  }
  std::unique_ptr<SilentDrive> Drive;
};

TEST_F(SrbStuckEngine, ADriveThatAnswersTheListingLateIsLeftOutAndItsAnswerLandsInThePacket) {
  const LONG engineBefore = NtPoolOutstanding(CDB_POOL_TAG);
  {
    ExClient client;
    ASSERT_EQ(Q_SUCCESS, client.InstallResult);
    DRIVER_CONFIG found{};
    EXPECT_NE(Q_SUCCESS, ConfigRequest(client, QCONFIGFIRST, &found)) << "no drive answered in time";
    EXPECT_EQ(1u, SilentDrive::HeldCount());
  }
  SilentDrive::AnswerLate(STATUS_SUCCESS, 0xA5);
  EXPECT_EQ(engineBefore, NtPoolOutstanding(CDB_POOL_TAG));
}

// The drive that never answers is the one given up on; the drives after it in the table are
// still listed and opened, and nobody waits for the silent one again.
TEST_F(SrbStuckEngine, ADriveThatNeverAnswersHidesNoOtherDrive) {
  ASSERT_NE(nullptr, AddFiltered(Port.get(), 1, {5, true, "EMUL", "ANSWERS", "1.00"}));
  DRIVER_CONFIG found{};
  {
    ExClient lister;
    ASSERT_EQ(Q_SUCCESS, ConfigRequest(lister, QCONFIGFIRST, &found));
    EXPECT_STREQ("ANSWERS", found.Product);
  }
  ASSERT_EQ(1u, SilentDrive::HeldCount());
  const ULONGLONG before = NtClockNowMs();
  ExClient user(found);
  std::vector<UCHAR> scratch(64);
  IOREQ open = Request(QOPENDRIVE);
  open.Data = scratch.data();
  EXPECT_EQ(Q_SUCCESS, QCode(RunRequest(user, open)));
  EXPECT_EQ(1u, SilentDrive::HeldCount()) << "the silent drive was not asked again";
  EXPECT_EQ(before, NtClockNowMs());
  user.Uninstall();
}

}  // namespace
