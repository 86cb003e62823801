// What the cache manager and the fast-I/O paths call back: resource acquisition for the lazy
// writer, section creation and cache flushes, and the fast-I/O check.
#include "fs_request.h"

namespace {

// Marks the thread's top-level request while the cache manager calls back into the core.
PIRP const CACHE_TOP_LEVEL = FSRTL_CACHE_TOP_LEVEL_IRP;

Fcb* FcbOfFile(PFILE_OBJECT File) { return static_cast<Fcb*>(File->FsContext); }

BOOLEAN FastIoCheckIfPossible(PFILE_OBJECT File, PLARGE_INTEGER Offset, ULONG Length, BOOLEAN Wait,
                              ULONG Key, BOOLEAN CheckForRead, PIO_STATUS_BLOCK, PDEVICE_OBJECT) {
  (void)Wait;
  Fcb* f = nullptr;
  Ccb* c = nullptr;
  if (DecodeFileObject(nullptr, File, &f, &c) != UserFileOpen) return FALSE;
  if (!f->FileLock) return TRUE;
  LARGE_INTEGER length;
  length.QuadPart = Length;
  PEPROCESS process = PsGetCurrentProcess();
  return CheckForRead ? FsRtlFastCheckLockForRead(f->FileLock, Offset, &length, Key, File, process)
                      : FsRtlFastCheckLockForWrite(f->FileLock, Offset, &length, Key, File, process);
}

VOID AcquireForCreateSection(PFILE_OBJECT File) {
  Fcb* f = FcbOfFile(File);
  ExAcquireResourceExclusiveLite(&f->Nonpaged->FcbResource, TRUE);
  ExAcquireSharedStarveExclusive(f->Header.Resource, TRUE);
}

VOID ReleaseForCreateSection(PFILE_OBJECT File) {
  Fcb* f = FcbOfFile(File);
  ExReleaseResourceLite(f->Header.Resource);
  ExReleaseResourceLite(&f->Nonpaged->FcbResource);
}

NTSTATUS AcquireForCcFlush(PFILE_OBJECT File, PDEVICE_OBJECT) {
  if (!IoGetTopLevelIrp()) IoSetTopLevelIrp(CACHE_TOP_LEVEL);
  Fcb* f = nullptr;
  Ccb* c = nullptr;
  if (DecodeFileObject(nullptr, File, &f, &c) != UnopenedFileObject && f) {
    if (f->Header.Resource) {
      if (ExIsResourceAcquiredSharedLite(f->Header.Resource) &&
          !ExIsResourceAcquiredExclusiveLite(f->Header.Resource))
        ExAcquireResourceSharedLite(f->Header.Resource, TRUE);
      else
        ExAcquireResourceExclusiveLite(f->Header.Resource, TRUE);
    }
    if (f->Header.PagingIoResource) ExAcquireResourceSharedLite(f->Header.PagingIoResource, TRUE);
  }
  return STATUS_SUCCESS;
}

NTSTATUS ReleaseForCcFlush(PFILE_OBJECT File, PDEVICE_OBJECT) {
  if (IoGetTopLevelIrp() == CACHE_TOP_LEVEL) IoSetTopLevelIrp(nullptr);
  Fcb* f = nullptr;
  Ccb* c = nullptr;
  if (DecodeFileObject(nullptr, File, &f, &c) != UnopenedFileObject && f) {
    if (f->Header.Resource) ExReleaseResourceLite(f->Header.Resource);
    if (f->Header.PagingIoResource) ExReleaseResourceLite(f->Header.PagingIoResource);
  }
  return STATUS_SUCCESS;
}

}  // namespace

BOOLEAN AcquireForLazyWrite(PVOID Context, BOOLEAN Wait) {
  auto* f = static_cast<Fcb*>(Context);
  IoSetTopLevelIrp(CACHE_TOP_LEVEL);
  if (ExAcquireResourceSharedLite(f->Header.Resource, Wait)) return TRUE;
  IoSetTopLevelIrp(nullptr);
  return FALSE;
}

VOID ReleaseFromLazyWrite(PVOID Context) {
  auto* f = static_cast<Fcb*>(Context);
  IoSetTopLevelIrp(nullptr);
  ExReleaseResourceLite(f->Header.Resource);
}

BOOLEAN NoopAcquire(PVOID, BOOLEAN) { return TRUE; }
VOID NoopRelease(PVOID) {}

VOID InitializeFastIoDispatch(FAST_IO_DISPATCH* T) {
  RtlZeroMemory(T, sizeof(*T));
  T->SizeOfFastIoDispatch = sizeof(*T);
  T->FastIoCheckIfPossible = FastIoCheckIfPossible;
  T->FastIoRead = FsRtlCopyRead;
  T->FastIoWrite = FsRtlCopyWrite;
  T->AcquireFileForNtCreateSection = AcquireForCreateSection;
  T->ReleaseFileForNtCreateSection = ReleaseForCreateSection;
  T->AcquireForCcFlush = AcquireForCcFlush;
  InstallFastQueries(T);
  InstallFastLocks(T);
  T->ReleaseForCcFlush = ReleaseForCcFlush;
}
