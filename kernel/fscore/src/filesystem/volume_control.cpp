// The user's file-system controls on a volume: lock and unlock, dismount, and the questions
// whether it is mounted, dirty or a path is valid; oplock requests go to the oplock package.
#include <shared/storage_requests.h>

#include "filesystem/fs_request.h"

namespace {

// FsUserFsRequest tries this table before its switch, so a code listed here goes to OplockRequest
// and needs an open of a user file, not of the volume.
constexpr ULONG OPLOCK_CODES[] = {FSCTL_REQUEST_OPLOCK_LEVEL_1,   FSCTL_REQUEST_OPLOCK_LEVEL_2,
                                  FSCTL_REQUEST_BATCH_OPLOCK,     FSCTL_OPLOCK_BREAK_ACKNOWLEDGE,
                                  FSCTL_OPBATCH_ACK_CLOSE_PENDING, FSCTL_OPLOCK_BREAK_NOTIFY,
                                  FSCTL_OPLOCK_BREAK_ACK_NO_2,    FSCTL_REQUEST_FILTER_OPLOCK};
// Handles and user references of an otherwise unused volume: the two volume Fcbs, plus the
// locking handle when there is one.
constexpr ULONG IDLE_USER_REFERENCES = 2;

[[noreturn]] VOID Fail(IrpContext* C, NTSTATUS S) { FS_RAISE(C, S, FS_FILE_MOUNT); }

// Information has to be stored before CompleteRequest, because the request may be gone once it is
// completed. Callers return straight after this and must not touch Irp again.
NTSTATUS Done(IrpContext* C, PIRP Irp, NTSTATUS S, ULONG_PTR Information = 0) {
  Irp->IoStatus.Information = Information;
  CompleteRequest(C, Irp, S);
  return S;
}

Vcb* VolumeOpenOrFail(IrpContext* C, PFILE_OBJECT File, Ccb** Handle) {
  Fcb* f;
  if (DecodeFileObject(C, File, &f, Handle) != UserVolumeOpen) Fail(C, STATUS_INVALID_PARAMETER);
  return C->Vcb;
}

NTSTATUS OplockRequest(IrpContext* C, PIRP Irp, PFILE_OBJECT File) {
  Fcb* f;
  Ccb* h;
  if (DecodeFileObject(C, File, &f, &h) != UserFileOpen) Fail(C, STATUS_INVALID_PARAMETER);
  // With no sharing readers recorded, the count comes from FcbCleanup: SharedRead 2 and OpenCount
  // 3 pass 3, while SharedRead 0 and FcbCleanup 1 pass 1.
  ULONG openCount = f->ShareAccess.SharedRead ? f->ShareAccess.OpenCount : f->FcbCleanup;
  NTSTATUS s = FsRtlOplockFsctrl(&f->Oplock, Irp, openCount);  // completes or keeps the request
  // The oplock package owns the request from here on, so only the context is released; going
  // through Done would complete the request twice.
  CleanupIrpContext(C, FALSE);
  return s;
}

}  // namespace

// The caller holds VcbResource exclusive and has it again on return, but it is dropped in between,
// so nothing learned about the volume before the call can be relied on afterwards. A null File
// takes the lock without a handle.
NTSTATUS LockVolumeInternal(IrpContext* C, Vcb* V, PFILE_OBJECT File) {
  PurgeVolume(C, V, FALSE);
  // Waiting with the resource held could block lazy writer work that needs this volume, and the
  // wait would then not end.
  ExReleaseResourceLite(&V->VcbResource);
  CcWaitForCurrentLazyWriterActivity();
  ExAcquireResourceExclusiveLite(&V->VcbResource, TRUE);
  // The lazy writer's pass let go of caches nobody uses: their closes are queued, not counted.
  FspClose(V);
  FlushVolumeFiles(C, V);
  ULONG handles = File ? 1 : 0;
  BOOLEAN writable = DriveIsWritable(V->Drive);
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  // The test and the setting of VPB_LOCKED share one hold of the VPB spin lock, so two lockers
  // cannot both win. On a writable drive, a lock through a handle needs VcbCleanup 1 and
  // VcbUserReference 3, and one without a handle needs 0 and 2; one more open file refuses either.
  // On a drive that is not writable, open files do not matter.
  BOOLEAN granted = !(V->Vpb->Flags & VPB_LOCKED) &&
                    (!writable || (V->VcbCleanup == handles && V->VcbUserReference == IDLE_USER_REFERENCES + handles));
  if (granted) {
    V->VcbState |= VCB_STATE_LOCKED;
    V->Vpb->Flags |= VPB_LOCKED;
    V->VolumeLockFileObject = File;
  }
  IoReleaseVpbSpinLock(irql);
  if (granted) return STATUS_SUCCESS;
  return File ? STATUS_ACCESS_DENIED : STATUS_DEVICE_BUSY;
}

NTSTATUS UnlockVolumeInternal(Vcb* V, PFILE_OBJECT File) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  // Only the file object that took the lock can release it; a lock taken with a null File is
  // released by passing null again.
  BOOLEAN ours = (V->VcbState & VCB_STATE_LOCKED) && V->VolumeLockFileObject == File;
  if (ours) {
    V->VcbState &= ~VCB_STATE_LOCKED;
    V->Vpb->Flags &= ~VPB_LOCKED;
    V->VolumeLockFileObject = nullptr;
  }
  IoReleaseVpbSpinLock(irql);
  return ours ? STATUS_SUCCESS : STATUS_NOT_LOCKED;
}

NTSTATUS FsUserFsRequest(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PFILE_OBJECT file = sp->FileObject;
  ULONG code = sp->Parameters.FileSystemControl.FsControlCode;
  for (ULONG oplock : OPLOCK_CODES)
    if (code == oplock) return OplockRequest(C, Irp, file);
  Ccb* handle = nullptr;
  switch (code) {
    case FSCTL_INVALIDATE_VOLUMES:
      return FsInvalidateVolumes(C, Irp);
    case FSCTL_LOCK_VOLUME: {
      Vcb* v = VolumeOpenOrFail(C, file, &handle);
      // A request posted because the volume was busy comes back here: it announces once.
      if (!(C->Flags & IRP_CONTEXT_LOCK_ANNOUNCED)) {
        C->Flags |= IRP_CONTEXT_LOCK_ANNOUNCED;
        FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_LOCK);
      }
      // This stays outside the try: if it raises, the handler must not release a resource that was
      // never acquired, and the announced flag must survive for the posted retry.
      AcquireResource(C, &v->VcbResource, FALSE, AcquireExclusive);
      NTSTATUS s;
      try {
        VerifyVcb(C, v);
        s = LockVolumeInternal(C, v, file);
      } catch (...) {
        ExReleaseResourceLite(&v->VcbResource);
        FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_LOCK_FAILED);
        C->Flags &= ~IRP_CONTEXT_LOCK_ANNOUNCED;  // a retry after a verify asks anew
        throw;
      }
      ExReleaseResourceLite(&v->VcbResource);
      // A refused lock comes back as a status, not an exception, so the handler above has not
      // announced the failure.
      if (!NT_SUCCESS(s)) FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_LOCK_FAILED);
      return Done(C, Irp, s);
    }
    case FSCTL_UNLOCK_VOLUME: {
      Vcb* v = VolumeOpenOrFail(C, file, &handle);
      NTSTATUS s = UnlockVolumeInternal(v, file);
      if (NT_SUCCESS(s)) FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_UNLOCK);
      return Done(C, Irp, s);
    }
    case FSCTL_DISMOUNT_VOLUME: {
      Vcb* v = VolumeOpenOrFail(C, file, &handle);
      // DataResource is taken before VcbResource, the same order as in PerformVerify; reversing it
      // here could deadlock.
      ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
      ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
      NTSTATUS s = STATUS_VOLUME_DISMOUNTED;
      // Only the condition changes here: later VerifyVcb calls raise STATUS_FILE_INVALID, and the
      // records go when CheckForDismount finds them idle. A second dismount finds the volume no
      // longer mounted and gets STATUS_VOLUME_DISMOUNTED.
      if (v->VcbCondition == VCB_MOUNTED) {
        v->VcbCondition = VCB_INVALID;
        handle->Flags |= CCB_FLAG_DISMOUNTED;
        s = STATUS_SUCCESS;
      }
      ExReleaseResourceLite(&v->VcbResource);
      ExReleaseResourceLite(&FsData.DataResource);
      return Done(C, Irp, s);
    }
    case FSCTL_IS_VOLUME_MOUNTED: {
      Vcb* v = C->Vcb;
      if (!v) Fail(C, STATUS_INVALID_PARAMETER);
      // A volume that is not usable is reported by the exception raised here, so reaching Done is
      // itself the answer.
      VerifyVcb(C, v);
      if (!DriveIsRecognized(v->Drive)) Fail(C, STATUS_WRONG_VOLUME);
      return Done(C, Irp, STATUS_SUCCESS);
    }
    case FSCTL_IS_PATHNAME_VALID:
      return Done(C, Irp, STATUS_SUCCESS);
    case FSCTL_IS_VOLUME_DIRTY: {
      Vcb* v = C->Vcb;
      if (!v) Fail(C, STATUS_INVALID_PARAMETER);
      PVOID out = Irp->AssociatedIrp.SystemBuffer;
      if (!out || sp->Parameters.FileSystemControl.OutputBufferLength < sizeof(ULONG))
        Fail(C, STATUS_INVALID_USER_BUFFER);
      *static_cast<ULONG*>(out) = 0;
      // Information stays 0 on this path, so the caller is told that no bytes were returned.
      if (v->VcbCondition != VCB_MOUNTED) return Done(C, Irp, STATUS_VOLUME_DISMOUNTED);
      return Done(C, Irp, STATUS_SUCCESS, sizeof(ULONG));
    }
    default:
      return Done(C, Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}
