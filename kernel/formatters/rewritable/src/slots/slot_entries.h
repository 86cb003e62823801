// The formatter's entries for the file and volume slots of a mounted drive, each named after
// the slot it serves.
#pragma once
#include <fscore/wire/file_system_info.h>

#include "slots/slot_support.h"

namespace udfm {

// The path entries turn a PathRecord into components, while the handle entries turn a DRIVE_FILE
// into a node ID and look it up in the volume's open-file map. Entries that change the tree also
// open the volume's integrity before they touch a node, and refuse when that fails.
BOOLEAN UdfCreateDir(DRIVE Drive, PathRecord* Path, LONG Time);
BOOLEAN UdfDeleteDir(DRIVE Drive, PathRecord* Path);
BOOLEAN UdfGetAttribs(DRIVE Drive, PathRecord* Path, WCHAR* LongName, ULONG LongNameSize, WCHAR* ShortName,
                      ULONG* Attributes, ULONG Reserved, LONG* ModifiedTime, ULONGLONG* Size);
// KeepMask picks which old settable attributes survive, then Attributes are added; other bits in
// Attributes are ignored.
BOOLEAN UdfSetAttribs(DRIVE Drive, PathRecord* Path, ULONG KeepMask, UCHAR Attributes);
VOID UdfClose(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime);
// Records a modification time on a file that stays open; it does not commit the volume.
VOID UdfCommit(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime);
// The new file is already open on return, so it needs a matching UdfClose.
DRIVE_FILE UdfCreate(DRIVE Drive, PathRecord* Path, LONG Time);
// Hidden or system files need their bits in AttributeMask; read-only ones are refused whatever it
// holds.
BOOLEAN UdfDelete(DRIVE Drive, PathRecord* Path, ULONG AttributeMask);
BOOLEAN UdfExists(DRIVE Drive, PathRecord* Path);
BOOLEAN UdfGetExtent(DRIVE Drive, DRIVE_FILE File, ULONG* KeyLow, ULONG* KeyHigh, ULONG* Offset, ULONG* Length);
BOOLEAN UdfInitFind(DRIVE Drive, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh);
BOOLEAN UdfFindNext(DRIVE Drive, ULONG* CursorLow, ULONG* CursorHigh, WCHAR* LongName, ULONG LongNameSize,
                    WCHAR* ShortName, ULONG* Attributes, ULONG Reserved, LONG* ModifiedTime, ULONGLONG* Size);
BOOLEAN UdfParseName(DRIVE Drive, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context);
DRIVE_FILE UdfOpen(DRIVE Drive, PathRecord* Path);
BOOLEAN UdfRead(DRIVE Drive, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, VOID* Buffer, ULONG Count);
// The new path comes first.
BOOLEAN UdfRename(DRIVE Drive, PathRecord* NewPath, PathRecord* OldPath);
ULONGLONG UdfGetSize(DRIVE Drive, DRIVE_FILE File);
// Size is SizeHigh * 2^32 + SizeLow; growth that finds too little room restores the old size.
BOOLEAN UdfSetSize(DRIVE Drive, DRIVE_FILE File, ULONG SizeLow, ULONG SizeHigh);
BOOLEAN UdfWrite(DRIVE Drive, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, const VOID* Buffer, ULONG Count,
                 ULONG Reserved);
VOID UdfGetMediaInfo(DRIVE Drive, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName,
                     ULONG FormatNameSize);
BOOLEAN UdfSetMediaInfo(DRIVE Drive, const WCHAR* Label);
VOID UdfGetMediaStats(DRIVE Drive, MediaStats* Out);
BOOLEAN UdfGetFileSystemInformation(DRIVE Drive, FileSystemInformation* Out);

}  // namespace udfm
