// What the cache manager and the fast-I/O paths call back: resource acquisition for the lazy
// writer, section creation and cache flushes, and the fast-I/O check.
#include "filesystem/file_range.h"
#include "filesystem/fs_request.h"

namespace {

// Marks the thread's top-level request while the cache manager calls back into the core.
PIRP const CACHE_TOP_LEVEL = FSRTL_CACHE_TOP_LEVEL_IRP;
// A write at this offset appends to the file.
constexpr LONGLONG WRITE_TO_END_OF_FILE = -1;

Fcb* FcbOfFile(PFILE_OBJECT File) { return static_cast<Fcb*>(File->FsContext); }

BOOLEAN FastIoCheckIfPossible(PFILE_OBJECT File, PLARGE_INTEGER Offset, ULONG Length, BOOLEAN Wait,
                              ULONG Key, BOOLEAN CheckForRead, PIO_STATUS_BLOCK, PDEVICE_OBJECT) {
  (void)Wait;
  Fcb* f = nullptr;
  Ccb* c = nullptr;
  if (DecodeFileObject(nullptr, File, &f, &c) != UserFileOpen) return FALSE;
  // A volume no longer mounted, or one whose medium may have changed, answers through an IRP:
  // its cache must not serve what the medium in the drive may not hold.
  if (!VerifyFcbOperation(nullptr, f)) return FALSE;
  if (!f->FileLock) return TRUE;
  LARGE_INTEGER length;
  length.QuadPart = Length;
  PEPROCESS process = PsGetCurrentProcess();
  return CheckForRead ? FsRtlFastCheckLockForRead(f->FileLock, Offset, &length, Key, File, process)
                      : FsRtlFastCheckLockForWrite(f->FileLock, Offset, &length, Key, File, process);
}

// A transfer whose range passes the largest file size goes the IRP way, which refuses it.
BOOLEAN FastIoRead(PFILE_OBJECT File, PLARGE_INTEGER Offset, ULONG Length, BOOLEAN Wait, ULONG Key, PVOID Buffer,
                   PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT Device) {
  if (!RangeFitsInFile(Offset->QuadPart, Length)) return FALSE;
  return FsRtlCopyRead(File, Offset, Length, Wait, Key, Buffer, IoStatus, Device);
}

// An append is judged at the end of file it would start from.
BOOLEAN FastIoWrite(PFILE_OBJECT File, PLARGE_INTEGER Offset, ULONG Length, BOOLEAN Wait, ULONG Key, PVOID Buffer,
                    PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT Device) {
  auto* header = static_cast<PFSRTL_COMMON_FCB_HEADER>(File->FsContext);
  LONGLONG start = Offset->QuadPart == WRITE_TO_END_OF_FILE && header ? header->FileSize.QuadPart : Offset->QuadPart;
  if (!RangeFitsInFile(start, Length)) return FALSE;
  return FsRtlCopyWrite(File, Offset, Length, Wait, Key, Buffer, IoStatus, Device);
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
  T->FastIoRead = FastIoRead;
  T->FastIoWrite = FastIoWrite;
  T->AcquireFileForNtCreateSection = AcquireForCreateSection;
  T->ReleaseFileForNtCreateSection = ReleaseForCreateSection;
  T->AcquireForCcFlush = AcquireForCcFlush;
  InstallFastQueries(T);
  InstallFastLocks(T);
  T->ReleaseForCcFlush = ReleaseForCcFlush;
}
