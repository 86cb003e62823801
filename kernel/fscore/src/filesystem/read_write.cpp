// Read and write: cached requests through the cache manager, non-cached ones (user non-cached
// I/O and the cache manager's paging I/O) whole through the drive's Read and Write slots, and
// volume opens passed to the device below the volume.
#include "filesystem/file_range.h"
#include "filesystem/fs_request.h"

namespace {

constexpr ULONG WRITE_TO_END_OF_FILE = 0xFFFFFFFF;

[[noreturn]] VOID Fail(IrpContext* C, NTSTATUS S) { FS_RAISE(C, S, FS_FILE_READ_WRITE); }

// The request's numbers as the handlers use them.
struct Transfer {
  PIO_STACK_LOCATION Stack;
  PFILE_OBJECT File;
  BOOLEAN PagingIo;
  BOOLEAN NonCached;
  BOOLEAN SynchronousIo;
  LONGLONG StartingByte;
  ULONG ByteCount;
  BOOLEAN WriteToEnd;
};

Transfer Describe(PIRP Irp, BOOLEAN Write) {
  Transfer t{};
  t.Stack = IoGetCurrentIrpStackLocation(Irp);
  t.File = t.Stack->FileObject;
  t.PagingIo = (Irp->Flags & IRP_PAGING_IO) != 0;
  // A handle opened without buffering is served non-cached whether or not the I/O manager
  // marked the request.
  t.NonCached = (Irp->Flags & IRP_NOCACHE) || (t.File->Flags & FO_NO_INTERMEDIATE_BUFFERING);
  t.SynchronousIo = (t.File->Flags & FO_SYNCHRONOUS_IO) != 0;
  LARGE_INTEGER offset = Write ? t.Stack->Parameters.Write.ByteOffset : t.Stack->Parameters.Read.ByteOffset;
  t.ByteCount = Write ? t.Stack->Parameters.Write.Length : t.Stack->Parameters.Read.Length;
  t.WriteToEnd = Write && offset.u.LowPart == WRITE_TO_END_OF_FILE && offset.u.HighPart == -1;
  t.StartingByte = offset.QuadPart;
  return t;
}

// Volume size: what the mounted formatter says its volume holds.
LONGLONG VolumeSize(Vcb* V) {
  MediaStats stats{};
  return DriveGetMediaStats(V->Drive, &stats) ? static_cast<LONGLONG>(stats.Capacity) : 0;
}

NTSTATUS SyncCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(&static_cast<IoContext*>(Context)->SyncEvent, 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The end of a volume transfer nobody waits for: the request completes with the device's.
NTSTATUS AsyncCompletion(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* io = static_cast<IoContext*>(Context);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (NT_SUCCESS(Irp->IoStatus.Status)) {
    Irp->IoStatus.Information = io->RequestedByteCount;
    if (!(Irp->Flags & IRP_PAGING_IO))
      sp->FileObject->Flags |= sp->MajorFunction == IRP_MJ_READ ? FO_FILE_FAST_IO_READ : FO_FILE_MODIFIED;
  }
  if (io->Resource) ExReleaseResourceForThreadLite(io->Resource, io->ResourceThreadId);
  IoMarkIrpPending(Irp);
  ExFreePoolWithTag(io, TAG_IO_CONTEXT);
  return STATUS_SUCCESS;
}

// Passes a transfer of a volume open to the device below. A request that may wait waits for it
// and returns TRUE; any other returns FALSE at once, the device's completion ending it.
BOOLEAN SendToVolumeDevice(IrpContext* C, Vcb* V, LONGLONG Offset, ULONG Length, PIRP Irp) {
  BOOLEAN wait = CanWait(C);
  IoContext stackContext{};
  IoContext* io = &stackContext;
  if (wait) {
    KeInitializeEvent(&io->SyncEvent, NotificationEvent, FALSE);
  } else {
    io = static_cast<IoContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IoContext), TAG_IO_CONTEXT));
    if (!io) Fail(C, STATUS_INSUFFICIENT_RESOURCES);
    RtlZeroMemory(io, sizeof(IoContext));
    io->AllocatedContext = TRUE;
    io->RequestedByteCount = Length;  // the volume path holds no resource for the completion
  }
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->MajorFunction = sp->MajorFunction;
  next->MinorFunction = 0;
  next->Flags = 0;
  next->FileObject = sp->FileObject;
  next->Parameters.Read.Length = Length;
  next->Parameters.Read.ByteOffset.QuadPart = Offset;
  IoSetCompletionRoutine(Irp, wait ? SyncCompletion : AsyncCompletion, io, TRUE, TRUE, TRUE);
  IoCallDriver(V->TargetDeviceObject, Irp);
  if (wait) KeWaitForSingleObject(&io->SyncEvent, Executive, KernelMode, FALSE, nullptr);
  return wait;
}

NTSTATUS VolumeTransfer(IrpContext* C, PIRP Irp, Vcb* V, Ccb* Handle, Transfer& T, BOOLEAN Write) {
  if (DriveIsReserved(V->Drive)) Fail(C, STATUS_ACCESS_DENIED);
  if (!(Handle->Flags & CCB_FLAG_DISMOUNTED)) VerifyVcb(C, V);
  LONGLONG size = VolumeSize(V);
  if (T.WriteToEnd || T.StartingByte >= size) {
    NTSTATUS s = Write ? STATUS_SUCCESS : STATUS_END_OF_FILE;
    Irp->IoStatus.Information = 0;
    CompleteRequest(C, Irp, s);
    return s;
  }
  if (T.StartingByte + T.ByteCount > size) T.ByteCount = static_cast<ULONG>(size - T.StartingByte);
  LockUserBuffer(C, Irp, Write ? IoReadAccess : IoWriteAccess, T.ByteCount);
  if (Write) T.File->Flags |= FO_FILE_MODIFIED;
  if (!SendToVolumeDevice(C, V, T.StartingByte, T.ByteCount, Irp)) {
    // The IRP is the device's now, and the completion's.
    C->Irp = nullptr;
    CleanupIrpContext(C, FALSE);
    return STATUS_PENDING;
  }
  NTSTATUS s = Irp->IoStatus.Status;
  if (!NT_SUCCESS(s)) RaiseStatus(C, s, TRUE, FS_FILE_READ_WRITE, __LINE__);
  if (T.SynchronousIo && !T.PagingIo)
    T.File->CurrentByteOffset.QuadPart = T.StartingByte + Irp->IoStatus.Information;
  CompleteRequest(C, Irp, s);
  return s;
}

// Errors a user causes are raised as they are; others become one device error.
[[noreturn]] VOID RaiseTransferError(IrpContext* C, NTSTATUS S) {
  if (IsUserInducedStatus(S)) Fail(C, S);
  RaiseStatus(C, S, TRUE, FS_FILE_READ_WRITE, __LINE__);
}

VOID EnsureCacheMap(PFILE_OBJECT File, Fcb* F) {
  if (File->PrivateCacheMap) return;
  CC_FILE_SIZES sizes{F->Header.AllocationSize, F->Header.FileSize, F->Header.ValidDataLength};
  CcInitializeCacheMap(File, &sizes, FALSE, &FsData.CacheManagerCallbacks, F);
  CcSetAdditionalCacheAttributes(File, TRUE, FALSE);
}

VOID CheckOplockAndLocks(IrpContext* C, PIRP Irp, Fcb* F, const Transfer& T, BOOLEAN Write,
                         NTSTATUS* Status) {
  *Status = FsRtlCheckOplock(&F->Oplock, Irp, C, OplockComplete, PrePostIrp);
  if (*Status != STATUS_SUCCESS) return;
  if (!T.PagingIo && F->FileLock &&
      !(Write ? FsRtlCheckLockForWriteAccess(F->FileLock, Irp)
              : FsRtlCheckLockForReadAccess(F->FileLock, Irp)))
    Fail(C, STATUS_FILE_LOCK_CONFLICT);
}

// A non-cached transfer of a file that is also cached sees the cache's newest data: dirty data
// of the range is written first, and a write drops the cached copy it makes stale.
VOID KeepCacheCoherent(Fcb* F, const Transfer& T, BOOLEAN Write) {
  PSECTION_OBJECT_POINTERS section = &F->Nonpaged->SegmentObject;
  if (T.PagingIo || !section->SharedCacheMap) return;
  // Whole file: the cache keeps whole pages, and a page the range only touches is stale too.
  IO_STATUS_BLOCK iosb{};
  CcFlushCache(section, nullptr, 0, &iosb);
  if (Write) CcPurgeCacheSection(section, nullptr, 0, FALSE);
}

// A non-cached transfer, whole, through the drive's Read or Write slot.
VOID DriveTransfer(IrpContext* C, PIRP Irp, Fcb* F, const Transfer& T, BOOLEAN Write) {
  PVOID buffer = MapUserBuffer(C, Irp);
  DRIVE drive = F->Vcb->Drive;
  auto handle = reinterpret_cast<DRIVE_FILE>(F->Key.Handle);
  auto low = static_cast<ULONG>(T.StartingByte), high = static_cast<ULONG>(T.StartingByte >> 32);
  NTSTATUS s = STATUS_SUCCESS;
  if (!DriveMonitorIdle(drive))
    s = STATUS_IO_DEVICE_ERROR;
  else if (Write ? !DriveWrite(drive, handle, 0, low, high, buffer, T.ByteCount)
                 : !DriveRead(drive, handle, 0, low, high, buffer, T.ByteCount))
    s = Write ? STATUS_DATA_ERROR : STATUS_CRC_ERROR;
  if (!NT_SUCCESS(s)) {
    Irp->IoStatus.Information = 0;
    RaiseTransferError(C, s);
  }
}

// A cached transfer through the cache manager; one that would have to wait is posted.
VOID CachedTransfer(IrpContext* C, PIRP Irp, Fcb* F, const Transfer& T, BOOLEAN Write) {
  EnsureCacheMap(T.File, F);
  PVOID buffer = MapUserBuffer(C, Irp);
  LARGE_INTEGER offset;
  offset.QuadPart = T.StartingByte;
  BOOLEAN done;
  try {
    done = Write ? CcCopyWrite(T.File, &offset, T.ByteCount, CanWait(C), buffer)
                 : CcCopyRead(T.File, &offset, T.ByteCount, CanWait(C), buffer, &Irp->IoStatus);
  } catch (NtStatusException& e) {
    RaiseTransferError(C, FsRtlIsNtstatusExpected(e.Status()) ? e.Status() : STATUS_INVALID_USER_BUFFER);
  }
  if (!done) Fail(C, STATUS_CANT_WAIT);
  if (Write)
    Irp->IoStatus.Information = T.ByteCount;
  else if (!NT_SUCCESS(Irp->IoStatus.Status))
    RaiseTransferError(C, Irp->IoStatus.Status);
}

NTSTATUS ReadFile(IrpContext* C, PIRP Irp, Fcb* F, Transfer& T) {
  NTSTATUS s;
  CheckOplockAndLocks(C, Irp, F, T, FALSE, &s);
  if (s != STATUS_SUCCESS) return s;
  LONGLONG fileSize = F->Header.FileSize.QuadPart;
  if (T.StartingByte >= fileSize) Fail(C, STATUS_END_OF_FILE);
  if (T.StartingByte + T.ByteCount > fileSize) T.ByteCount = static_cast<ULONG>(fileSize - T.StartingByte);
  if (T.NonCached || T.PagingIo) {
    Irp->IoStatus.Information = T.ByteCount;
    KeepCacheCoherent(F, T, FALSE);
    DriveTransfer(C, Irp, F, T, FALSE);
  } else {
    CachedTransfer(C, Irp, F, T, FALSE);
  }
  s = STATUS_SUCCESS;
  if (T.SynchronousIo && !T.PagingIo)
    T.File->CurrentByteOffset.QuadPart = T.StartingByte + Irp->IoStatus.Information;
  return s;
}

NTSTATUS WriteFile(IrpContext* C, PIRP Irp, Fcb* F, Transfer& T) {
  NTSTATUS s;
  CheckOplockAndLocks(C, Irp, F, T, TRUE, &s);
  if (s != STATUS_SUCCESS) return s;
  DRIVE drive = F->Vcb->Drive;
  auto handle = reinterpret_cast<DRIVE_FILE>(F->Key.Handle);
  if (T.WriteToEnd) {
    T.StartingByte = F->Header.FileSize.QuadPart;
    if (!RangeFitsInFile(T.StartingByte, T.ByteCount)) Fail(C, STATUS_INVALID_PARAMETER);
  }
  LONGLONG ending = T.StartingByte + T.ByteCount;
  ULONG requested = T.ByteCount;
  if (!T.PagingIo) {
    if (ending > F->Header.FileSize.QuadPart) {
      if (!DriveSetSize(drive, handle, 0, static_cast<ULONG>(ending), static_cast<ULONG>(ending >> 32)))
        Fail(C, STATUS_DISK_FULL);
      if (ending > F->Header.AllocationSize.QuadPart)
        F->Header.AllocationSize.QuadPart = (ending / ALLOCATION_UNIT + 1) * ALLOCATION_UNIT;
      LARGE_INTEGER now;
      KeQuerySystemTime(&now);
      F->LastWriteTime = now.QuadPart;
      F->Header.FileSize.QuadPart = ending;
      if (T.File->SectionObjectPointer && T.File->SectionObjectPointer->SharedCacheMap) {
        CC_FILE_SIZES sizes{F->Header.AllocationSize, F->Header.FileSize, F->Header.ValidDataLength};
        CcSetFileSizes(T.File, &sizes);
      }
    }
  } else {
    LONGLONG fileSize = F->Header.FileSize.QuadPart;
    // Data the lazy writer still holds of a deleted file has nowhere to go.
    if (T.StartingByte >= fileSize || (F->FcbState & FCB_STATE_REMOVED)) {
      Irp->IoStatus.Information = 0;
      return STATUS_SUCCESS;
    }
    if (ending > fileSize) T.ByteCount = static_cast<ULONG>(fileSize - T.StartingByte);
  }
  if (T.NonCached || T.PagingIo) {
    KeepCacheCoherent(F, T, TRUE);
    DriveTransfer(C, Irp, F, T, TRUE);
    // A paging write cut at the end of file reports what it wrote.
    Irp->IoStatus.Information = T.PagingIo ? T.ByteCount : requested;
  } else {
    CachedTransfer(C, Irp, F, T, TRUE);
  }
  s = STATUS_SUCCESS;
  LONGLONG written = T.StartingByte + static_cast<LONGLONG>(Irp->IoStatus.Information);
  if (written > F->Header.ValidDataLength.QuadPart) {
    F->Header.ValidDataLength.QuadPart = written;
    if (T.NonCached && !T.PagingIo && T.File->PrivateCacheMap) {
      CC_FILE_SIZES sizes{F->Header.AllocationSize, F->Header.FileSize, F->Header.ValidDataLength};
      CcSetFileSizes(T.File, &sizes);
    }
    FsRtlNotifyFullReportChange(F->Vcb->NotifySync, &F->Vcb->DirNotifyList, &F->FullName,
                                F->FinalNameOffset, nullptr, nullptr, FILE_NOTIFY_CHANGE_SIZE,
                                FILE_ACTION_MODIFIED, nullptr);
  }
  if (!T.PagingIo) T.File->Flags |= FO_FILE_SIZE_CHANGED | FO_FILE_MODIFIED;
  if (T.SynchronousIo && !T.PagingIo) T.File->CurrentByteOffset.QuadPart = written;
  return s;
}

// Common entry of both directions: checks, then the volume or the file path.
NTSTATUS Serve(IrpContext* C, PIRP Irp, BOOLEAN Write) {
  Transfer t = Describe(Irp, Write);
  if (t.ByteCount == 0) {
    CompleteRequest(C, Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  Vcb* v = C->Vcb;
  if (Write && v && (v->VcbState & VCB_STATE_READ_ONLY)) Fail(C, STATUS_MEDIA_WRITE_PROTECTED);
  Fcb* f;
  Ccb* handle;
  TYPE_OF_OPEN kind = DecodeFileObject(C, t.File, &f, &handle);
  if (kind == UnopenedFileObject || kind == UserDirectoryOpen || kind == StreamFileOpen ||
      (f && f == v->RootIndexFcb))
    Fail(C, STATUS_INVALID_DEVICE_REQUEST);
  // The drive marks its volume purged before it flushes it: the paging writes of that flush
  // still reach the files it has not closed yet, or the cached data would be lost.
  BOOLEAN purgeFlush = Write && t.PagingIo && v->VcbCondition == VCB_PURGED && f &&
                       !(f->FcbState & FCB_STATE_REMOVED);
  if (v->VcbCondition != VCB_MOUNTED && !purgeFlush) Fail(C, Write ? STATUS_TOO_LATE : STATUS_UNSUCCESSFUL);
  // A range past the largest file size is refused before anything adds its offset and length.
  if (!t.WriteToEnd && !RangeFitsInFile(t.StartingByte, t.ByteCount)) Fail(C, STATUS_INVALID_PARAMETER);
  if (kind == UserVolumeOpen) {
    t.NonCached = TRUE;
    return VolumeTransfer(C, Irp, v, handle, t, Write);
  }
  PERESOURCE resource = f->Header.Resource;
  FsResourceType type = t.PagingIo ? AcquireSharedStarveExclusive : (Write ? AcquireExclusive : AcquireShared);
  AcquireResource(C, resource, FALSE, type);
  NTSTATUS s;
  try {
    if (purgeFlush)
      VerifyPurgeWrite(C, f);
    else
      VerifyFcbOperation(C, f);
    s = Write ? WriteFile(C, Irp, f, t) : ReadFile(C, Irp, f, t);
  } catch (...) {
    ExReleaseResourceLite(resource);
    throw;
  }
  ExReleaseResourceLite(resource);
  // An oplock break that took the request answers STATUS_PENDING; the IRP is no longer ours.
  if (s == STATUS_PENDING) return s;
  CompleteRequest(C, Irp, s);
  return s;
}

}  // namespace

NTSTATUS FsRead(IrpContext* C, PIRP Irp) { return Serve(C, Irp, FALSE); }
NTSTATUS FsWrite(IrpContext* C, PIRP Irp) { return Serve(C, Irp, TRUE); }

VOID LockUserBuffer(IrpContext* C, PIRP Irp, LOCK_OPERATION Operation, ULONG Length) {
  if (Irp->MdlAddress) return;
  PMDL mdl = IoAllocateMdl(Irp->UserBuffer, Length, FALSE, FALSE, Irp);
  if (!mdl) FS_RAISE(C, STATUS_INSUFFICIENT_RESOURCES, FS_FILE_READ_WRITE);
  try {
    MmProbeAndLockPages(mdl, Irp->RequestorMode, Operation);
  } catch (NtStatusException& e) {
    IoFreeMdl(mdl);
    Irp->MdlAddress = nullptr;
    NTSTATUS s = FsRtlIsNtstatusExpected(e.Status()) ? e.Status() : STATUS_INVALID_USER_BUFFER;
    FS_RAISE(C, s, FS_FILE_READ_WRITE);
  }
}

PVOID MapUserBuffer(IrpContext* C, PIRP Irp) {
  PVOID address = Irp->MdlAddress ? MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority)
                                   : Irp->UserBuffer;
  if (!address) FS_RAISE(C, STATUS_INSUFFICIENT_RESOURCES, FS_FILE_READ_WRITE);
  return address;
}
