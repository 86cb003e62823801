// Queries of a file's information, answered from its Fcb, and the three fast-I/O queries that
// answer the same without an IRP.
#include <initializer_list>

#include "filesystem/fs_request.h"

namespace {

// The parts of a query, each written while room remains.
struct Answer {
  PUCHAR Buffer;
  // Buffer and Remaining move together, so the requested length minus Remaining is the number of
  // bytes written.
  ULONG Remaining;
  NTSTATUS Status;
  template <typename Record>
  Record* Take() {
    // A fixed record is written whole or not at all. The status is a warning, so the parts before
    // it still reach the caller.
    if (Remaining < sizeof(Record)) {
      Status = STATUS_BUFFER_OVERFLOW;
      return nullptr;
    }
    auto* r = reinterpret_cast<Record*>(Buffer);
    // Clearing keeps old buffer contents out of padding and out of fields that the fill routines
    // don't set.
    RtlZeroMemory(r, sizeof(Record));
    Buffer += sizeof(Record);
    Remaining -= sizeof(Record);
    return r;
  }
};

BOOLEAN IsDirectoryFcb(const Fcb* F) { return (F->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

VOID FillBasic(const Fcb* F, FILE_BASIC_INFORMATION* B) {
  B->CreationTime.QuadPart = F->CreationTime;
  B->LastAccessTime.QuadPart = 0;
  B->LastWriteTime.QuadPart = B->ChangeTime.QuadPart = F->LastWriteTime;
  // An empty attribute set is reported as FILE_ATTRIBUTE_NORMAL, which stands for no other
  // attributes.
  B->FileAttributes = F->FileAttributes ? F->FileAttributes : FILE_ATTRIBUTE_NORMAL;
}

VOID FillStandard(const Fcb* F, FILE_STANDARD_INFORMATION* S) {
  BOOLEAN directory = IsDirectoryFcb(F);
  S->AllocationSize.QuadPart = directory ? 0 : F->Header.AllocationSize.QuadPart;
  S->EndOfFile.QuadPart = directory ? 0 : F->Header.FileSize.QuadPart;
  S->NumberOfLinks = 1;
  S->DeletePending = (F->FcbState & FCB_STATE_DELETE_PENDING) != 0;
  S->Directory = directory;
}

VOID FillNetworkOpen(const Fcb* F, FILE_NETWORK_OPEN_INFORMATION* N) {
  // Going through the two other fill routines keeps this record consistent with the basic and
  // standard answers.
  FILE_BASIC_INFORMATION b{};
  FillBasic(F, &b);
  FILE_STANDARD_INFORMATION s{};
  FillStandard(F, &s);
  N->CreationTime = b.CreationTime;
  N->LastAccessTime = b.LastAccessTime;
  N->LastWriteTime = b.LastWriteTime;
  N->ChangeTime = b.ChangeTime;
  N->AllocationSize = s.AllocationSize;
  N->EndOfFile = s.EndOfFile;
  N->FileAttributes = b.FileAttributes;
}

// The name record: its length word, then as much of the name as fits.
VOID FillName(PFILE_OBJECT File, Answer& A) {
  // Take would ask for sizeof, which counts the first character and padding; only the length word
  // is required here.
  constexpr ULONG HEAD = offsetof(FILE_NAME_INFORMATION, FileName);
  if (A.Remaining < HEAD) {
    A.Status = STATUS_BUFFER_OVERFLOW;
    return;
  }
  auto* n = reinterpret_cast<FILE_NAME_INFORMATION*>(A.Buffer);
  // The full length is stored even when the name is cut, so the caller can work out the buffer it
  // needs.
  n->FileNameLength = File->FileName.Length;
  A.Buffer += HEAD;
  A.Remaining -= HEAD;
  ULONG copy = File->FileName.Length;
  if (copy > A.Remaining) {
    // Rounding down to an even count keeps whole UTF-16 units. With 11 bytes left and a 20-byte
    // name, the length word takes 4, 6 of the remaining 7 are copied and 1 stays unused.
    copy = A.Remaining & ~1u;
    A.Status = STATUS_BUFFER_OVERFLOW;
  }
  RtlCopyMemory(A.Buffer, File->FileName.Buffer, copy);
  A.Buffer += copy;
  A.Remaining -= copy;
}

VOID Fill(FILE_INFORMATION_CLASS Class, PFILE_OBJECT File, const Fcb* F, Answer& A) {
  switch (Class) {
    case FileBasicInformation:
      if (auto* b = A.Take<FILE_BASIC_INFORMATION>()) FillBasic(F, b);
      break;
    case FileStandardInformation:
      if (auto* s = A.Take<FILE_STANDARD_INFORMATION>()) FillStandard(F, s);
      break;
    case FileInternalInformation:
      // The index number is computed from the key: Handle 0x10, High 2 and HandleHigh 3 give
      // 0x0000000100000010.
      if (auto* i = A.Take<FILE_INTERNAL_INFORMATION>())
        i->IndexNumber.QuadPart = static_cast<LONGLONG>(F->Key.Handle) ^
                                  (static_cast<LONGLONG>(F->Key.High ^ F->Key.HandleHigh) << 32);
      break;
    case FileEaInformation:
      // Take has already zeroed the size, which is the whole answer.
      A.Take<ULONG>();  // no extended attributes
      break;
    case FileNameInformation:
      FillName(File, A);
      break;
    case FilePositionInformation:
      if (auto* p = A.Take<FILE_POSITION_INFORMATION>()) p->CurrentByteOffset = File->CurrentByteOffset;
      break;
    case FileNetworkOpenInformation:
      if (auto* n = A.Take<FILE_NETWORK_OPEN_INFORMATION>()) FillNetworkOpen(F, n);
      break;
    default:
      // This is an error, not a warning, so FsQueryInformation reports zero bytes.
      A.Status = STATUS_INVALID_PARAMETER;
      break;
  }
}

// The parts of the all-information record, in their places; access, mode and alignment stay 0.
constexpr ULONG ACCESS_MODE_ALIGNMENT_BYTES = 3 * sizeof(ULONG);

VOID FillAll(PFILE_OBJECT File, const Fcb* F, Answer& A) {
  // These four take 40, 24, 8 and 4 bytes, so the access part starts at offset 76. The order must
  // follow FILE_ALL_INFORMATION, since each part lands where the last one ended.
  for (FILE_INFORMATION_CLASS c : {FileBasicInformation, FileStandardInformation, FileInternalInformation,
                                   FileEaInformation}) {
    Fill(c, File, F, A);
    if (A.Status != STATUS_SUCCESS) return;
  }
  // Twelve bytes must remain before the access part is written, although it uses only four. An
  // 84-byte buffer therefore returns 76 bytes, while an 88-byte one also gets access and position.
  if (A.Remaining < ACCESS_MODE_ALIGNMENT_BYTES) {
    A.Status = STATUS_BUFFER_OVERFLOW;
    return;
  }
  // The access part comes before the position, mode and alignment after it.
  RtlZeroMemory(A.Buffer, sizeof(ULONG));
  A.Buffer += sizeof(ULONG);
  A.Remaining -= sizeof(ULONG);
  Fill(FilePositionInformation, File, F, A);
  if (A.Status != STATUS_SUCCESS) return;
  // The position has used 8 bytes since the earlier check, so the room is tested again.
  if (A.Remaining < 2 * sizeof(ULONG)) {
    A.Status = STATUS_BUFFER_OVERFLOW;
    return;
  }
  RtlZeroMemory(A.Buffer, 2 * sizeof(ULONG));
  A.Buffer += 2 * sizeof(ULONG);
  A.Remaining -= 2 * sizeof(ULONG);
  // The name starts at offset 96 and may be cut, which leaves the fixed parts before it intact.
  FillName(File, A);
}

// The fast queries: TRUE when answered without waiting and with the volume in order.
template <typename Record, VOID (*FillRecord)(const Fcb*, Record*)>
BOOLEAN FastQuery(PFILE_OBJECT File, BOOLEAN Wait, Record* Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  Fcb* f;
  Ccb* c;
  TYPE_OF_OPEN kind = DecodeFileObject(nullptr, File, &f, &c);
  // FALSE makes the I/O manager send an IRP instead. A directory is answered here only once its
  // Fcb is marked initialized.
  if (kind != UserFileOpen && !(kind == UserDirectoryOpen && (f->FcbState & FCB_STATE_INITIALIZED)))
    return FALSE;
  // Normal kernel APCs must stay disabled while the resource is held, so this pair encloses both
  // acquire and release.
  FsRtlEnterFileSystem();
  BOOLEAN answered = FALSE;
  // With Wait FALSE a busy resource fails at once, and the query falls back to an IRP.
  if (ExAcquireResourceSharedLite(f->Header.Resource, Wait)) {
    if (VerifyFcbOperation(nullptr, f)) {
      FillRecord(f, Buffer);
      IoStatus->Status = STATUS_SUCCESS;
      IoStatus->Information = sizeof(Record);
      answered = TRUE;
    }
    ExReleaseResourceLite(f->Header.Resource);
  }
  FsRtlExitFileSystem();
  return answered;
}

}  // namespace

NTSTATUS FsQueryInformation(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Fcb* f;
  Ccb* handle;
  TYPE_OF_OPEN kind = DecodeFileObject(C, sp->FileObject, &f, &handle);
  if (kind != UserFileOpen && kind != UserDirectoryOpen) FS_RAISE(C, STATUS_INVALID_PARAMETER, FS_FILE_INFORMATION);
  ULONG length = sp->Parameters.QueryFile.Length;
  Answer a{static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer), length, STATUS_SUCCESS};
  // A null buffer is accepted only with zero length, where the room checks keep the fixed records
  // from touching it.
  if (!a.Buffer && length) FS_RAISE(C, STATUS_INVALID_USER_BUFFER, FS_FILE_INFORMATION);
  // This stays outside the try: if it raises STATUS_CANT_WAIT, there is no resource to release.
  AcquireResource(C, f->Header.Resource, FALSE, AcquireShared);
  try {
    VerifyFcbOperation(C, f);
    FILE_INFORMATION_CLASS cls = sp->Parameters.QueryFile.FileInformationClass;
    if (cls == FileAllInformation) {
      FillAll(sp->FileObject, f, a);
    } else if (cls == FileStreamInformation) {
      ULONG used = 0;
      a.Status = kind == UserFileOpen ? QueryStreams(C, f, a.Buffer, length, &used) : STATUS_INVALID_PARAMETER;
      // QueryStreams writes to the buffer directly, so Remaining is recomputed for the byte count
      // below.
      a.Remaining = length - used;
    } else if (cls == FileAlternateNameInformation) {
      a.Status = STATUS_NOT_IMPLEMENTED;
    } else {
      Fill(cls, sp->FileObject, f, a);
    }
  } catch (...) {
    // The resource is released before the exception goes on; the request is not completed on this
    // path.
    ExReleaseResourceLite(f->Header.Resource);
    throw;
  }
  ExReleaseResourceLite(f->Header.Resource);
  // The count must be set before completion, after which neither Irp nor C may be used. A length
  // of 100 with 4 remaining reports 96.
  Irp->IoStatus.Information = NT_ERROR(a.Status) ? 0 : length - a.Remaining;
  CompleteRequest(C, Irp, a.Status);
  return a.Status;
}

NTSTATUS FsQueryEa(IrpContext* C, PIRP Irp) {
  // Extended attribute queries fail for every file, without decoding the file object.
  CompleteRequest(C, Irp, STATUS_UNSUCCESSFUL);
  return STATUS_UNSUCCESSFUL;
}

VOID InstallFastQueries(FAST_IO_DISPATCH* T) {
  // Each fill routine is a template argument, so its record type must match the buffer type of the
  // slot.
  T->FastIoQueryBasicInfo = FastQuery<FILE_BASIC_INFORMATION, FillBasic>;
  T->FastIoQueryStandardInfo = FastQuery<FILE_STANDARD_INFORMATION, FillStandard>;
  T->FastIoQueryNetworkOpenInfo = FastQuery<FILE_NETWORK_OPEN_INFORMATION, FillNetworkOpen>;
}
