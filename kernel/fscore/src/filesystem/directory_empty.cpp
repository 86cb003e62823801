// Whether a directory holds anything, asked before it may be deleted.
#include "filesystem/fs_request.h"

namespace {

// Length counts bytes, so "." has 2 and ".." has 4. The character count is tested before the
// buffer is indexed, so an empty name is never read.
BOOLEAN IsDotEntry(const UNICODE_STRING& N) {
  USHORT chars = N.Length / sizeof(WCHAR);
  return (chars == 1 && N.Buffer[0] == u'.') || (chars == 2 && N.Buffer[0] == u'.' && N.Buffer[1] == u'.');
}

}  // namespace

BOOLEAN IsDirectoryEmpty(IrpContext* C, Fcb* Directory) {
  DRIVE drive = Directory->Vcb->Drive;
  const UNICODE_STRING& dir = Directory->FullName;
  constexpr ULONG LONG_BYTES = (LONG_NAME_CHARS + 1) * sizeof(WCHAR);
  constexpr ULONG SHORT_BYTES = (SHORT_NAME_CHARS + 1) * sizeof(WCHAR);
  // Room for the directory, one separator and the longest entry: a 20-byte directory name gives 20
  // + 2 + 512 = 534 bytes.
  ULONG pathBytes = dir.Length + sizeof(WCHAR) + LONG_BYTES;
  auto* longName = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, LONG_BYTES, TAG_NAME_BUFFER));
  auto* shortName = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, SHORT_BYTES, TAG_NAME_BUFFER));
  auto* path = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, pathBytes, TAG_NAME_BUFFER));
  if (!longName || !shortName || !path) {
    if (longName) ExFreePool(longName);
    if (shortName) ExFreePool(shortName);
    if (path) ExFreePool(path);
    // Not knowing is not "empty": the delete is refused rather than risked.
    FS_RAISE(C, STATUS_INSUFFICIENT_RESOURCES, FS_FILE_INFORMATION);
  }
  BOOLEAN empty = TRUE;
  ULONG low = 0, high = 0;
  if (DriveInitFind(drive, TRUE, &dir, &low, &high)) {
    for (;;) {
      // Both descriptors are rebuilt each round, so a search step starts with length zero and full
      // capacity, not with the previous name's length.
      UNICODE_STRING entry{0, static_cast<USHORT>(LONG_BYTES), longName};
      UNICODE_STRING brief{0, static_cast<USHORT>(SHORT_BYTES), shortName};
      ULONG attributes = 0;
      LONG modified = 0;
      ULONGLONG size = 0;
      if (!DriveFindNext(drive, &low, &high, &entry, &brief, &attributes, 0, &modified, &size)) break;
      if (!entry.Length || IsDotEntry(entry)) continue;
      RtlCopyMemory(path, dir.Buffer, dir.Length);
      ULONG at = dir.Length / sizeof(WCHAR);
      // A name that already ends in a backslash, as a root does, gets no second one. For "\A", at
      // is 2, the separator goes to index 2 and the entry starts at index 3.
      if (!at || path[at - 1] != u'\\') path[at++] = u'\\';
      RtlCopyMemory(path + at, entry.Buffer, entry.Length);
      UNICODE_STRING full{static_cast<USHORT>(at * sizeof(WCHAR) + entry.Length),
                          static_cast<USHORT>(pathBytes), path};
      // A listed name counts only once its full path is confirmed to exist, and one such entry
      // settles the answer.
      if (DriveExists(drive, &full)) {
        empty = FALSE;
        break;
      }
    }
  }
  ExFreePool(longName);
  ExFreePool(shortName);
  ExFreePool(path);
  return empty;
}
