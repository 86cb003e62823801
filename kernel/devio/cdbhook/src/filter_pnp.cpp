// PnP requests of a filter device: start, the steps of removal, and the synthetic "medium not
// present" answer every hook gets before the drive's stack goes.
#include "cdbhook_data.h"

namespace {

constexpr UCHAR kTestUnitReadyLength = 6;
constexpr ULONG kSenseLength = 18;
constexpr UCHAR kFixedSenseCurrent = 0x70;
constexpr UCHAR kSenseKeyNotReady = 0x02;
constexpr UCHAR kAdditionalSenseLength = kSenseLength - 8;
constexpr UCHAR kMediumNotPresent = 0x3A;

NTSTATUS Complete(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down and waits for it; the caller completes it.
NTSTATUS PassDownAndWait(CdbHookFilter* F, PIRP Irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, SignalDone, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(F->LowerDevice, Irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return Irp->IoStatus.Status;
}

NTSTATUS PassDown(CdbHookFilter* F, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(F->LowerDevice, Irp);
}

// Every hook learns, as from a TEST UNIT READY, that the drive holds no medium any more.
VOID ReportMediumGone(PDEVICE_OBJECT Device, CdbHookFilter* F) {
  UCHAR cdb[kTestUnitReadyLength] = {};
  UCHAR status = SCSISTAT_CHECK_CONDITION;
  UCHAR sense[kSenseLength] = {};
  sense[0] = kFixedSenseCurrent;
  sense[2] = kSenseKeyNotReady;
  sense[7] = kAdditionalSenseLength;
  sense[12] = kMediumNotPresent;
  HookCall c = CallAbout(cdb, Device, F);
  c.Cdb = cdb;
  c.CdbLength = sizeof(cdb);
  c.ScsiStatus = &status;
  c.SenseBuffer = sense;
  c.SenseLength = sizeof(sense);
  CallHooksAfter(c);
}

NTSTATUS Remove(PDEVICE_OBJECT Device, CdbHookFilter* F, PIRP Irp) {
  ReportMediumGone(Device, F);
  NTSTATUS s = PassDownAndWait(F, Irp);
  if (NT_SUCCESS(s)) {
    if (CDB_REMOVAL_CALLBACK callback = HookListRemovalCallback()) callback(kCdbHookDriveRemoved);
    FilterListRemove(Device);
    IoDetachDevice(F->LowerDevice);
    IoDeleteDevice(Device);
  }
  return Complete(Irp, s);
}

}  // namespace

NTSTATUS HookFilterPnp(PDEVICE_OBJECT Device, PIRP Irp) {
  CdbHookFilter* f = AsHookFilter(Device);
  if (f == nullptr) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  switch (IoGetCurrentIrpStackLocation(Irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      NTSTATUS s = PassDownAndWait(f, Irp);
      if (NT_SUCCESS(s)) {
        Device->Characteristics |= f->LowerDevice->Characteristics;
        Device->AlignmentRequirement = f->LowerDevice->AlignmentRequirement;
        f->PnpState = kPnpStarted;
      }
      return Complete(Irp, s);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
      f->PnpState = kPnpQueryRemove;
      return PassDown(f, Irp);
    case IRP_MN_SURPRISE_REMOVAL:
      f->PnpState = kPnpSurpriseRemoved;
      return PassDown(f, Irp);
    case IRP_MN_REMOVE_DEVICE:
      return Remove(Device, f, Irp);
    default:
      return PassDown(f, Irp);
  }
}
