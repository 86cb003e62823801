// The write-once formatter's entries for the file and volume slots of a mounted drive, each
// named after the slot it serves.
#pragma once
#include <fscore/wire/file_system_info.h>

#include "slots/slot_support.h"

namespace udfa {

// Fills the file and volume slots of a drive table with the formatter's entries.
void InstallFileSlots(DriveOperationTable* Table);

BOOLEAN UdfaCreateDir(DRIVE Drive, PathRecord* Path, LONG Time);
// Refuses a directory that still has a child, and one that holds named streams.
BOOLEAN UdfaDeleteDir(DRIVE Drive, PathRecord* Path);
BOOLEAN UdfaGetAttribs(DRIVE Drive, PathRecord* Path, WCHAR* LongName, ULONG LongNameSize, WCHAR* ShortName,
                       ULONG* Attributes, ULONG Reserved, LONG* ModifiedTime, ULONGLONG* Size);
// KeepMask and Attributes act only on read-only, hidden, system and archive; other bits are
// ignored.
BOOLEAN UdfaSetAttribs(DRIVE Drive, PathRecord* Path, ULONG KeepMask, UCHAR Attributes);
VOID UdfaClose(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime);
VOID UdfaCommit(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime);
// The new file is also entered as open, so the returned handle can be used without UdfaOpen. An
// existing path gives null.
DRIVE_FILE UdfaCreate(DRIVE Drive, PathRecord* Path, LONG Time);
// AttributeMask can permit deleting hidden or system files, but a read-only bit in it has no
// effect. An open file, or one with an open stream, is refused.
BOOLEAN UdfaDelete(DRIVE Drive, PathRecord* Path, ULONG AttributeMask);
BOOLEAN UdfaExists(DRIVE Drive, PathRecord* Path);
BOOLEAN UdfaGetExtent(DRIVE Drive, DRIVE_FILE File, ULONG* KeyLow, ULONG* KeyHigh, ULONG* Offset, ULONG* Length);
BOOLEAN UdfaInitFind(DRIVE Drive, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh);
BOOLEAN UdfaFindNext(DRIVE Drive, ULONG* CursorLow, ULONG* CursorHigh, WCHAR* LongName, ULONG LongNameSize,
                     WCHAR* ShortName, ULONG* Attributes, ULONG Reserved, LONG* ModifiedTime, ULONGLONG* Size);
BOOLEAN UdfaParseName(DRIVE Drive, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context);
DRIVE_FILE UdfaOpen(DRIVE Drive, PathRecord* Path);
BOOLEAN UdfaRead(DRIVE Drive, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, VOID* Buffer, ULONG Count);
// The new path comes before the old one.
BOOLEAN UdfaRename(DRIVE Drive, PathRecord* NewPath, PathRecord* OldPath);
ULONGLONG UdfaGetSize(DRIVE Drive, DRIVE_FILE File);
// The two halves form a 64-bit size: SizeHigh 1 with SizeLow 0 is 4 GiB.
BOOLEAN UdfaSetSize(DRIVE Drive, DRIVE_FILE File, ULONG SizeLow, ULONG SizeHigh);
// The range must lie inside the current size, since a write never extends the file; UdfaSetSize
// has to grow it first. A null Buffer writes zeros.
BOOLEAN UdfaWrite(DRIVE Drive, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, const VOID* Buffer, ULONG Count,
                  ULONG Reserved);
// Without a usable volume the outputs stay as they were, whereas UdfaGetMediaStats clears its
// record first.
VOID UdfaGetMediaInfo(DRIVE Drive, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName,
                      ULONG FormatNameSize);
BOOLEAN UdfaSetMediaInfo(DRIVE Drive, const WCHAR* Label);
VOID UdfaGetMediaStats(DRIVE Drive, MediaStats* Out);
BOOLEAN UdfaGetFileSystemInformation(DRIVE Drive, FileSystemInformation* Out);

}  // namespace udfa
