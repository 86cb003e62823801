// Request contexts: their creation and recycling through a bounded free list, the top-level
// thread context, completion, resource acquisition and the raise routine.
#include <shared/storage_requests.h>

#include "filesystem/fs_request.h"

namespace {

VOID RestoreThreadContext(IrpContext* C) {
  // Only a context that SetThreadContext installed has this pointer set, so a nested request
  // leaves the thread's top-level IRP alone.
  ThreadContext* t = C->ThreadContext;
  if (!t) return;
  // The signature is cleared so that SetThreadContext can't take leftover memory for a live
  // context.
  t->Signature = 0;
  IoSetTopLevelIrp(t->SavedTopLevelIrp);
  C->ThreadContext = nullptr;
}

}  // namespace

IrpContext* CreateIrpContext(PIRP Irp, BOOLEAN CanWaitArg) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  BOOLEAN toFileSystem = sp->DeviceObject == FsData.FileSystemDeviceObject;
  // Invalidating volumes is the one control a handle on the file-system device sends.
  BOOLEAN invalidate = sp->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL &&
                       sp->MinorFunction == IRP_MN_USER_FS_REQUEST &&
                       sp->Parameters.FileSystemControl.FsControlCode == FSCTL_INVALIDATE_VOLUMES;
  // On the file-system device itself only create, cleanup, close and volume invalidation pass. The
  // raise comes before a context is taken, so nothing has to be returned.
  if (toFileSystem && sp->FileObject && sp->MajorFunction != IRP_MJ_CREATE &&
      sp->MajorFunction != IRP_MJ_CLOSE && sp->MajorFunction != IRP_MJ_CLEANUP && !invalidate)
    ExRaiseStatus(STATUS_INVALID_DEVICE_REQUEST);

  IrpContext* c = nullptr;
  ExAcquireFastMutex(&FsData.DataMutex);
  // Free contexts are chained through TopLevel, and IrpContextDepth counts them; both change only
  // under DataMutex.
  if (FsData.IrpContextDepth) {
    c = FsData.IrpContextList;
    FsData.IrpContextList = c->TopLevel;
    --FsData.IrpContextDepth;
  }
  ExReleaseFastMutex(&FsData.DataMutex);
  // Allocation happens outside the mutex. FsRtlAllocatePoolWithTag raises on failure, so c is not
  // null below.
  if (!c)
    c = static_cast<IrpContext*>(
        FsRtlAllocatePoolWithTag(NonPagedPool, sizeof(IrpContext), TAG_IRP_CONTEXT));
  // A recycled context still holds its last request's fields and the list link in TopLevel.
  RtlZeroMemory(c, sizeof(IrpContext));
  c->NodeTypeCode = NODE_IRP_CONTEXT;
  c->NodeByteSize = sizeof(IrpContext);
  c->Irp = Irp;
  if (sp->FileObject) c->RealDevice = sp->FileObject->DeviceObject;
  if (!toFileSystem) c->Vcb = VcbOfVolumeDevice(sp->DeviceObject);
  c->MajorFunction = sp->MajorFunction;
  c->MinorFunction = sp->MinorFunction;
  c->Flags = CanWaitArg ? IRP_CONTEXT_WAIT : IRP_CONTEXT_FORCE_POST;
  return c;
}

// Without IRP_CONTEXT_MORE_PROCESSING the context ends here and the caller must not use it again.
// With the flag it survives, and only the flags in the matching keep mask remain.
VOID CleanupIrpContext(IrpContext* C, BOOLEAN Post) {
  if (!(C->Flags & IRP_CONTEXT_MORE_PROCESSING)) {
    RestoreThreadContext(C);
    if ((C->Flags & IRP_CONTEXT_ALLOC_IO) && C->Io) ExFreePool(C->Io);
    // A stack context must reach neither the free list nor the pool.
    if (C->Flags & IRP_CONTEXT_ON_STACK) return;
    ExAcquireFastMutex(&FsData.DataMutex);
    if (FsData.IrpContextDepth < FsData.IrpContextMaxDepth) {
      C->TopLevel = FsData.IrpContextList;
      FsData.IrpContextList = C;
      ++FsData.IrpContextDepth;
      // Null marks that the list took the context; otherwise it is freed once the mutex is
      // released.
      C = nullptr;
    }
    ExReleaseFastMutex(&FsData.DataMutex);
    if (C) ExFreePool(C);
    return;
  }
  if (Post) {
    RestoreThreadContext(C);
    C->Flags &= IRP_CONTEXT_KEEP_ON_POST;
  } else {
    C->Flags &= IRP_CONTEXT_KEEP_ON_RETRY;
  }
}

VOID CompleteRequest(IrpContext* C, PIRP Irp, NTSTATUS Status) {
  if (C) CleanupIrpContext(C, FALSE);
  if (!Irp) return;
  // Only errors clear the count: a warning such as STATUS_BUFFER_OVERFLOW still returns the bytes
  // already written.
  if (NT_ERROR(Status) && (Irp->Flags & IRP_INPUT_OPERATION)) Irp->IoStatus.Information = 0;
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_CD_ROM_INCREMENT);
}

// T must stay valid until cleanup restores the saved value, because the thread's top-level IRP
// points at it.
VOID SetThreadContext(IrpContext* C, ThreadContext* T) {
  PIRP current = IoGetTopLevelIrp();
  if (!current) C->Flags |= IRP_CONTEXT_TOP_LEVEL;
  auto* existing = reinterpret_cast<ThreadContext*>(current);
  ULONG_PTR low, high;
  IoGetStackLimits(&low, &high);
  ULONG_PTR at = reinterpret_cast<ULONG_PTR>(current);
  // The top-level value may be a real IRP or a small system constant, so Signature is read only
  // after the address proves aligned and inside this thread's stack.
  BOOLEAN ours = at >= low && at + sizeof(ThreadContext) <= high && (at & 3) == 0 &&
                 existing->Signature == THREAD_CONTEXT_SIGNATURE;
  if ((C->Flags & IRP_CONTEXT_TOP_LEVEL) || !ours) {
    T->Signature = THREAD_CONTEXT_SIGNATURE;
    T->SavedTopLevelIrp = current;
    T->TopLevelIrpContext = C;
    IoSetTopLevelIrp(reinterpret_cast<PIRP>(T));
    C->ThreadContext = T;
    C->TopLevel = C;
    C->Flags |= IRP_CONTEXT_TOP_LEVEL_CORE;
  } else {
    // C->ThreadContext stays null here, so cleaning up the nested request keeps the outer one
    // installed.
    C->TopLevel = existing->TopLevelIrpContext;
  }
}

BOOLEAN AcquireResource(IrpContext* C, PERESOURCE Resource, BOOLEAN IgnoreWait,
                        FsResourceType Type) {
  // Without a context the call waits. FALSE comes back only with IgnoreWait; otherwise a failed
  // attempt raises STATUS_CANT_WAIT.
  BOOLEAN wait = C ? CanWait(C) : TRUE;
  BOOLEAN got;
  switch (Type) {
    case AcquireExclusive: got = ExAcquireResourceExclusiveLite(Resource, wait); break;
    case AcquireShared: got = ExAcquireResourceSharedLite(Resource, wait); break;
    default: got = ExAcquireSharedStarveExclusive(Resource, wait); break;
  }
  if (!got && !IgnoreWait) ExRaiseStatus(STATUS_CANT_WAIT);
  return got;
}

BOOLEAN IsCreateOfVolume(IrpContext* C) {
  if (!C || !C->Irp || C->MajorFunction != IRP_MJ_CREATE) return FALSE;
  PFILE_OBJECT f = IoGetCurrentIrpStackLocation(C->Irp)->FileObject;
  // An empty name relative to another open file would reopen that file, so RelatedFileObject must
  // be null too.
  return f && f->FileName.Length == 0 && !f->RelatedFileObject;
}

VOID RaiseStatus(IrpContext* C, NTSTATUS Status, BOOLEAN Normalize, FsSourceFile File,
                 ULONG Line) {
  if (Normalize) Status = FsRtlNormalizeNtstatus(Status, STATUS_UNEXPECTED_IO_ERROR);
  if (C) {
    C->ExceptionStatus = Status;
    C->RaisedAtLineFile = Line | (static_cast<ULONG>(File) << 16);
  }
  ExRaiseStatus(Status);
}

BOOLEAN IsUserInducedStatus(NTSTATUS S) {
  // RaiseTransferError raises these statuses without normalizing them.
  return S == STATUS_VERIFY_REQUIRED || S == STATUS_WRONG_VOLUME ||
         S == STATUS_NO_MEDIA_IN_DEVICE || S == STATUS_UNRECOGNIZED_MEDIA ||
         S == STATUS_MEDIA_WRITE_PROTECTED || S == STATUS_DEVICE_NOT_READY ||
         S == STATUS_IO_TIMEOUT;
}
