// Cleanup: the last user handle of a file object is closed. The handle's cached access, locks,
// oplocks and change watches end, the formatter gets one of its handles back or commits the
// file, a pending delete is carried out, and a volume lock held by the handle is released.
#include <runtime/time.h>

#include "control/drive.h"
#include "filesystem/fs_request.h"
#include "control/operation_record.h"

namespace {

VOID CarryOutDelete(Vcb* V, Fcb* F) {
  BOOLEAN directory = !IsFileKey(F->Key);
  BOOLEAN deleted = FALSE;
  // Dirty data goes out while the file still has its handle: should the delete fail, nothing is
  // lost, and nothing is left for the lazy writer to send to a closed handle.
  PSECTION_OBJECT_POINTERS section = &F->Nonpaged->SegmentObject;
  if (!directory && section->SharedCacheMap) {
    IO_STATUS_BLOCK iosb{};
    CcFlushCache(section, nullptr, 0, &iosb);
  }
  if (!DriveReserve(V->Drive, 0)) return;
  // Out of the table before its key can go: once its handle is closed or its file deleted, the
  // formatter may give that key to the next file it opens or makes, and a create of that file
  // must not find this Fcb. A create already waiting for it looks again.
  RemoveFromFcbTable(V, F);
  if (!directory && F->Key.Handle && F->HandleCount == 1) {
    DriveCloseFcbFile(V->Drive, F);
  }
  deleted = directory ? DriveDeleteDir(V->Drive, &F->FullName) : DriveDelete(V->Drive, &F->FullName);
  if (!deleted) {
    // The file stays, and this Fcb lives on delete-pending for its last references only; the
    // next open makes a fresh one. A cleanup never fails.
    DriveRelease(V->Drive);
    return;
  }
  F->FcbState &= ~FCB_STATE_DELETE_PENDING;
  F->FcbState |= FCB_STATE_REMOVED;
  F->Header.FileSize.QuadPart = F->Header.ValidDataLength.QuadPart = 0;
  if (!directory) CcPurgeCacheSection(section, nullptr, 0, FALSE);
  FsRtlNotifyFullReportChange(V->NotifySync, &V->DirNotifyList, &F->FullName, F->FinalNameOffset,
                              nullptr, nullptr,
                              directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME,
                              FILE_ACTION_REMOVED, nullptr);
}

}  // namespace

NTSTATUS FsCleanup(IrpContext* C, PIRP Irp) {
  Vcb* v = C->Vcb;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  Fcb* f;
  Ccb* handle;
  TYPE_OF_OPEN kind = v ? DecodeFileObject(C, file, &f, &handle) : UnopenedFileObject;
  if (kind == UnopenedFileObject || kind == StreamFileOpen) {
    CompleteRequest(C, Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  AcquireResource(C, f->Header.Resource, FALSE, AcquireExclusive);
  file->Flags |= FO_CLEANUP_COMPLETE;
  ExReleaseResourceLite(f->Header.Resource);
  AcquireResource(C, &f->Nonpaged->FcbResource, FALSE, AcquireExclusive);

  if (kind == UserDirectoryOpen) {
    FsRtlNotifyCleanup(v->NotifySync, &v->DirNotifyList, handle);
  } else if (kind == UserFileOpen) {
    FsRtlCheckOplock(&f->Oplock, Irp, nullptr, nullptr, nullptr);
    if (f->FileLock) FsRtlFastUnlockAll(f->FileLock, file, IoGetRequestorProcess(Irp), nullptr);
    CcUninitializeCacheMap(file, nullptr, nullptr);
  }
  if (handle->Flags & CCB_FLAG_DELETE_ON_CLOSE) f->FcbState |= FCB_STATE_DELETE_PENDING;

  LockVcb(v);
  --f->FcbCleanup;
  --v->VcbCleanup;
  const BOOLEAN lastHandle = v->VcbCleanup == 0;
  UnlockVcb(v);
  BOOLEAN deleting = (f->FcbState & FCB_STATE_DELETE_PENDING) && !(f->FcbState & FCB_STATE_REMOVED) &&
                     f->FcbCleanup == 0;
  if (kind == UserFileOpen) {
    if (f->HandleCount > 1) {
      DriveCloseFcbFile(v->Drive, f);
    } else if (f->Key.Handle && !(f->FcbState & FCB_STATE_REMOVED) && !deleting) {
      // The lazy writer's last paging writes have reached the formatter before it commits.
      if (f->Nonpaged->SegmentObject.SharedCacheMap) {
        IO_STATUS_BLOCK iosb;
        CcFlushCache(&f->Nonpaged->SegmentObject, nullptr, 0, &iosb);
      }
      LONGLONG modified = TimeUnixUctToLocal(TimeNtToUnix(f->LastWriteTime));
      DriveCommit(v->Drive, reinterpret_cast<DRIVE_FILE>(f->Key.Handle), 0, &modified);
    }
  }
  // A file about to go is neither flushed nor committed first.
  if (deleting) CarryOutDelete(v, f);
  const BOOLEAN flushDrive = kind == UserFileOpen && (handle->Flags & CCB_FLAG_WRITE_THROUGH) && !deleting &&
                             !(v->VcbState & VCB_STATE_READ_ONLY);

  BOOLEAN purge = v->VcbCleanup == 0 && v->VcbCondition == VCB_NOT_MOUNTED;
  BOOLEAN unlocked = FALSE;
  LockVcb(v);
  if (v->VolumeLockFileObject == file) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    v->Vpb->Flags &= ~VPB_LOCKED;
    IoReleaseVpbSpinLock(irql);
    v->VcbState &= ~VCB_STATE_LOCKED;
    v->VolumeLockFileObject = nullptr;
    unlocked = TRUE;
  }
  UnlockVcb(v);
  IoRemoveShareAccess(file, &f->ShareAccess);
  ExReleaseResourceLite(&f->Nonpaged->FcbResource);
  if (unlocked) FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_UNLOCK);
  // A write-through handle's close returns once its data is on the disc.
  if (flushDrive) RunDriveFlush(v->Drive);
  // With the volume's last handle gone its changes are done for now: the drive they reserved
  // is let go after their flush, so that other programs can reach it.
  if (lastHandle && v->Drive && v->VcbCondition == VCB_MOUNTED && !(v->VcbState & VCB_STATE_READ_ONLY)) {
    SystemLockScope scope;
    RewindFollowsFlush(DriveFromTable(v->Drive), TRUE);
  }
  if (purge) {
    ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
    ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
    PurgeVolume(C, v, FALSE);
    ExReleaseResourceLite(&v->VcbResource);
    ExReleaseResourceLite(&FsData.DataResource);
  }
  CompleteRequest(C, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}
