// Byte-range locks on user files, through IRPs and the fast-I/O entries, kept by the file lock
// package in each data Fcb.
#include "filesystem/file_range.h"
#include "filesystem/fs_request.h"

namespace {

// The fast paths ask the core first while a file has locks (the locks decide what may pass).
VOID RecomputeFastIo(Fcb* F) {
  LockFcb(F);
  BOOLEAN allowed = F->Vcb->VcbCondition == VCB_MOUNTED && FsRtlOplockIsFastIoPossible(&F->Oplock);
  F->Header.IsFastIoPossible = allowed ? FastIoIsQuestionable : FastIoIsNotPossible;
  UnlockFcb(F);
}

// A lock's range ends within the largest offset a file can have.
BOOLEAN LockRangeFits(const LARGE_INTEGER& Offset, const LARGE_INTEGER& Length) {
  return Offset.QuadPart >= 0 && Length.QuadPart >= 0 && Offset.QuadPart <= LARGEST_OFFSET - Length.QuadPart;
}

// The file of a fast lock request, with its lock made; null when the request must be an IRP.
// Other opens are answered at once with STATUS_INVALID_PARAMETER.
Fcb* FastLockTarget(PFILE_OBJECT File, PIO_STATUS_BLOCK IoStatus, BOOLEAN* Answered) {
  *Answered = FALSE;
  Fcb* f;
  Ccb* c;
  if (DecodeFileObject(nullptr, File, &f, &c) != UserFileOpen) {
    IoStatus->Status = STATUS_INVALID_PARAMETER;
    IoStatus->Information = 0;
    *Answered = TRUE;
    return nullptr;
  }
  if (!VerifyFcbOperation(nullptr, f) || !FsRtlOplockIsFastIoPossible(&f->Oplock)) return nullptr;
  return f;
}

BOOLEAN FastLock(PFILE_OBJECT File, PLARGE_INTEGER Offset, PLARGE_INTEGER Length, PETHREAD Process, ULONG Key,
                 BOOLEAN FailImmediately, BOOLEAN Exclusive, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  if (!LockRangeFits(*Offset, *Length)) {
    IoStatus->Status = STATUS_INVALID_LOCK_RANGE;
    IoStatus->Information = 0;
    return TRUE;
  }
  BOOLEAN answered;
  FsRtlEnterFileSystem();
  Fcb* f = FastLockTarget(File, IoStatus, &answered);
  BOOLEAN done = answered;
  if (f && CreateFileLock(nullptr, f, FALSE)) {
    done = FsRtlPrivateLock(f->FileLock, File, Offset, Length, reinterpret_cast<PEPROCESS>(Process), Key,
                            FailImmediately, Exclusive, IoStatus, nullptr, nullptr, FALSE);
    if (done) RecomputeFastIo(f);
  }
  FsRtlExitFileSystem();
  return done;
}

// The unlock entries share their checks; Unlock does the package's part.
template <typename F>
BOOLEAN FastUnlock(PFILE_OBJECT File, PIO_STATUS_BLOCK IoStatus, F Unlock) {
  BOOLEAN answered;
  FsRtlEnterFileSystem();
  Fcb* f = FastLockTarget(File, IoStatus, &answered);
  BOOLEAN done = answered;
  if (f) {
    IoStatus->Information = 0;
    IoStatus->Status = f->FileLock ? Unlock(f->FileLock) : STATUS_RANGE_NOT_LOCKED;
    RecomputeFastIo(f);
    done = TRUE;
  }
  FsRtlExitFileSystem();
  return done;
}

BOOLEAN FastUnlockSingle(PFILE_OBJECT File, PLARGE_INTEGER Offset, PLARGE_INTEGER Length, PETHREAD Process,
                         ULONG Key, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  return FastUnlock(File, IoStatus, [&](PFILE_LOCK L) {
    return FsRtlFastUnlockSingle(L, File, Offset, Length, reinterpret_cast<PEPROCESS>(Process), Key, nullptr, FALSE);
  });
}

BOOLEAN FastUnlockAll(PFILE_OBJECT File, PETHREAD Process, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  return FastUnlock(File, IoStatus, [&](PFILE_LOCK L) {
    return FsRtlFastUnlockAll(L, File, reinterpret_cast<PEPROCESS>(Process), nullptr);
  });
}

BOOLEAN FastUnlockAllByKey(PFILE_OBJECT File, PVOID Process, ULONG Key, PIO_STATUS_BLOCK IoStatus,
                           PDEVICE_OBJECT) {
  return FastUnlock(File, IoStatus, [&](PFILE_LOCK L) {
    return FsRtlFastUnlockAllByKey(L, File, static_cast<PEPROCESS>(Process), Key, nullptr);
  });
}

}  // namespace

NTSTATUS FsLockControl(IrpContext* C, PIRP Irp) {
  Fcb* f;
  Ccb* handle;
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (DecodeFileObject(C, sp->FileObject, &f, &handle) != UserFileOpen)
    FS_RAISE(C, STATUS_INVALID_PARAMETER, FS_FILE_INFORMATION);
  if (sp->MinorFunction == IRP_MN_LOCK &&
      (!sp->Parameters.LockControl.Length ||
       !LockRangeFits(sp->Parameters.LockControl.ByteOffset, *sp->Parameters.LockControl.Length)))
    FS_RAISE(C, STATUS_INVALID_LOCK_RANGE, FS_FILE_INFORMATION);
  NTSTATUS s = FsRtlCheckOplock(&f->Oplock, Irp, C, OplockComplete, nullptr);
  if (s != STATUS_SUCCESS) return s;  // a pending request belongs to the oplock package
  VerifyFcbOperation(C, f);
  CreateFileLock(C, f, TRUE);
  s = FsRtlProcessFileLock(f->FileLock, Irp, nullptr);  // completes the request
  RecomputeFastIo(f);
  CleanupIrpContext(C, FALSE);
  return s;
}

VOID InstallFastLocks(FAST_IO_DISPATCH* T) {
  T->FastIoLock = FastLock;
  T->FastIoUnlockSingle = FastUnlockSingle;
  T->FastIoUnlockAll = FastUnlockAll;
  T->FastIoUnlockAllByKey = FastUnlockAllByKey;
}
