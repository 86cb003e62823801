// The filter puts the drive's recorded address into every SRB, and leaves the address alone on
// a stack that could not tell it: an SRB must never be turned towards another target.
#include "hooked_drive.h"

namespace {

// The bottom of a stack that answers the address query as told and notes where SRBs point.
struct Bottom {
  bool Addressed = true;
  // Port 2, path 0, target 5, LUN 0: the port and target that the addressed case expects to find
  // again in the hook's event and in the SRB.
  SCSI_ADDRESS Address = {sizeof(SCSI_ADDRESS), 2, 0, 5, 0};
  UCHAR SeenTarget = 0;
} g_Bottom;

// Completes every IRP at once. Requests it does not know end in success, which lets the PnP remove
// at the end of a case succeed here too.
NTSTATUS BottomDispatch(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS s = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL && sp->Parameters.DeviceIoControl.IoControlCode == IOCTL_SCSI_GET_ADDRESS) {
    if (g_Bottom.Addressed && sp->Parameters.DeviceIoControl.OutputBufferLength >= sizeof(SCSI_ADDRESS)) {
      std::memcpy(Irp->AssociatedIrp.SystemBuffer, &g_Bottom.Address, sizeof(SCSI_ADDRESS));
      Irp->IoStatus.Information = sizeof(SCSI_ADDRESS);
    } else {
      s = STATUS_INVALID_DEVICE_REQUEST;
    }
  } else if (sp->MajorFunction == IRP_MJ_SCSI) {
    g_Bottom.SeenTarget = sp->Parameters.Scsi.Srb->TargetId;
    sp->Parameters.Scsi.Srb->SrbStatus = SRB_STATUS_SUCCESS;
  }
  Irp->IoStatus.Status = s;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return s;
}

NTSTATUS InitBottom(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) Driver->MajorFunction[i] = BottomDispatch;
  return STATUS_SUCCESS;
}

using FilterAddress = HookedDrive;

// Each case builds a device stack of its own, so an address recorded for the first cannot carry
// over to the second.
TEST_F(FilterAddress, SrbsGoToTheRecordedAddressOrStayAsSentWhenNoneIsKnown) {
  struct Case {
    bool Addressed;
    UCHAR ExpectedTarget;
    // All bits set stands for a port that is not known.
    ULONG ExpectedHookPort;
  } cases[] = {{true, 5, 2}, {false, 7, ~ULONG{0}}};
  Register(LoggingHook<0>);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\HookTestBottom");
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, InitBottom));
  PDRIVER_OBJECT bottom = NtFindDriver(u"HookTestBottom");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Addressed);
    // Set before AddDevice, so that the answer is in place whenever the filter asks.
    g_Bottom.Addressed = c.Addressed;
    PDEVICE_OBJECT pdo = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(bottom, 0, nullptr, FILE_DEVICE_CD_ROM, 0, FALSE, &pdo));
    // IoCreateDevice sets this flag, and attaching to a device that still carries it fails.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    ASSERT_EQ(STATUS_SUCCESS, Service->DriverExtension->AddDevice(Service, pdo));
    PDEVICE_OBJECT filter = IoGetAttachedDevice(pdo);
    ASSERT_NE(pdo, filter);

    NTSTATUS sent = STATUS_PENDING;
    // The SRB starts out at target 7, unlike the recorded 5, so SeenTarget tells a rewritten
    // address from an untouched one, and a value left by the previous case cannot pass.
    SendSrb(filter, scsiop::kTestUnitReady, &sent, 7);
    EXPECT_EQ(STATUS_SUCCESS, sent);
    EXPECT_EQ(c.ExpectedTarget, g_Bottom.SeenTarget);
    std::vector<HookEvent> events = g_HookLog.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(c.ExpectedHookPort, events[0].Port);

    PIRP remove = IoAllocateIrp(filter->StackSize, FALSE);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(remove);
    sp->MajorFunction = IRP_MJ_PNP;
    sp->MinorFunction = IRP_MN_REMOVE_DEVICE;
    EXPECT_EQ(STATUS_SUCCESS, NtCallDriverAndWait(filter, remove, nullptr));
    // With nothing attached above it, a device is its own top of stack.
    EXPECT_EQ(pdo, IoGetAttachedDevice(pdo)) << "the filter left the stack";
    IoDeleteDevice(pdo);
    // Drops what the removal may have logged, so that events[0] of the next case is its own.
    g_HookLog.Take();
  }
  IoDeleteDriver(bottom);
}

}  // namespace
