// Close: the file object goes away and its references with it. The last reference of a
// mounted file or directory is kept a while on the delayed-close queue so that a reopen finds
// its Fcb; closes that cannot take their resources at once go to the asynchronous queue. One
// worker at a time drains both.
#include <runtime/thread.h>

#include "control/drive.h"
#include "filesystem/fs_request.h"
#include "control/operation_record.h"

namespace {

// The handle that dismounted or ejected the volume has the drive let it go as it closes: a
// volume still mounted is unmounted with eject once nothing else holds it, an invalidated one by
// a forced unmount.
VOID UnmountForClosingHandle(Vcb* V) {
  const ULONG condition = V->VcbCondition;
  if (!V->Drive || (condition != VCB_MOUNTED && condition != VCB_INVALID)) return;
  if (condition == VCB_MOUNTED) {
    SystemLockScope scope;
    Drive* d = DriveFromTable(V->Drive);
    if (!d->Mounted || !OpenVolumeForEject(d)) return;
    CloseVolumeForEject(d);
  }
  DriveRelease(V->Drive);
  SystemLockScope scope;
  RunDriveOperation(DriveFromTable(V->Drive), OP_UNMOUNT,
                    condition == VCB_MOUNTED ? OPFLAG_UNMOUNT_EJECT : OPFLAG_UNMOUNT_FORCED);
}

BOOLEAN TakeDismountScan() {
  ExAcquireFastMutex(&FsData.DataMutex);
  BOOLEAN due = FsData.DismountScanDue;
  FsData.DismountScanDue = FALSE;
  ExReleaseFastMutex(&FsData.DataMutex);
  return due;
}

// The dismount check of every volume gone or going, on the worker's own context.
VOID RunDismountScan() {
  FsRtlEnterFileSystem();
  ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
  IrpContext context{};
  context.NodeTypeCode = NODE_IRP_CONTEXT;
  context.NodeByteSize = sizeof(IrpContext);
  context.Flags = IRP_CONTEXT_ON_STACK | IRP_CONTEXT_WAIT | IRP_CONTEXT_IN_FSP;
  context.MajorFunction = IRP_MJ_CLOSE;
  ThreadContext thread;
  SetThreadContext(&context, &thread);
  ScanForDismount(&context);
  CleanupIrpContext(&context, FALSE);
  ExReleaseResourceLite(&FsData.DataResource);
  FsRtlExitFileSystem();
}

VOID CloseWorkItem(PDEVICE_OBJECT, PVOID) {
  FspClose(nullptr);
  if (TakeDismountScan()) RunDismountScan();
  InterlockedDecrement(&FsData.CloseWorkersQueued);
}

VOID StartWorkerLocked() {
  if (FsData.FspCloseActive) return;
  FsData.FspCloseActive = TRUE;
  InterlockedIncrement(&FsData.CloseWorkersQueued);
  IoQueueWorkItem(FsData.CloseItem, CloseWorkItem, CriticalWorkQueue, nullptr);
}

VOID QueueClose(IrpContext* C, Fcb* F, ULONG UserReference, BOOLEAN Delayed) {
  IrpContextLite* lite = nullptr;
  if (Delayed)
    lite = static_cast<IrpContextLite*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(IrpContextLite), TAG_IRP_CONTEXT_LITE));
  C->Flags |= IRP_CONTEXT_MORE_PROCESSING;
  CleanupIrpContext(C, TRUE);
  ExAcquireFastMutex(&FsData.DataMutex);
  if (lite) {
    lite->NodeTypeCode = NODE_IRP_CONTEXT_LITE;
    lite->NodeByteSize = sizeof(IrpContextLite);
    lite->Fcb = F;
    lite->UserReference = UserReference;
    lite->RealDevice = C->RealDevice;
    ListInsertTail(&FsData.DelayedCloseQueue, &lite->DelayedCloseLinks);
    if (++FsData.DelayedCloseCount > FsData.MaxDelayedCloseCount) {
      FsData.ReduceDelayedClose = TRUE;
      StartWorkerLocked();
    }
    ExReleaseFastMutex(&FsData.DataMutex);
    C->Flags &= ~IRP_CONTEXT_MORE_PROCESSING;
    CleanupIrpContext(C, FALSE);
    return;
  }
  C->Irp = reinterpret_cast<PIRP>(F);
  C->ExceptionStatus = static_cast<NTSTATUS>(UserReference);
  ListInsertTail(&FsData.AsyncCloseQueue, &C->WorkQueueItem.List);
  ++FsData.AsyncCloseCount;
  StartWorkerLocked();
  ExReleaseFastMutex(&FsData.DataMutex);
}

// The next queued close (of one volume, when given): a full context or a delayed-close record.
PVOID RemoveClose(Vcb* V, BOOLEAN* Lite) {
  PVOID found = nullptr;
  ExAcquireFastMutex(&FsData.DataMutex);
  for (PLIST_ENTRY e = FsData.AsyncCloseQueue.Flink; e != &FsData.AsyncCloseQueue; e = e->Flink) {
    IrpContext* c = FS_CONTAINING(e, IrpContext, WorkQueueItem.List);
    if (!V || c->Vcb == V) {
      ListRemove(e);
      --FsData.AsyncCloseCount;
      found = c;
      *Lite = FALSE;
      break;
    }
  }
  if (!found && (V || (FsData.ReduceDelayedClose &&
                       FsData.DelayedCloseCount > FsData.MinDelayedCloseCount))) {
    for (PLIST_ENTRY e = FsData.DelayedCloseQueue.Flink; e != &FsData.DelayedCloseQueue;
         e = e->Flink) {
      IrpContextLite* l = FS_CONTAINING(e, IrpContextLite, DelayedCloseLinks);
      if (!V || l->Fcb->Vcb == V) {
        ListRemove(e);
        --FsData.DelayedCloseCount;
        found = l;
        *Lite = TRUE;
        break;
      }
    }
  }
  if (!found && !V) {
    FsData.FspCloseActive = FALSE;
    FsData.ReduceDelayedClose = FALSE;
  }
  ExReleaseFastMutex(&FsData.DataMutex);
  return found;
}

// A volume that may go away once its last references are dropped.
BOOLEAN VcbMayGo(Vcb* V) {
  return V->VcbCondition != VCB_MOUNTED && V->VcbCondition != VCB_MOUNT_IN_PROGRESS &&
         V->VcbCleanup == 0;
}

}  // namespace

BOOLEAN CloseFcb(IrpContext* C, Vcb* V, Fcb* F, ULONG UserReference, BOOLEAN IgnoreWait) {
  if (!ExAcquireResourceSharedLite(&V->VcbResource, !IgnoreWait)) return FALSE;
  if (!ExAcquireResourceExclusiveLite(&F->Nonpaged->FcbResource, !IgnoreWait)) {
    ExReleaseResourceLite(&V->VcbResource);
    return FALSE;
  }
  LockVcb(V);
  --F->FcbReference;
  F->FcbUserReference -= UserReference;
  --V->VcbReference;
  V->VcbUserReference -= UserReference;
  UnlockVcb(V);
  BOOLEAN removed;
  TeardownStructures(C, F, &removed);
  if (!removed) ExReleaseResourceLite(&F->Nonpaged->FcbResource);
  ExReleaseResourceLite(&V->VcbResource);
  return TRUE;
}

NTSTATUS FsClose(IrpContext* C, PIRP Irp) {
  Vcb* v = C->Vcb;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  Fcb* f;
  Ccb* handle;
  TYPE_OF_OPEN kind = v ? DecodeFileObject(C, file, &f, &handle) : UnopenedFileObject;
  if (kind == UnopenedFileObject) {
    CompleteRequest(C, Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  ULONG userReference = 0;
  BOOLEAN dismounting = FALSE;
  if (handle) {
    dismounting = (handle->Flags & CCB_FLAG_DISMOUNTED) != 0;
    // Only once, by the request itself: a close finished by the worker has no handle any more.
    if (dismounting && (C->Flags & IRP_CONTEXT_TOP_LEVEL_CORE)) UnmountForClosingHandle(v);
    DeleteCcb(C, handle);
    userReference = 1;
  }
  SetFileObject(C, file, UnopenedFileObject, nullptr, nullptr);
  if (v->VcbCondition == VCB_MOUNTED && f->FcbReference == 1 &&
      (kind == UserFileOpen || kind == UserDirectoryOpen)) {
    Irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(Irp, IO_CD_ROM_INCREMENT);
    C->Irp = nullptr;
    QueueClose(C, f, userReference, TRUE);
    return STATUS_SUCCESS;
  }
  BOOLEAN mayGo = FALSE;
  BOOLEAN dataHeld = FALSE;
  if ((v->VcbCleanup == 0 || dismounting) && v->VcbCondition != VCB_MOUNTED &&
      (C->Flags & IRP_CONTEXT_TOP_LEVEL)) {
    ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
    dataHeld = TRUE;
    mayGo = VcbMayGo(v) || dismounting;
  }
  if (!CloseFcb(C, v, f, userReference, TRUE)) {
    if (dataHeld) ExReleaseResourceLite(&FsData.DataResource);
    Irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(Irp, IO_CD_ROM_INCREMENT);
    C->Irp = nullptr;
    QueueClose(C, f, userReference, FALSE);
    return STATUS_SUCCESS;
  }
  if (mayGo) {
    // Closes still queued for the volume hold references that would keep it forever. The
    // handle that dismounted the volume ends it whoever still has files open.
    FspClose(v);
    ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
    if (CheckForDismount(C, v, dismounting)) ExReleaseResourceLite(&v->VcbResource);
  }
  if (dataHeld) ExReleaseResourceLite(&FsData.DataResource);
  CompleteRequest(C, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

VOID WaitForCloseWorker() {
  constexpr ULONG kPollMs = 1;
  while (InterlockedCompareExchange(&FsData.CloseWorkersQueued, 0, 0) != 0) {
    // The worker may need the system lock its waiter holds.
    if (ThreadActive()) {
      ThreadSleep(kPollMs);
    } else {
      LARGE_INTEGER interval;
      interval.QuadPart = -static_cast<LONGLONG>(kPollMs) * 10000;
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
  }
}

VOID QueueDismountScan() {
  ExAcquireFastMutex(&FsData.DataMutex);
  FsData.DismountScanDue = TRUE;
  StartWorkerLocked();
  ExReleaseFastMutex(&FsData.DataMutex);
}

VOID FspClose(Vcb* V) {
  FsRtlEnterFileSystem();
  BOOLEAN lite;
  while (PVOID entry = RemoveClose(V, &lite)) {
    IrpContext stackContext;
    IrpContext* c;
    Fcb* f;
    ULONG userReference;
    if (lite) {
      auto* l = static_cast<IrpContextLite*>(entry);
      f = l->Fcb;
      userReference = l->UserReference;
      RtlZeroMemory(&stackContext, sizeof(stackContext));
      stackContext.NodeTypeCode = NODE_IRP_CONTEXT;
      stackContext.NodeByteSize = sizeof(IrpContext);
      stackContext.Flags = IRP_CONTEXT_ON_STACK | IRP_CONTEXT_WAIT;
      stackContext.MajorFunction = IRP_MJ_CLOSE;
      stackContext.Vcb = f->Vcb;
      stackContext.RealDevice = l->RealDevice;
      ExFreePool(l);
      c = &stackContext;
    } else {
      c = static_cast<IrpContext*>(entry);
      f = reinterpret_cast<Fcb*>(c->Irp);
      userReference = static_cast<ULONG>(c->ExceptionStatus);
      c->Irp = nullptr;
      c->ExceptionStatus = 0;
    }
    c->Flags |= IRP_CONTEXT_IN_FSP | IRP_CONTEXT_TOP_LEVEL_CORE | IRP_CONTEXT_TOP_LEVEL |
                IRP_CONTEXT_WAIT;
    if (V) c->Flags &= ~(IRP_CONTEXT_TOP_LEVEL | IRP_CONTEXT_TOP_LEVEL_CORE);
    ThreadContext thread;
    SetThreadContext(c, &thread);
    Vcb* v = f->Vcb;
    BOOLEAN dataHeld = FALSE;
    if (!V && VcbMayGo(v)) {
      ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
      dataHeld = TRUE;
    }
    CloseFcb(c, v, f, userReference, FALSE);
    if (dataHeld) {
      ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
      if (CheckForDismount(c, v, FALSE)) ExReleaseResourceLite(&v->VcbResource);
      ExReleaseResourceLite(&FsData.DataResource);
    }
    CompleteRequest(c, nullptr, STATUS_SUCCESS);
  }
  FsRtlExitFileSystem();
}
