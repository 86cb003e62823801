// Changes of a file's information: attributes and times, position, allocation and end of
// file, and the delete disposition. Attributes and sizes go to the formatter through the
// bridge; times stay in the Fcb until the handle's commit.
#include <fscore/operation.h>

#include "filesystem/file_range.h"
#include "filesystem/fs_request.h"

namespace {

// Applies requests that change a file's information, and answers the extended-attribute and flush
// requests beside them. FsSetInformation decodes the handle, refuses what may not change, takes
// the locks and passes the caller's record to the helper for its information class. The helpers
// refuse by raising through Fail, so the catch blocks in FsSetInformation must give the locks
// back. Both size requests can end in ChangeFileSize, which asks the drive first, then updates the
// Fcb's header, then tells the cache manager. FsFlushBuffers takes its own locks and writes cached
// data to the formatter before the drive itself is flushed.
constexpr LONGLONG TIME_UNCHANGED = -1;

[[noreturn]] VOID Fail(IrpContext* C, NTSTATUS S) { FS_RAISE(C, S, FS_FILE_INFORMATION); }

// An empty filter means nothing changed, so no watcher is woken; SetBasicInformation relies on
// this when a request carries neither attributes nor times.
VOID ReportChange(Fcb* F, ULONG Filter) {
  if (!Filter) return;
  FsRtlNotifyFullReportChange(F->Vcb->NotifySync, &F->Vcb->DirNotifyList, &F->FullName, F->FinalNameOffset,
                              nullptr, nullptr, Filter, FILE_ACTION_MODIFIED, nullptr);
}

BOOLEAN IsDirectoryFcb(const Fcb* F) { return (F->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

VOID SetBasicInformation(IrpContext* C, PFILE_OBJECT File, Fcb* F, const FILE_BASIC_INFORMATION* B) {
  // Both 0 and -1 mean that the caller leaves this time alone, so neither can be stored as a time.
  auto given = [](LARGE_INTEGER T) { return T.QuadPart != 0 && T.QuadPart != TIME_UNCHANGED; };
  ULONG filter = 0;
  // Zero attributes mean "leave them as they are", not "clear them all".
  if (B->FileAttributes) {
    ULONG attributes = B->FileAttributes & FCB_ATTRIBUTE_BITS;
    BOOLEAN directory = IsDirectoryFcb(F);
    // The directory bit follows what the Fcb already is: a directory keeps it even when the caller
    // leaves it out, and a file cannot gain it.
    if (directory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(C, STATUS_INVALID_PARAMETER);
    // Tested on the caller's own value, not the masked one. The flag is kept twice, in the Fcb for
    // the file and in the file object for this open, and both must agree.
    if (B->FileAttributes & FILE_ATTRIBUTE_TEMPORARY) {
      if (directory) Fail(C, STATUS_INVALID_PARAMETER);
      F->FcbState |= FCB_STATE_TEMPORARY;
      File->Flags |= FO_TEMPORARY_FILE;
    } else {
      F->FcbState &= ~FCB_STATE_TEMPORARY;
      File->Flags &= ~FO_TEMPORARY_FILE;
    }
    if (!DriveReserve(F->Vcb->Drive, 0)) Fail(C, STATUS_ACCESS_DENIED);
    F->FileAttributes = attributes;
    // The drive gets only the low eight bits. FILE_ATTRIBUTE_DIRECTORY (0x10) fits in them, while
    // FILE_ATTRIBUTE_TEMPORARY (0x100) does not and lives in the flags set above.
    DriveSetAttribs(F->Vcb->Drive, &F->FullName, static_cast<UCHAR>(attributes));
    filter |= FILE_NOTIFY_CHANGE_ATTRIBUTES;
  }
  if (given(B->CreationTime)) {
    F->CreationTime = B->CreationTime.QuadPart;
    filter |= FILE_NOTIFY_CHANGE_CREATION;
  }
  if (given(B->LastAccessTime)) {
    F->LastAccessTime = 0;  // not kept on the medium
    filter |= FILE_NOTIFY_CHANGE_LAST_ACCESS;
  }
  // The last-write time is kept as given, whatever the access time says.
  if (given(B->LastWriteTime)) {
    F->LastWriteTime = B->LastWriteTime.QuadPart;
    filter |= FILE_NOTIFY_CHANGE_LAST_WRITE;
  }
  ReportChange(F, filter);
}

VOID SetPositionInformation(IrpContext* C, PFILE_OBJECT File, const FILE_POSITION_INFORMATION* P) {
  ULONG alignment = IoGetRelatedDeviceObject(File)->AlignmentRequirement;
  if (P->CurrentByteOffset.QuadPart < 0) Fail(C, STATUS_INVALID_PARAMETER);
  // The alignment requirement is a mask, one less than the block it stands for. With 2047, offset
  // 4096 gives 0 and passes, while 4100 gives 4 and is refused. Cached handles may stand at any
  // offset that is not negative.
  if ((File->Flags & FO_NO_INTERMEDIATE_BUFFERING) && (P->CurrentByteOffset.QuadPart & alignment))
    Fail(C, STATUS_INVALID_PARAMETER);
  File->CurrentByteOffset = P->CurrentByteOffset;
}

// The sizes of an Fcb, put back whole when a change does not go through.
struct SavedSizes {
  LONGLONG Allocation, File, Valid;
};
SavedSizes Save(const Fcb* F) {
  return {F->Header.AllocationSize.QuadPart, F->Header.FileSize.QuadPart, F->Header.ValidDataLength.QuadPart};
}
// The cache manager keeps its own copy of the sizes, so it is told again after the header is put
// back; a file object without a cache map has no such copy.
VOID Restore(Fcb* F, PFILE_OBJECT File, const SavedSizes& S) {
  F->Header.AllocationSize.QuadPart = S.Allocation;
  F->Header.FileSize.QuadPart = S.File;
  F->Header.ValidDataLength.QuadPart = S.Valid;
  if (File->PrivateCacheMap) {
    CC_FILE_SIZES sizes{F->Header.AllocationSize, F->Header.FileSize, F->Header.ValidDataLength};
    CcSetFileSizes(File, &sizes);
  }
}

// Gives the file its new size on the medium and in memory; a refusal changes neither.
VOID ChangeFileSize(IrpContext* C, PFILE_OBJECT File, Fcb* F, LONGLONG NewSize, LONGLONG NewAllocation) {
  BOOLEAN shrinking = NewSize < F->Header.FileSize.QuadPart;
  LARGE_INTEGER size;
  size.QuadPart = NewSize;
  // Cutting a file that a program has mapped would take pages from under it, so the memory manager
  // is asked before the drive is touched. Growing needs no such question.
  if (shrinking && !MmCanFileBeTruncated(&F->Nonpaged->SegmentObject, &size)) Fail(C, STATUS_USER_MAPPED_FILE);
  DRIVE drive = F->Vcb->Drive;
  if (!DriveReserve(drive, 0)) Fail(C, STATUS_ACCESS_DENIED);
  // The 64-bit size travels as two halves, low first: 0x120000000 goes as 0x20000000 and 1.
  if (!DriveSetSize(drive, reinterpret_cast<DRIVE_FILE>(F->Key.Handle), 0, static_cast<ULONG>(NewSize),
                    static_cast<ULONG>(NewSize >> 32))) {
    // The reservation was taken for this change alone, so a refused change gives it back before
    // raising.
    DriveRelease(drive);
    Fail(C, STATUS_DISK_FULL);
  }
  SavedSizes old = Save(F);
  // Paging I/O does not take the file's main resource, so this one keeps it from seeing the three
  // sizes half changed.
  ExAcquireResourceExclusiveLite(F->Header.PagingIoResource, TRUE);
  F->Header.AllocationSize.QuadPart = NewAllocation;
  F->Header.FileSize.QuadPart = NewSize;
  // Valid data may never reach past the end of the file. Growing leaves it where it was: the new
  // part has not been written yet.
  if (F->Header.ValidDataLength.QuadPart > NewSize) F->Header.ValidDataLength.QuadPart = NewSize;
  ExReleaseResourceLite(F->Header.PagingIoResource);
  try {
    if (File->PrivateCacheMap) {
      CC_FILE_SIZES sizes{F->Header.AllocationSize, F->Header.FileSize, F->Header.ValidDataLength};
      CcSetFileSizes(File, &sizes);
    }
  } catch (...) {
    Restore(F, File, old);
    throw;
  }
  ReportChange(F, FILE_NOTIFY_CHANGE_SIZE);
}

VOID SetAllocationInformation(IrpContext* C, PFILE_OBJECT File, Fcb* F, const FILE_ALLOCATION_INFORMATION* A) {
  LONGLONG wanted = A->AllocationSize.QuadPart;
  if (!RangeFitsInFile(wanted, 0)) Fail(C, STATUS_INVALID_PARAMETER);
  File->Flags |= FO_FILE_MODIFIED;
  // With a file size of 5000 and an allocation of 8192, a request for 10000 only raises the figure
  // in the header, 6000 changes no size, and 3000 cuts the file to 3000 and leaves the allocation
  // at 8192.
  if (wanted > F->Header.AllocationSize.QuadPart) {
    F->Header.AllocationSize.QuadPart = wanted;
  } else if (wanted < F->Header.FileSize.QuadPart) {
    ChangeFileSize(C, File, F, wanted, F->Header.AllocationSize.QuadPart);
  }
}

VOID SetEndOfFileInformation(IrpContext* C, PIRP Irp, PFILE_OBJECT File, Fcb* F,
                             const FILE_END_OF_FILE_INFORMATION* E) {
  LONGLONG wanted = E->EndOfFile.QuadPart;
  if (!RangeFitsInFile(wanted, 0)) Fail(C, STATUS_INVALID_PARAMETER);
  BOOLEAN advanceOnly = IoGetCurrentIrpStackLocation(Irp)->Parameters.SetFile.AdvanceOnly;
  if (advanceOnly) {
    // The lazy writer tells of the valid data it wrote; the size is the file system's own.
    if (!((F->FcbState & FCB_STATE_DELETE_PENDING) && F->FcbCleanup)) ReportChange(F, FILE_NOTIFY_CHANGE_SIZE);
    return;
  }
  // Only growth beyond the present allocation needs free space: from 8192 to 20000 that is 11808
  // bytes. The first test also keeps the difference positive, so the unsigned cast cannot turn a
  // shrink into a huge number.
  if (wanted > F->Header.AllocationSize.QuadPart &&
      static_cast<ULONGLONG>(wanted - F->Header.AllocationSize.QuadPart) > DriveGetFreeSpace(F->Vcb->Drive))
    Fail(C, STATUS_DISK_FULL);
  // Placed after the lazy writer's branch, which returns earlier and so is not refused on a handle
  // already cleaned up.
  if (File->Flags & FO_CLEANUP_COMPLETE) Fail(C, STATUS_FILE_CLOSED);
  if (wanted != F->Header.FileSize.QuadPart)
    ChangeFileSize(C, File, F, wanted, (wanted / ALLOCATION_UNIT + 1) * ALLOCATION_UNIT);
  File->Flags |= FO_FILE_MODIFIED;
}

VOID SetDispositionInformation(IrpContext* C, PFILE_OBJECT File, Fcb* F, Ccb* Handle,
                               const FILE_DISPOSITION_INFORMATION* D) {
  Vcb* v = F->Vcb;
  // Withdrawing a delete only clears the two marks; it needs no room on the volume and no
  // reservation.
  if (!D->DeleteFile) {
    F->FcbState &= ~FCB_STATE_DELETE_PENDING;
    File->DeletePending = FALSE;
    return;
  }
  // The image section is tried last, so a file refused for a simpler reason does not have its
  // section flushed. The call fails while the file is still running as a program.
  if ((F->FileAttributes & FILE_ATTRIBUTE_READONLY) || (v->VcbState & VCB_STATE_READ_ONLY) ||
      F == v->RootIndexFcb || F == v->VolumeDasdFcb ||
      !MmFlushImageSection(&F->Nonpaged->SegmentObject, MmFlushForDelete))
    Fail(C, STATUS_CANNOT_DELETE);
  if (IsDirectoryFcb(F) && !IsDirectoryEmpty(C, F)) Fail(C, STATUS_DIRECTORY_NOT_EMPTY);
  // The formatter's refusal at the last cleanup would reach nobody: a delete the volume cannot
  // record now is refused here.
  if (NTSTATUS refusal = DriveChangeRefusal(v->Drive); !NT_SUCCESS(refusal)) Fail(C, refusal);
  if (!DriveReserve(v->Drive, 0)) Fail(C, STATUS_ACCESS_DENIED);
  // Carries out the queued closes before the file is marked; the caller holds the volume's
  // resource exclusively here.
  FspClose(v);
  F->FcbState |= FCB_STATE_DELETE_PENDING;
  File->DeletePending = TRUE;
  // With no IRP given, this call completes the change notifications still pending on this handle,
  // so nobody goes on waiting for news of a directory about to vanish.
  if (IsDirectoryFcb(F))
    FsRtlNotifyFullChangeDirectory(v->NotifySync, &v->DirNotifyList, Handle, nullptr, FALSE, FALSE, 0, nullptr,
                                   nullptr, nullptr);
}

}  // namespace

NTSTATUS FsSetInformation(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PFILE_OBJECT file = sp->FileObject;
  Vcb* v = C->Vcb;
  if (v && (v->VcbState & VCB_STATE_READ_ONLY)) Fail(C, STATUS_MEDIA_WRITE_PROTECTED);
  Fcb* f;
  Ccb* handle;
  TYPE_OF_OPEN kind = DecodeFileObject(C, file, &f, &handle);
  if (kind != UserFileOpen && kind != UserDirectoryOpen) Fail(C, STATUS_INVALID_PARAMETER);
  FILE_INFORMATION_CLASS cls = sp->Parameters.SetFile.FileInformationClass;
  // These two Fcbs stand for the volume itself. They are refused before any lock is taken, with
  // the status that fits a delete or another change.
  if (f == v->RootIndexFcb || f == v->VolumeDasdFcb)
    Fail(C, cls == FileDispositionInformation ? STATUS_CANNOT_DELETE : STATUS_INVALID_PARAMETER);
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  ULONG length = sp->Parameters.SetFile.Length;
  // Called inside the try block below, so a record that is missing or too short raises with the
  // locks held and the catch gives them back.
  auto record = [&](ULONG Size) {
    if (!buffer || length < Size) Fail(C, STATUS_INFO_LENGTH_MISMATCH);
    return buffer;
  };
  BOOLEAN sizeChange = cls == FileAllocationInformation || cls == FileEndOfFileInformation;
  if (sizeChange && kind != UserFileOpen) Fail(C, STATUS_INVALID_DEVICE_REQUEST);
  if (sizeChange) {
    // Done before any lock is taken: the oplock's holder may have to write its data back first,
    // and waiting for that with the file locked could block both.
    NTSTATUS s = FsRtlCheckOplock(&f->Oplock, Irp, C, nullptr, nullptr);
    if (s != STATUS_SUCCESS) Fail(C, s);
  }
  BOOLEAN volumeWide = cls == FileDispositionInformation || cls == FileRenameInformation;
  // Delete and rename reach beyond one file, so they hold the volume exclusively. It is taken
  // before the file's resource, and that order must stay the same to avoid deadlock.
  if (volumeWide) AcquireResource(C, &v->VcbResource, FALSE, AcquireExclusive);
  // Size changes and writes exclude each other; the rest share the files' resource.
  PERESOURCE header = f->Header.Resource;
  try {
    AcquireResource(C, header, FALSE, sizeChange ? AcquireExclusive : AcquireShared);
  } catch (...) {
    // Only the volume's lock is held if the second acquire raises.
    if (volumeWide) ExReleaseResourceLite(&v->VcbResource);
    throw;
  }
  try {
    VerifyFcbOperation(C, f);
    switch (cls) {
      case FileBasicInformation:
        SetBasicInformation(C, file, f, static_cast<FILE_BASIC_INFORMATION*>(record(sizeof(FILE_BASIC_INFORMATION))));
        break;
      case FilePositionInformation:
        SetPositionInformation(C, file, static_cast<FILE_POSITION_INFORMATION*>(record(sizeof(FILE_POSITION_INFORMATION))));
        break;
      case FileAllocationInformation:
        SetAllocationInformation(C, file, f,
                                 static_cast<FILE_ALLOCATION_INFORMATION*>(record(sizeof(FILE_ALLOCATION_INFORMATION))));
        break;
      case FileEndOfFileInformation:
        SetEndOfFileInformation(C, Irp, file, f,
                                static_cast<FILE_END_OF_FILE_INFORMATION*>(record(sizeof(FILE_END_OF_FILE_INFORMATION))));
        break;
      case FileDispositionInformation:
        SetDispositionInformation(C, file, f, handle,
                                  static_cast<FILE_DISPOSITION_INFORMATION*>(record(sizeof(FILE_DISPOSITION_INFORMATION))));
        break;
      case FileRenameInformation:
        // Only the fixed part is checked here. The name's length is checked against the whole
        // buffer in the rename itself, which is why the length goes along.
        SetRenameInformation(C, Irp, f, static_cast<FILE_RENAME_INFORMATION*>(record(offsetof(FILE_RENAME_INFORMATION, FileName))),
                             length);
        break;
      case FileLinkInformation:
        Fail(C, STATUS_INVALID_DEVICE_REQUEST);
      default:
        Fail(C, STATUS_INVALID_PARAMETER);
    }
  } catch (...) {
    ExReleaseResourceLite(header);
    if (volumeWide) ExReleaseResourceLite(&v->VcbResource);
    throw;
  }
  // A size change may alter what fast I/O may do, so the answer is worked out again while the file
  // is still held exclusively.
  if (sizeChange) {
    LockFcb(f);
    f->Header.IsFastIoPossible = FsRtlOplockIsFastIoPossible(&f->Oplock) ? FastIoIsQuestionable : FastIoIsNotPossible;
    UnlockFcb(f);
  }
  ExReleaseResourceLite(header);
  if (volumeWide) ExReleaseResourceLite(&v->VcbResource);
  Irp->IoStatus.Information = 0;
  CompleteRequest(C, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

// Extended attributes are refused outright, without looking at the request.
NTSTATUS FsSetEa(IrpContext* C, PIRP Irp) {
  CompleteRequest(C, Irp, STATUS_UNSUCCESSFUL);
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS FsFlushBuffers(IrpContext* C, PIRP Irp) {
  // Flushing waits for the disc, so a request that may not wait is queued for a thread that can.
  if (!CanWait(C)) return PostRequest(C, Irp);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  Fcb* f;
  Ccb* handle;
  TYPE_OF_OPEN kind = DecodeFileObject(C, file, &f, &handle);
  Vcb* v = C->Vcb;
  IO_STATUS_BLOCK iosb{};
  // Success is the starting value because an open of another kind passes both branches and
  // completes with nothing to flush.
  iosb.Status = STATUS_SUCCESS;
  if (kind == UserVolumeOpen || kind == UserDirectoryOpen) {
    AcquireResource(C, &v->VcbResource, FALSE, AcquireExclusive);
    // Data that could not be written stays cached, and the caller learns of it.
    iosb.Status = FlushVolumeFiles(C, v);
    // Both values are copied while the lock is held, since they are used after it is released.
    const BOOLEAN readOnly = (v->VcbState & VCB_STATE_READ_ONLY) != 0;
    const DRIVE drive = v->Drive;
    // The drive's flush runs under the system lock, where the drive's own work may wait for the
    // volume's lock: the lock is given up first. The handle being flushed keeps the volume.
    ExReleaseResourceLite(&v->VcbResource);
    if (!readOnly) {
      RunDriveFlushAndRewind(drive);
      DriveRelease(drive);  // the reservation the volume's last changes took
    }
  } else if (kind == UserFileOpen) {
    AcquireResource(C, &f->Nonpaged->FcbResource, FALSE, AcquireExclusive);
    try {
      // Raises if the file can no longer be used, so the catch must release the resource before
      // the error travels on.
      VerifyFcbOperation(C, f);
      CcFlushCache(&f->Nonpaged->SegmentObject, nullptr, 0, &iosb);
    } catch (...) {
      ExReleaseResourceLite(&f->Nonpaged->FcbResource);
      throw;
    }
    ExReleaseResourceLite(&f->Nonpaged->FcbResource);
    if (NT_SUCCESS(iosb.Status)) file->Flags |= FO_FILE_SIZE_CHANGED;
    // The cache's data is now the formatter's; a program that flushes wants it on the disc.
    if (NT_SUCCESS(iosb.Status) && !(v->VcbState & VCB_STATE_READ_ONLY) && !RunDriveFlush(v->Drive))
      iosb.Status = STATUS_UNEXPECTED_IO_ERROR;
  }
  CompleteRequest(C, Irp, iosb.Status);
  return iosb.Status;
}
