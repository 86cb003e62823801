// Share access of the opens of a file: who reads, writes or deletes, and what each lets others do.
#include <nt/io_fs.h>

namespace {

// Share modes are kept as counters: an open's wishes become flags on its file object, and those
// flags are then added to the SHARE_ACCESS shared by the opens of a file. Removal subtracts the
// same flags, so they must not change while the open is counted. Nothing here takes a lock, so
// callers must serialize work on one SHARE_ACCESS.
struct Wanted {
  bool Read, Write, Delete;
  bool SharedRead, SharedWrite, SharedDelete;
};

// Execute counts as reading and append as writing, so both meet the same sharing rules.
Wanted WantedOf(ACCESS_MASK Access, ULONG Share) {
  return {(Access & (FILE_EXECUTE | FILE_READ_DATA)) != 0, (Access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0,
          (Access & DELETE) != 0, (Share & FILE_SHARE_READ) != 0, (Share & FILE_SHARE_WRITE) != 0,
          (Share & FILE_SHARE_DELETE) != 0};
}

void Record(PFILE_OBJECT File, const Wanted& W) {
  File->ReadAccess = W.Read;
  File->WriteAccess = W.Write;
  File->DeleteAccess = W.Delete;
  File->SharedRead = W.SharedRead;
  File->SharedWrite = W.SharedWrite;
  File->SharedDelete = W.SharedDelete;
}

void Add(PSHARE_ACCESS S, PFILE_OBJECT F) {
  S->OpenCount++;
  S->Readers += F->ReadAccess;
  S->Writers += F->WriteAccess;
  S->Deleters += F->DeleteAccess;
  S->SharedRead += F->SharedRead;
  S->SharedWrite += F->SharedWrite;
  S->SharedDelete += F->SharedDelete;
}

bool Accesses(PFILE_OBJECT F) { return F->ReadAccess || F->WriteAccess || F->DeleteAccess; }

}  // namespace

NTKERNELAPI NTSTATUS IoCheckShareAccess(ACCESS_MASK DesiredAccess, ULONG DesiredShareAccess,
                                        PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess, BOOLEAN Update) {
  Wanted w = WantedOf(DesiredAccess, DesiredShareAccess);
  // Recorded before the check, even without Update, so that IoUpdateShareAccess can count the open
  // later. A refused open has flags too, but was never counted and must not be removed.
  Record(FileObject, w);
  // Opens for attributes only neither conflict nor count.
  if (!w.Read && !w.Write && !w.Delete) return STATUS_SUCCESS;
  ULONG open = ShareAccess->OpenCount;
  // A right is free only if every counted open shares it: with OpenCount 2 and SharedRead 1, a new
  // reader fails as 1 < 2. The reverse also holds: with one reader present, an open that does not
  // share reading fails.
  if ((w.Read && ShareAccess->SharedRead < open) || (w.Write && ShareAccess->SharedWrite < open) ||
      (w.Delete && ShareAccess->SharedDelete < open) || (ShareAccess->Readers && !w.SharedRead) ||
      (ShareAccess->Writers && !w.SharedWrite) || (ShareAccess->Deleters && !w.SharedDelete))
    return STATUS_SHARING_VIOLATION;
  if (Update) Add(ShareAccess, FileObject);
  return STATUS_SUCCESS;
}

// Does no conflict check, so it must follow a successful IoCheckShareAccess made without Update.
NTKERNELAPI VOID IoUpdateShareAccess(PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess) {
  if (Accesses(FileObject)) Add(ShareAccess, FileObject);
}

NTKERNELAPI VOID IoSetShareAccess(ACCESS_MASK DesiredAccess, ULONG DesiredShareAccess, PFILE_OBJECT FileObject,
                                  PSHARE_ACCESS ShareAccess) {
  Wanted w = WantedOf(DesiredAccess, DesiredShareAccess);
  Record(FileObject, w);
  *ShareAccess = SHARE_ACCESS{};
  // The counters were just cleared, so this open becomes the only one counted.
  if (Accesses(FileObject)) Add(ShareAccess, FileObject);
}

NTKERNELAPI VOID IoRemoveShareAccess(PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess) {
  // Attribute-only opens were never counted, and an empty count must not wrap below zero.
  if (!Accesses(FileObject) || ShareAccess->OpenCount == 0) return;
  ShareAccess->OpenCount--;
  ShareAccess->Readers -= FileObject->ReadAccess;
  ShareAccess->Writers -= FileObject->WriteAccess;
  ShareAccess->Deleters -= FileObject->DeleteAccess;
  ShareAccess->SharedRead -= FileObject->SharedRead;
  ShareAccess->SharedWrite -= FileObject->SharedWrite;
  ShareAccess->SharedDelete -= FileObject->SharedDelete;
}
