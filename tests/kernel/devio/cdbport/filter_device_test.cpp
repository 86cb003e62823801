// The engine's filter devices on storage stacks: which stacks get one, what they record, the
// fake unit attention and the "no medium" answers the class driver sees, PnP and power.
#include "engine_stack.h"

#include <nt/po.h>

namespace {

storage::DeviceIdentity Identity(uint8_t Type, bool Removable, const char* Product = "DEVICE") {
  return {Type, Removable, "EMUL", Product, "1.00"};
}

struct SrbAnswer {
  NTSTATUS Irp;
  UCHAR SrbStatus, ScsiStatus;
  std::vector<UCHAR> Sense;
};

// Sends one SRB to Device as a class driver would, with a sense buffer of SenseLength bytes
// inside a larger guard area that must stay untouched.
SrbAnswer SendSrb(PDEVICE_OBJECT Device, UCHAR Opcode, UCHAR SenseLength, ULONG DataLength = 0) {
  std::vector<UCHAR> guard(64, 0xEE), data(DataLength);
  SCSI_REQUEST_BLOCK srb = {};
  srb.Length = sizeof(srb);
  srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb.CdbLength = Opcode >= 0x20 ? 10 : 6;
  srb.Cdb[0] = Opcode;
  if (Opcode == 0x12) srb.Cdb[4] = 36;
  if (Opcode == 0x28) srb.Cdb[8] = UCHAR(DataLength / 2048);
  srb.SenseInfoBuffer = SenseLength ? guard.data() : nullptr;
  srb.SenseInfoBufferLength = SenseLength;
  srb.DataBuffer = DataLength ? data.data() : nullptr;
  srb.DataTransferLength = DataLength;
  srb.SrbFlags = DataLength ? SRB_FLAGS_DATA_IN : 0;
  srb.TimeOutValue = 10;
  PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_SCSI;
  sp->Parameters.Scsi.Srb = &srb;
  srb.OriginalRequest = irp;
  SrbAnswer a;
  a.Irp = NtCallDriverAndWait(Device, irp, nullptr);
  a.SrbStatus = srb.SrbStatus;
  a.ScsiStatus = srb.ScsiStatus;
  for (size_t i = SenseLength; i < guard.size(); ++i) EXPECT_EQ(0xEE, guard[i]) << "sense written past its buffer";
  a.Sense.assign(guard.begin(), guard.begin() + SenseLength);
  return a;
}

class FilterDevice : public EngineStack {
 protected:
  // The device right below the class device.
  static PDEVICE_OBJECT FilterAbove(PDEVICE_OBJECT ClassDevice) {
    PDEVICE_OBJECT lower = IoGetLowerDeviceObject(ClassDevice);
    if (lower) ObDereferenceObject(lower);
    return lower;
  }
};

TEST_F(FilterDevice, StacksGetFiltersByKindAndBus) {
  NTSTATUS s = STATUS_UNSUCCESSFUL;
  // A fixed disk is left alone; its stack works on without the engine.
  EXPECT_EQ(nullptr, AddFiltered(Port.get(), 1, Identity(0, false), &s));
  EXPECT_EQ(STATUS_SUCCESS, s);
  const ULONG before = CdbFilterTableCount();
  PDEVICE_OBJECT removable = AddFiltered(Port.get(), 2, Identity(0, true));
  ASSERT_NE(nullptr, removable);
  PDEVICE_OBJECT tape = AddFiltered(Port.get(), 3, Identity(1, false));
  ASSERT_NE(nullptr, tape);
  EXPECT_EQ(before + 2, CdbFilterTableCount());

  CdbDriveAddress a;
  ASSERT_EQ(0, CdbFilterAddress(before, &a));
  EXPECT_EQ(kPort, a.Port);
  EXPECT_EQ(2, a.Target);
  EXPECT_EQ(Port->MaximumTransferLength(), a.MaxTransfer);
  EXPECT_EQ(CdbAsFilterDevice(removable)->LowerDevice, a.LowerDevice);
  EXPECT_FALSE(removable->Flags & DO_DEVICE_INITIALIZING);

  // Devices on a bus without SCSI addresses are numbered in the order they arrive, from 0 since
  // the driver started.
  std::unique_ptr<storage::ScsiPort> usb;
  ASSERT_EQ(STATUS_SUCCESS, storage::ScsiPort::Create(Config(9, BusTypeUsb), &usb));
  PDEVICE_OBJECT first = AddFiltered(usb.get(), 0, Identity(5, true));
  PDEVICE_OBJECT second = AddFiltered(usb.get(), 1, Identity(5, true));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(CDB_UNADDRESSED_PORT, CdbAsFilterDevice(first)->Port);
  EXPECT_EQ(0, CdbAsFilterDevice(first)->Target);
  EXPECT_EQ(CdbAsFilterDevice(first)->Target + 1, CdbAsFilterDevice(second)->Target);
  Ports.push_back(std::move(usb));
}

TEST_F(FilterDevice, SafeBootLeavesEveryStackAlone) {
  InitSafeBootMode = 1;
  EXPECT_EQ(nullptr, AddFiltered(Port.get(), 1, Identity(5, true)));
  InitSafeBootMode = 0;
}

// The class driver's claim names the filter device, so its commands come through the engine.
TEST_F(FilterDevice, ClassDriverLearnsOfMediaChangeOnceThroughFakeUnitAttention) {
  AddRecorder(1, u'E', {5, true, "EMUL", "RECORDER", "1.00"});
  PFILE_OBJECT file = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\E:", &file));
  ULONG changes = 0;
  // The recorder's own unit attention after the disc went in is the first change.
  NtDeviceIoControl(file, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &changes, sizeof(changes), nullptr);
  NtClockAdvance(1000);
  ASSERT_EQ(STATUS_SUCCESS, NtDeviceIoControl(file, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &changes, sizeof(changes), nullptr));
  const ULONG seen = changes;

  CdbMarkUnitAttention(kPort, 0, 1, 0);
  ASSERT_EQ(STATUS_SUCCESS, NtDeviceIoControl(file, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &changes, sizeof(changes), nullptr));
  EXPECT_EQ(seen + 1, changes);
  ASSERT_EQ(STATUS_SUCCESS, NtDeviceIoControl(file, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &changes, sizeof(changes), nullptr));
  EXPECT_EQ(seen + 1, changes) << "the mark is taken by one TEST UNIT READY";
  NtCloseFile(file);
}

TEST_F(FilterDevice, FakeSenseIsFixedFormatAndStaysInsideTheCallersBuffer) {
  AddRecorder(1, u'E', {5, true, "EMUL", "RECORDER", "1.00"});
  PDEVICE_OBJECT filter = FilterAbove(ClassDevices[0]);
  ASSERT_NE(nullptr, CdbAsFilterDevice(filter));
  struct Row { UCHAR SenseLength; UCHAR AdditionalLength; };
  for (Row row : {Row{18, 10}, Row{26, 18}, Row{8, 0}, Row{4, 0}}) {
    CdbMarkUnitAttention(kPort, 0, 1, 0);
    SrbAnswer a = SendSrb(filter, 0x00, row.SenseLength);
    EXPECT_EQ(STATUS_SUCCESS, a.Irp);
    EXPECT_EQ(SRB_STATUS_AUTOSENSE_VALID, a.SrbStatus);
    EXPECT_EQ(SCSISTAT_CHECK_CONDITION, a.ScsiStatus);
    EXPECT_EQ(0x70, a.Sense[0]);
    EXPECT_EQ(0x06, a.Sense[2]);
    if (row.SenseLength > 7) {
      EXPECT_EQ(row.AdditionalLength, a.Sense[7]) << int(row.SenseLength);
    }
    if (row.SenseLength > 13) {
      EXPECT_EQ(0x28, a.Sense[12]);
    }
  }
  // A TEST UNIT READY without a sense buffer cannot carry the attention: it passes and the
  // mark waits.
  CdbMarkUnitAttention(kPort, 0, 1, 0);
  SrbAnswer plain = SendSrb(filter, 0x00, 0);
  EXPECT_NE(SRB_STATUS_AUTOSENSE_VALID, plain.SrbStatus) << "went to the drive, not answered here";
  EXPECT_EQ(0x06, SendSrb(filter, 0x00, 18).Sense[2]);
}

TEST_F(FilterDevice, OwnedDriveShowsTheClassDriverNoMediumButItsIdentity) {
  AddRecorder(1, u'E', {5, true, "EMUL", "RECORDER", "1.00"});
  PDEVICE_OBJECT filter = FilterAbove(ClassDevices[0]);
  PDEVICE_OBJECT lower = CdbClaimDevice(CALLER_USER, kPort, 0, 1, 0);
  ASSERT_NE(nullptr, lower);
  ObDereferenceObject(lower);

  SrbAnswer read = SendSrb(filter, 0x28, 18, 2048);
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, read.Irp);
  EXPECT_EQ(0x70, read.Sense[0]);
  EXPECT_EQ(0x02, read.Sense[2]);
  EXPECT_EQ(0x3A, read.Sense[12]);
  SrbAnswer inquiry = SendSrb(filter, 0x12, 18, 36);
  EXPECT_EQ(STATUS_SUCCESS, inquiry.Irp);
  EXPECT_EQ(SCSISTAT_GOOD, inquiry.ScsiStatus);

  // Removal is refused while the engine owns the drive, and passes once it lets go.
  EXPECT_EQ(STATUS_UNSUCCESSFUL, SendPnp(filter, IRP_MN_QUERY_REMOVE_DEVICE));
  CdbReleaseDevice();
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(filter, IRP_MN_QUERY_REMOVE_DEVICE));

  // A kernel client shares the drive with the class driver.
  lower = CdbClaimDevice(CALLER_KERNEL, kPort, 0, 1, 0);
  ASSERT_NE(nullptr, lower);
  ObDereferenceObject(lower);
  EXPECT_EQ(nullptr, CdbOwnedFilterDevice());
}

TEST_F(FilterDevice, RemovalTakesTheDriveOutOfTheEngine) {
  PDEVICE_OBJECT filter = AddFiltered(Port.get(), 1, Identity(5, true));
  ASSERT_NE(nullptr, filter);
  PDEVICE_OBJECT lower = CdbAsFilterDevice(filter)->LowerDevice;
  EXPECT_TRUE(CdbReferenceOurDevice(lower));
  ObDereferenceObject(lower);
  Filters.clear();
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(filter, IRP_MN_REMOVE_DEVICE));
  EXPECT_FALSE(CdbReferenceOurDevice(lower));
  EXPECT_EQ(lower, IoGetAttachedDevice(lower)) << "the filter detached itself";
}

TEST_F(FilterDevice, PagingPathKeepsTheFilterOutOfPageablePowerHandling) {
  PDEVICE_OBJECT filter = AddFiltered(Port.get(), 1, Identity(0, true));
  ASSERT_NE(nullptr, filter);
  auto paging = [](BOOLEAN InPath) {
    return [InPath](PIO_STACK_LOCATION sp) {
      sp->Parameters.UsageNotification.InPath = InPath;
      sp->Parameters.UsageNotification.Type = DeviceUsageTypePaging;
    };
  };
  filter->Flags |= DO_POWER_PAGABLE;
  // The device below refuses: nothing changes.
  EXPECT_NE(STATUS_SUCCESS, SendPnp(filter, IRP_MN_DEVICE_USAGE_NOTIFICATION, paging(TRUE)));
  EXPECT_TRUE(filter->Flags & DO_POWER_PAGABLE);
  EXPECT_EQ(0, CdbAsFilterDevice(filter)->PagingPathCount);
  // The first paging file arrives, a second one, then both leave.
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(filter, IRP_MN_DEVICE_USAGE_NOTIFICATION, paging(TRUE), STATUS_SUCCESS));
  EXPECT_FALSE(filter->Flags & DO_POWER_PAGABLE);
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(filter, IRP_MN_DEVICE_USAGE_NOTIFICATION, paging(TRUE), STATUS_SUCCESS));
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(filter, IRP_MN_DEVICE_USAGE_NOTIFICATION, paging(FALSE), STATUS_SUCCESS));
  EXPECT_FALSE(filter->Flags & DO_POWER_PAGABLE);
  // Leaving the last path fails below: the flag set for it is taken back.
  EXPECT_NE(STATUS_SUCCESS, SendPnp(filter, IRP_MN_DEVICE_USAGE_NOTIFICATION, paging(FALSE)));
  EXPECT_FALSE(filter->Flags & DO_POWER_PAGABLE);
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(filter, IRP_MN_DEVICE_USAGE_NOTIFICATION, paging(FALSE), STATUS_SUCCESS));
  EXPECT_TRUE(filter->Flags & DO_POWER_PAGABLE);
  EXPECT_EQ(0, CdbAsFilterDevice(filter)->PagingPathCount);

  // Power requests go down the stack.
  PIRP irp = IoAllocateIrp(filter->StackSize, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_POWER;
  IoGetNextIrpStackLocation(irp)->MinorFunction = IRP_MN_SET_POWER;
  EXPECT_EQ(STATUS_SUCCESS, NtCallDriverAndWait(filter, irp, nullptr));
}

}  // namespace
