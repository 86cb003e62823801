// The platform layer: SRBs on the lower device, bounce buffer, transfer limit, status mapping,
// queue release and unit attentions, drives that are gone.
#include <gtest/gtest.h>

#include "cdb_test_fixture.h"

#include <nt/loader.h>
#include <nt/testhooks.h>

#include <vector>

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
  UCHAR cdb[10] = {0x28};
  Drive->Reply.assign(0x10000, 0xAB);
  EXPECT_EQ(0, CdbExecuteSrb(&S.Platform, cdb, 10, buf.data(), 0x10000, CDB_DATA_IN, nullptr));
  size_t sent = Drive->Cdbs.size();
  EXPECT_EQ(0x215D, CdbExecuteSrb(&S.Platform, cdb, 10, buf.data(), 0x10001, CDB_DATA_IN, nullptr));
  EXPECT_EQ(sent, Drive->Cdbs.size());
}

TEST_F(SrbTest, Bounce_SmallDataCopiedBothWaysAndOnlyAsFarAsReturned) {
  for (ULONG len : {384u, 385u}) {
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

TEST_F(SrbTest, Status_CheckConditionBusyConflictGiveDriveErrorWithStatus) {
  const struct {
    storage::ScsiResult in;
    USHORT expected;
    UCHAR status;
  } cases[] = {
      {Sense(5, 0x24), 0x214E, 2},
      {Status(storage::kStatusBusy), 0x214E, 8},
      {Status(storage::kStatusReservationConflict), 0x214E, 0x18},
  };
  for (const auto& c : cases) {
    Drive->Script.push_back(c.in);
    UCHAR cdb[6] = {0x00};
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
  UCHAR cdb[10] = {0x28};
  UCHAR buf[2048];
  EXPECT_EQ(0x2110, CdbExecuteSrb(&S.Platform, cdb, 10, buf, 2048, CDB_DATA_IN, nullptr));
  EXPECT_EQ(3u, Count(0x00) + 0) << "polled with TEST UNIT READY until it answered";
  EXPECT_TRUE(CdbTakeUnitAttentionMark(Target));
  EXPECT_FALSE(CdbTakeUnitAttentionMark(Target));
}

TEST_F(SrbTest, Removal_DriveNoLongerOursEndsWithNoDrive) {
  CdbFilterTableRemove(Target);
  UCHAR cdb[6] = {0x00};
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
  UCHAR cdb[16] = {0x28};
  EXPECT_EQ(0x211A, CdbExecuteSrb(&S.Platform, cdb, 0, nullptr, 0, CDB_DATA_NONE, nullptr));
  EXPECT_EQ(0x211A, CdbExecuteSrb(&S.Platform, cdb, 17, nullptr, 0, CDB_DATA_NONE, nullptr));
  EXPECT_EQ(0x211A, CdbExecuteSrb(&S.Platform, cdb, 10, nullptr, 512, CDB_DATA_IN, nullptr));
  EXPECT_EQ(0x211A, CdbExecuteSrb(nullptr, cdb, 10, nullptr, 0, CDB_DATA_NONE, nullptr));
}

// A device whose driver keeps every request and answers none, not even a cancel.
struct SilentDevice {
  static inline std::vector<PIRP> Held;
  static NTSTATUS Keep(PDEVICE_OBJECT, PIRP Irp) {
    IoMarkIrpPending(Irp);
    Held.push_back(Irp);
    return STATUS_PENDING;
  }
  static NTSTATUS Init(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
    for (auto& f : Driver->MajorFunction) f = Keep;
    return STATUS_SUCCESS;
  }
};

TEST(SrbStuck, ADeviceThatNeverAnswersEndsTheRequestAndIsNotUsedAgain) {
  NtClockUseVirtual(TRUE);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\Silent");
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, SilentDevice::Init));
  PDRIVER_OBJECT driver = NtFindDriver(u"Silent");
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_CD_ROM, 0, FALSE, &device));
  CdbDriveAddress a = {7, 0, 0, 0, 5, 0x10000, device};
  ASSERT_EQ(STATUS_SUCCESS, CdbFilterTableAdd(device, &a));
  const LONG engineBefore = NtPoolOutstanding(CDB_POOL_TAG);

  struct Row { const char* What; bool Srb; };
  for (Row row : {Row{"control request", false}, Row{"SRB", true}}) {
    CdbPlatformState p;
    ASSERT_EQ(0, CdbPlatformOpen(&p));
    p.Drive = a;
    p.Attached = TRUE;
    UCHAR cdb[6] = {0x00};
    USHORT r = row.Srb ? CdbExecuteSrb(&p, cdb, 6, nullptr, 0, CDB_DATA_NONE, nullptr)
                       : CdbDeviceControl(&p, IOCTL_STORAGE_CHECK_VERIFY2, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Q_TIMEOUT, QCode(r)) << row.What;
    EXPECT_TRUE(p.Stuck) << row.What;
    EXPECT_EQ(Q_NO_DRIVE, QCode(CdbExecuteSrb(&p, cdb, 6, nullptr, 0, CDB_DATA_NONE, nullptr))) << row.What;
    CdbPlatformClose(&p);
  }
  // The requests come back late, into memory the engine left for them, which goes with them.
  CdbFilterTableRemove(device);
  EXPECT_LT(engineBefore, NtPoolOutstanding(CDB_POOL_TAG));
  for (PIRP irp : SilentDevice::Held) {
    irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  SilentDevice::Held.clear();
  EXPECT_EQ(engineBefore, NtPoolOutstanding(CDB_POOL_TAG));
  IoDeleteDriver(driver);
}

}  // namespace
