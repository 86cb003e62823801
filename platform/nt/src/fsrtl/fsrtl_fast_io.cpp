// Fast I/O through the cache: reads and writes served from a cached stream without an IRP,
// when the file system's header allows it. FALSE sends the caller to the IRP path.
#include <nt/cc.h>
#include <nt/fsrtl.h>

namespace {

// A write at this offset appends to the file.
constexpr LONGLONG kWriteToEndOfFile = -1;  // FILE_WRITE_TO_END_OF_FILE as a 64-bit offset

// Turns the header's three-way answer into yes or no. The two definite values settle it without
// asking the driver; any other value is put to the driver's FastIoCheckIfPossible with the exact
// range, and a driver without that routine counts as a no.
bool AllowedByFileSystem(PFILE_OBJECT File, PFSRTL_COMMON_FCB_HEADER Header, PLARGE_INTEGER Offset, ULONG Length,
                         BOOLEAN Wait, ULONG LockKey, bool Read, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT Device) {
  if (Header->IsFastIoPossible == FastIoIsNotPossible) return false;
  if (Header->IsFastIoPossible == FastIoIsPossible) return true;
  PFAST_IO_DISPATCH fastIo = Device->DriverObject->FastIoDispatch;
  return fastIo && fastIo->FastIoCheckIfPossible &&
         fastIo->FastIoCheckIfPossible(File, Offset, Length, Wait, LockKey, Read, IoStatus, Device);
}

// The top-level mark of fast I/O while the cache runs, restored afterwards.
class FastIoTopLevel {
 public:
  // The previous mark is kept, so nested use puts back what was there. Being a stack object, it is
  // also restored when the cache throws, before the catch block runs.
  FastIoTopLevel() : Saved_(IoGetTopLevelIrp()) { IoSetTopLevelIrp(FSRTL_FAST_IO_TOP_LEVEL_IRP); }
  ~FastIoTopLevel() { IoSetTopLevelIrp(Saved_); }

 private:
  PIRP Saved_;
};

}  // namespace

NTKERNELAPI BOOLEAN FsRtlCopyRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                  ULONG LockKey, PVOID Buffer, PIO_STATUS_BLOCK IoStatus,
                                  PDEVICE_OBJECT DeviceObject) {
  // Filled in before the first test, so a zero-length read succeeds with 0 bytes even on a file
  // that is not cached.
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = 0;
  if (Length == 0) return TRUE;
  auto* header = static_cast<PFSRTL_COMMON_FCB_HEADER>(FileObject->FsContext);
  if (!header || !CcIsFileCached(FileObject) || FileOffset->QuadPart < 0) return FALSE;
  // Normal kernel APCs must be off while the thread owns the resource, or it could be suspended
  // holding it. So this precedes the acquire, and the exit follows the release.
  FsRtlEnterFileSystem();
  if (!ExAcquireResourceSharedLite(header->Resource, Wait)) {
    FsRtlExitFileSystem();
    return FALSE;
  }
  BOOLEAN done = FALSE;
  if (AllowedByFileSystem(FileObject, header, FileOffset, Length, Wait, LockKey, true, IoStatus, DeviceObject)) {
    LONGLONG size = header->FileSize.QuadPart;
    // Reading at or past the end is a final answer, not a refusal: TRUE with this status keeps the
    // caller from trying again with an IRP.
    if (FileOffset->QuadPart >= size) {
      IoStatus->Status = STATUS_END_OF_FILE;
      done = TRUE;
    } else {
      // Cuts the read at the end of the file: with a size of 100, offset 90 and length 20 reach
      // 110, so 10 bytes are read.
      if (FileOffset->QuadPart + Length > size) Length = static_cast<ULONG>(size - FileOffset->QuadPart);
      try {
        FastIoTopLevel topLevel;
        done = CcCopyRead(FileObject, FileOffset, Length, Wait, Buffer, IoStatus);
      } catch (const NtStatusException&) {
        done = FALSE;  // the IRP path reports the error
      }
      if (done) {
        FileObject->Flags |= FO_FILE_FAST_IO_READ;
        if (FileObject->Flags & FO_SYNCHRONOUS_IO)
          FileObject->CurrentByteOffset.QuadPart = FileOffset->QuadPart + IoStatus->Information;
      }
    }
  }
  ExReleaseResourceLite(header->Resource);
  FsRtlExitFileSystem();
  return done;
}

NTKERNELAPI BOOLEAN FsRtlCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                   ULONG LockKey, PVOID Buffer, PIO_STATUS_BLOCK IoStatus,
                                   PDEVICE_OBJECT DeviceObject) {
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = Length;
  auto* header = static_cast<PFSRTL_COMMON_FCB_HEADER>(FileObject->FsContext);
  if (!header || !CcIsFileCached(FileObject) || (FileObject->Flags & FO_WRITE_THROUGH)) return FALSE;
  if (Length == 0) return TRUE;
  bool append = FileOffset->QuadPart == kWriteToEndOfFile;
  if (FileOffset->QuadPart < 0 && !append) return FALSE;
  FsRtlEnterFileSystem();
  // Growing the file changes the sizes: that takes the header exclusively.
  bool exclusive = append || FileOffset->QuadPart + Length > header->FileSize.QuadPart;
  // The choice above used a size read without the resource. If the file shrank meanwhile, a shared
  // holder fails the repeated test in fits, and the write takes the IRP path instead of growing
  // the file under a shared hold.
  BOOLEAN got = exclusive ? ExAcquireResourceExclusiveLite(header->Resource, Wait)
                          : ExAcquireResourceSharedLite(header->Resource, Wait);
  if (!got) {
    FsRtlExitFileSystem();
    return FALSE;
  }
  BOOLEAN done = FALSE;
  LARGE_INTEGER offset;
  // The end of the file is read only now, with the resource held exclusively, so two appends
  // cannot pick the same offset. A size of 100 and a length of 20 give offset 100 and end 120.
  offset.QuadPart = append ? header->FileSize.QuadPart : FileOffset->QuadPart;
  LONGLONG end = offset.QuadPart + Length;
  // Writes that leave a gap past the valid data, or need more room than allocated, go the IRP
  // way, where the file system zeroes or allocates.
  bool fits = offset.QuadPart <= header->ValidDataLength.QuadPart && end <= header->AllocationSize.QuadPart &&
              (exclusive || end <= header->FileSize.QuadPart);
  if (fits && AllowedByFileSystem(FileObject, header, &offset, Length, Wait, LockKey, false, IoStatus, DeviceObject)) {
    LARGE_INTEGER oldSize = header->FileSize, oldValid = header->ValidDataLength;
    // The cache learns the new end before the copy, since its sizes must cover the bytes about to
    // be written.
    if (end > header->FileSize.QuadPart) {
      header->FileSize.QuadPart = end;
      CC_FILE_SIZES sizes = {header->AllocationSize, header->FileSize, header->ValidDataLength};
      CcSetFileSizes(FileObject, &sizes);
    }
    try {
      FastIoTopLevel topLevel;
      done = CcCopyWrite(FileObject, &offset, Length, Wait, Buffer);
    } catch (const NtStatusException&) {
      done = FALSE;
    }
    if (done) {
      if (end > header->ValidDataLength.QuadPart) header->ValidDataLength.QuadPart = end;
      FileObject->Flags |= FO_FILE_MODIFIED | (end > oldSize.QuadPart ? FO_FILE_SIZE_CHANGED : 0);
      if (FileObject->Flags & FO_SYNCHRONOUS_IO) FileObject->CurrentByteOffset.QuadPart = end;
      IoStatus->Information = Length;
    } else if (header->FileSize.QuadPart != oldSize.QuadPart) {
      // The copy failed or threw after the file had grown: header and cache both go back to the
      // old sizes, still under the exclusive hold, before the IRP path can look at them.
      header->FileSize = oldSize;
      header->ValidDataLength = oldValid;
      CC_FILE_SIZES sizes = {header->AllocationSize, header->FileSize, header->ValidDataLength};
      CcSetFileSizes(FileObject, &sizes);
    }
  }
  ExReleaseResourceLite(header->Resource);
  FsRtlExitFileSystem();
  return done;
}
