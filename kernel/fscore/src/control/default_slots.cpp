// The core's default entries of the drive operation table: what a drive answers before any layer
// claims it, and what a file request gets while a mount, dismount or eject holds the drive.
#include <fscore/operation.h>
#include <fscore/status.h>
#include <trace_bridge.h>

#include "control/drive.h"
#include "control/neighbour_routes.h"

namespace {


// Supplies the operations a drive starts with, so that a call through its table finds a defined
// answer before a layer has put its own function there. Most file and media requests report
// RESULT_MEDIAREMOVED through this helper and return its 0, while configuration, status and
// control requests give neutral values without an exception. A few defaults do real work: they
// build the status from the drive's words, choose a placeholder label, describe a file as a single
// extent or split a path. AttachDrive copies the table at the end into each new drive, and the
// slots get back from the table pointer to the drive.
BOOLEAN Removed() {
  ReportException(RESULT_MEDIAREMOVED);
  return 0;
}

Drive* Of(DRIVE T) { return DriveFromTable(T); }


BOOLEAN DefSetConfigString(DRIVE, const CHAR*, const CHAR*) { return 0; }

// Copies Default, cut to fit, and returns the length without the terminator: "UDFS" with Size 4
// gives "UDF" and 3. A null Default gives an empty string; without room for the terminator nothing
// is written.
ULONG DefGetConfigString(DRIVE, const CHAR*, const CHAR* Default, CHAR* Out, ULONG Size) {
  if (!Out || Size == 0) return 0;
  ULONG n = 0;
  if (Default)
    while (n + 1 < Size && Default[n]) Out[n] = Default[n], ++n;
  Out[n] = 0;
  return n;
}

BOOLEAN DefSetConfigValue(DRIVE, const CHAR*, ULONG) { return 0; }
ULONG DefGetConfigValue(DRIVE, const CHAR*, ULONG Default) { return Default; }
BOOLEAN DefFalse(DRIVE) { return 0; }
ULONG DefGetDriveCaps(DRIVE) { return 0; }
VOID DefNothing(DRIVE) {}
ULONGLONG DefPollMedia(DRIVE) { return 0; }
BOOLEAN DefGetDriveProgress(DRIVE, DriveProgress*) { return 0; }

// The kind word goes into the upper 32 bits and the state word into the lower 32.
ULONGLONG DefGetDriveStatus(DRIVE T, ULONG* Status2) {
  Drive* d = Of(T);
  if (Status2) *Status2 = 0;
  ULONG kind = d->MediaKindWord;
  // While automatic mounting is held off by count, the auto-insert flag is hidden from the answer.
  // Only the local copy changes; MediaReady still tests the flag in MediaKindWord itself.
  if (d->AutoMountDisableCount != 0) kind &= ~MEDIA_KIND_AUTOINSERTDISABLED;
  return static_cast<ULONGLONG>(kind) << 32 | d->MediaStateWord;
}

ULONG DefUnmount(DRIVE, ULONG) { return 0; }
// Unlike its neighbours, this one reports success.
BOOLEAN DefUtility(DRIVE, ULONG, ULONG, const CHAR*) { return 1; }
BOOLEAN DefReserveDevice(DRIVE, ULONG, ULONG) { return 0; }
BOOLEAN DefIsDeviceReserved(DRIVE, CHAR*) { return 0; }

// NotifyNotMountedOnce returns 0, so the request fails whether or not the user notice was still
// due.
BOOLEAN DefCreateDir(DRIVE T, PathRecord*, LONG) {
  Removed();
  return NotifyNotMountedOnce(Of(T));
}
BOOLEAN DefPathOnly(DRIVE, PathRecord*) { return Removed(); }
BOOLEAN DefGetAttribs(DRIVE, PathRecord*, WCHAR*, ULONG, WCHAR*, ULONG*, ULONG, LONG*, ULONGLONG*) {
  return Removed();
}
BOOLEAN DefSetAttribs(DRIVE, PathRecord*, ULONG, UCHAR) { return Removed(); }
VOID DefCloseCommit(DRIVE, DRIVE_FILE, LONGLONG*) {}
DRIVE_FILE DefCreate(DRIVE T, PathRecord*, LONG) {
  Removed();
  NotifyNotMountedOnce(Of(T));
  return nullptr;
}
BOOLEAN DefDelete(DRIVE, PathRecord*, ULONG) { return Removed(); }

// Answers the first query of a file with one extent covering the whole file.
BOOLEAN DefGetExtent(DRIVE T, DRIVE_FILE File, ULONG* KeyLow, ULONG* KeyHigh, ULONG* Offset,
                     ULONG* Length) {
  // The two key words are the cursor. Zero in both means the first query; they are then set to
  // 0xFFFFFFFF, so the next query ends the enumeration.
  if (*KeyLow != 0 || *KeyHigh != 0) return 0;
  *KeyLow = *KeyHigh = 0xFFFFFFFF;
  *Offset = 0;
  // Asked through the table, so a layer that has replaced GetSize is used here too. The length is
  // capped at 0xFFFFFFFF, and a size of 0 reports no extent.
  ULONGLONG size = T->GetSize(T, File);
  *Length = size > 0xFFFFFFFFULL ? 0xFFFFFFFF : static_cast<ULONG>(size);
  return *Length != 0;
}

BOOLEAN DefInitFind(DRIVE T, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh);
BOOLEAN DefFindNext(DRIVE, ULONG*, ULONG*, WCHAR*, ULONG, WCHAR*, ULONG*, ULONG, LONG*, ULONGLONG*) {
  return Removed();
}
BOOLEAN DefParseName(DRIVE T, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context);
DRIVE_FILE DefOpen(DRIVE, PathRecord*) {
  Removed();
  return nullptr;
}
BOOLEAN DefRead(DRIVE, DRIVE_FILE, ULONG, ULONG, VOID*, ULONG) { return Removed(); }
BOOLEAN DefRename(DRIVE, PathRecord*, PathRecord*) { return Removed(); }
// A size of 0 could also be an empty file; the reported exception tells the two apart.
ULONGLONG DefGetSize(DRIVE, DRIVE_FILE) {
  Removed();
  return 0;
}
BOOLEAN DefSetSize(DRIVE, DRIVE_FILE, ULONG, ULONG) { return Removed(); }
BOOLEAN DefWrite(DRIVE, DRIVE_FILE, ULONG, ULONG, const VOID*, ULONG, ULONG) { return Removed(); }

// A placeholder label chosen by the drive's state, as a text number of the volume-name provider.
VOID DefGetMediaInfo(DRIVE T, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName,
                     ULONG FormatNameSize) {
  Drive* d = Of(T);
  if (Value) *Value = 0;
  if (FormatName && FormatNameSize) FormatName[0] = 0;
  if (!Label || LabelSize == 0) return;
  Label[0] = 0;
  ULONGLONG s1;
  ULONG s2, s3;
  QueryDriveStatus(d, &s1, &s2, &s3);
  ULONG text;
  // The first matching state wins, so the order is the priority: a disabled drive gives 100
  // whatever else is set, and a drive both formatting and mounting gives 109. Past these states
  // the monitor's own label is preferred; if it supplies none, the text is 105 for a mounted drive
  // and 110 otherwise.
  if (!(s1 & S1_ENABLED)) text = 100;
  else if (!(s1 & S1_MEDIAPRESENT)) text = 101;
  else if (s3 & S3_FORMATTING) text = 109;
  else if (s3 & S3_MOUNTING) text = 107;
  else if (!(s1 & S1_PHYSFORMATTED)) text = 106;
  else if (d->Monitor && MediaMonitors.GetLabel(d->Monitor, Label, LabelSize)) return;
  else text = d->Mounted ? 105 : 110;
  LoadVolumeNameText(text, Label, LabelSize);
}

BOOLEAN DefSetMediaInfo(DRIVE, const WCHAR*) { return Removed(); }
// Clears the record without testing the pointer, so Out must not be null.
VOID DefGetMediaMetrics(DRIVE, MediaMetrics* Out) {
  auto* p = reinterpret_cast<UCHAR*>(Out);
  for (int i = 0; i < 56; ++i) p[i] = 0;
}
VOID DefGetMediaStats(DRIVE, MediaStats*) {}
BOOLEAN DefGetAppendAddress(DRIVE, ULONG, ULONG*) { return Removed(); }
BOOLEAN DefFindFilemark(DRIVE, ULONG, ULONG, ULONG, ULONG*) { return Removed(); }
ULONG DefGetFrameBlocks(DRIVE, ULONG, ULONG) { return 0; }
BOOLEAN DefDirect(DRIVE, ULONG, ULONG, ULONG, ULONG, ULONG) { return Removed(); }

// Succeeds for an empty path and fails for others. A search that does start gets no entry, because
// DefFindNext fails.
BOOLEAN DefInitFind(DRIVE T, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh) {
  ReportException(RESULT_MEDIAREMOVED);
  *CursorLow = *CursorHigh = 0;
  NotifyNotMountedOnce(Of(T));
  return PathRecordIsEmpty(Path);
}

// Splitting a path needs no medium: the components still reach the callback and the result is 1,
// although the exception has been reported.
BOOLEAN DefParseName(DRIVE, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context) {
  ReportException(RESULT_MEDIAREMOVED);
  PathRecordForEachComponent(Path, Callback, Context);
  return 1;
}

}  // namespace

// The entries are matched by position and must follow the field order of DriveOperationTable. Many
// slots share a signature, so two swapped entries can compile unnoticed; the names beside shared
// functions say which slot is meant. The last two slots are null, so a caller has to test them
// before calling.
const DriveOperationTable DefaultDriveOperations = {
    DefSetConfigString, DefGetConfigString, DefSetConfigValue, DefGetConfigValue,
    DefFalse,  // Abort
    DefGetDriveCaps,
    DefNothing,  // Destroy
    DefNothing,  // DisableDevice
    DefFalse,    // EnableDevice
    DefFalse,    // Flush
    DefFalse,    // WriteAnchors
    DefPollMedia, DefGetDriveProgress,
    DefFalse,  // Rewind
    DefGetDriveStatus, DefUnmount, DefUtility, DefReserveDevice,
    DefNothing,  // ReleaseDevice
    DefIsDeviceReserved, QueueDriveOperation, DefCreateDir,
    DefPathOnly,  // DeleteDir
    DefGetAttribs, DefSetAttribs,
    DefCloseCommit,  // Close
    DefCloseCommit,  // Commit
    DefCreate, DefDelete,
    DefPathOnly,  // Exists
    DefGetExtent, DefInitFind, DefFindNext, DefParseName, DefOpen, DefRead, DefRename, DefGetSize,
    DefSetSize, DefWrite, DefGetMediaInfo, DefSetMediaInfo, DefGetMediaMetrics, DefGetMediaStats,
    DefGetAppendAddress, DefFindFilemark, DefGetFrameBlocks,
    DefDirect,  // DirectRead
    DefDirect,  // DirectWrite
    nullptr,    // PreventRemoval
    nullptr,    // GetFileSystemInformation
};
