// Plug-and-play requests on a volume: a removal is asked of the volume first (locked, flushed
// and unmounted when the device below agrees), carried out, cancelled, or forced by the device
// going away. Anything else goes to the device below unchanged.
#include <fscore/operation.h>

#include "control/drive.h"
#include "filesystem/fs_request.h"
#include "control/operation_record.h"

namespace {

NTSTATUS SignalBelowDone(PDEVICE_OBJECT, PIRP, PVOID Event) {
  KeSetEvent(static_cast<PKEVENT>(Event), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request to the device below and waits; the request stays the core's to complete.
NTSTATUS PassDownAndWait(Vcb* V, PIRP Irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, SignalBelowDone, &done, TRUE, TRUE, TRUE);
  NTSTATUS s = IoCallDriver(V->TargetDeviceObject, Irp);
  if (s == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    s = Irp->IoStatus.Status;
  }
  return s;
}

NTSTATUS Finish(IrpContext* C, PIRP Irp, NTSTATUS Status) {
  CompleteRequest(C, Irp, Status);
  return Status;
}

VOID UnmountDrive(DRIVE T, BOOLEAN Ejecting) {
  if (Ejecting) SetDriveEjecting(T, TRUE);
  {
    SystemLockScope scope;
    RunDriveOperation(DriveFromTable(T), OP_UNMOUNT, 0);
  }
  if (Ejecting) SetDriveEjecting(T, FALSE);
}

VOID Invalidate(Vcb* V) {
  if (V->VcbCondition != VCB_DISMOUNT_IN_PROGRESS) V->VcbCondition = VCB_INVALID;
}

// Runs the forced dismount check; TRUE when the volume is still there and still referenced.
BOOLEAN DismountStillReferenced(IrpContext* C, Vcb* V) {
  ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
  ExAcquireResourceExclusiveLite(&V->VcbResource, TRUE);
  BOOLEAN referenced = FALSE;
  if (CheckForDismount(C, V, TRUE)) {
    referenced = V->VcbReference != 0;
    ExReleaseResourceLite(&V->VcbResource);
  }
  ExReleaseResourceLite(&FsData.DataResource);
  return referenced;
}

NTSTATUS QueryRemove(IrpContext* C, PIRP Irp, Vcb* V) {
  DRIVE drive = V->Drive;
  if (!DriveIsIdle(drive)) return Finish(C, Irp, STATUS_DEVICE_BUSY);
  ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
  ExAcquireResourceExclusiveLite(&V->VcbResource, TRUE);
  NTSTATUS s = LockVolumeInternal(C, V, nullptr);
  ExReleaseResourceLite(&V->VcbResource);
  ExReleaseResourceLite(&FsData.DataResource);
  if (!NT_SUCCESS(s)) return Finish(C, Irp, s);
  RunDriveFlushAndRewind(drive);
  DriveRelease(drive);
  s = PassDownAndWait(V, Irp);
  if (!NT_SUCCESS(s)) {
    // The device stays: so does the volume, usable again.
    UnlockVolumeInternal(V, nullptr);
    return Finish(C, Irp, s);
  }
  UnmountDrive(drive, TRUE);
  if (DismountStillReferenced(C, V)) s = STATUS_DEVICE_BUSY;
  return Finish(C, Irp, s);
}

NTSTATUS Remove(IrpContext* C, PIRP Irp, Vcb* V) {
  DRIVE drive = V->Drive;
  if (!NT_SUCCESS(UnlockVolumeInternal(V, nullptr))) Invalidate(V);
  NTSTATUS s = PassDownAndWait(V, Irp);
  DismountStillReferenced(C, V);
  if (NT_SUCCESS(s) && drive) UnmountDrive(drive, FALSE);
  return Finish(C, Irp, s);
}

NTSTATUS SurpriseRemoval(IrpContext* C, PIRP Irp, Vcb* V) {
  Invalidate(V);
  NTSTATUS s = PassDownAndWait(V, Irp);
  DismountStillReferenced(C, V);
  return Finish(C, Irp, s);
}

}  // namespace

NTSTATUS FsPnp(IrpContext* C, PIRP Irp) {
  Vcb* v = C->Vcb;
  if (!v) return Finish(C, Irp, STATUS_INVALID_PARAMETER);
  switch (C->MinorFunction) {
    case IRP_MN_QUERY_REMOVE_DEVICE: return QueryRemove(C, Irp, v);
    case IRP_MN_REMOVE_DEVICE: return Remove(C, Irp, v);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      UnlockVolumeInternal(v, nullptr);
      return Finish(C, Irp, PassDownAndWait(v, Irp));
    case IRP_MN_SURPRISE_REMOVAL: return SurpriseRemoval(C, Irp, v);
    default: {
      PDEVICE_OBJECT below = v->TargetDeviceObject;
      IoSkipCurrentIrpStackLocation(Irp);
      CleanupIrpContext(C, FALSE);
      return IoCallDriver(below, Irp);
    }
  }
}
