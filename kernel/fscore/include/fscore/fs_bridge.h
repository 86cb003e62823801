// The bridge between the file-system request half of the core and a drive's operation table:
// one call per file operation (system lock, path record, locked slot call, answer conversion),
// the status questions the request half asks before it acts, and what the bridge needs to know
// of the request half's volumes and files to purge them at a dismount.
//
// Every bridge takes the drive linked to the volume; a null drive answers false (or 0) without
// calling anything. Names are counted strings as the I/O manager hands them over.
#pragma once
#include <fscore/core.h>

FSCORE_API DRIVE_FILE DriveOpen(DRIVE Drive, const UNICODE_STRING* Name);
FSCORE_API DRIVE_FILE DriveCreate(DRIVE Drive, const UNICODE_STRING* Name);
FSCORE_API BOOLEAN DriveCreateDir(DRIVE Drive, const UNICODE_STRING* Name);
// With KeepLast 0 a last component that names a file (the search pattern) is dropped, so the
// directory above it is enumerated.
FSCORE_API BOOLEAN DriveInitFind(DRIVE Drive, BOOLEAN KeepLast, const UNICODE_STRING* Name,
                                 ULONG* CursorLow, ULONG* CursorHigh);
// The two name strings get their lengths set to the text the slot wrote.
FSCORE_API BOOLEAN DriveFindNext(DRIVE Drive, ULONG* CursorLow, ULONG* CursorHigh,
                                 UNICODE_STRING* LongName, UNICODE_STRING* ShortName,
                                 ULONG* Attributes, ULONG Reserved, LONG* ModifiedTime,
                                 ULONGLONG* Size);
FSCORE_API BOOLEAN DriveGetAttribs(DRIVE Drive, const UNICODE_STRING* Name,
                                   UNICODE_STRING* LongName, UNICODE_STRING* ShortName,
                                   ULONG* Attributes, ULONG Reserved, LONG* ModifiedTime,
                                   ULONGLONG* Size);
FSCORE_API BOOLEAN DriveSetAttribs(DRIVE Drive, const UNICODE_STRING* Name, UCHAR Attributes);
FSCORE_API BOOLEAN DriveExists(DRIVE Drive, const UNICODE_STRING* Name);
FSCORE_API BOOLEAN DriveDelete(DRIVE Drive, const UNICODE_STRING* Name);
FSCORE_API BOOLEAN DriveDeleteDir(DRIVE Drive, const UNICODE_STRING* Name);
// The slot takes the new name first, and so does the bridge.
FSCORE_API BOOLEAN DriveRename(DRIVE Drive, const UNICODE_STRING* NewName,
                               const UNICODE_STRING* OldName);
FSCORE_API BOOLEAN DriveRead(DRIVE Drive, DRIVE_FILE File, ULONG FileHigh, ULONG OffsetLow,
                             ULONG OffsetHigh, VOID* Buffer, ULONG Count);
FSCORE_API BOOLEAN DriveWrite(DRIVE Drive, DRIVE_FILE File, ULONG FileHigh, ULONG OffsetLow,
                              ULONG OffsetHigh, const VOID* Buffer, ULONG Count);
FSCORE_API BOOLEAN DriveSetSize(DRIVE Drive, DRIVE_FILE File, ULONG FileHigh, ULONG SizeLow,
                                ULONG SizeHigh);
// Time: local Unix seconds.
FSCORE_API VOID DriveClose(DRIVE Drive, DRIVE_FILE File, ULONG FileHigh, LONG Time,
                           ULONG Reserved);
// ModifiedTime: the file's last-write time in local Unix seconds; the formatter may update it.
FSCORE_API VOID DriveCommit(DRIVE Drive, DRIVE_FILE File, ULONG FileHigh, LONGLONG* ModifiedTime);
FSCORE_API BOOLEAN DriveGetMediaInfo(DRIVE Drive, ULONG* Value, WCHAR* Label, ULONG LabelSize,
                                     CHAR* FormatName, ULONG FormatNameSize);
FSCORE_API BOOLEAN DriveSetMediaInfo(DRIVE Drive, const UNICODE_STRING* Label);
FSCORE_API BOOLEAN DriveGetMediaStats(DRIVE Drive, MediaStats* Out);

// Status questions.
FSCORE_API BOOLEAN DriveIsRecognized(DRIVE Drive);
// Has the drive look at its medium now (UTILITY_CHECK_MEDIUM), as a file system on removable
// media checks the volume before it opens a file there.
FSCORE_API VOID DriveCheckMedium(DRIVE Drive);
FSCORE_API BOOLEAN DriveIsWritable(DRIVE Drive);
FSCORE_API BOOLEAN DriveIsIdle(DRIVE Drive);
FSCORE_API BOOLEAN DriveMonitorIdle(DRIVE Drive);
FSCORE_API BOOLEAN DriveIsMediaFull(DRIVE Drive);
// Why the drive's volume cannot record a change now, asked where a refusal met later would
// reach nobody (a delete carried out at the last cleanup): STATUS_MEDIA_WRITE_PROTECTED when
// the formatter reports the volume read-only (it may turn so after its mount, when a write-back
// failed), STATUS_DISK_FULL on a full medium written only at its end (every change, a delete
// too, takes new blocks there); STATUS_SUCCESS otherwise.
FSCORE_API NTSTATUS DriveChangeRefusal(DRIVE Drive);
FSCORE_API ULONGLONG DriveGetFreeSpace(DRIVE Drive);
FSCORE_API VOID SetDriveEjecting(DRIVE Drive, BOOLEAN Ejecting);
FSCORE_API BOOLEAN DriveReserve(DRIVE Drive, ULONG Mode);
FSCORE_API VOID DriveRelease(DRIVE Drive);
FSCORE_API BOOLEAN DriveIsReserved(DRIVE Drive);

// Volume conditions of the request half, as the purge reads and writes them.
constexpr ULONG VOLUME_MOUNTED = 2;
constexpr ULONG VOLUME_DISMOUNTING = 4;
constexpr ULONG VOLUME_PURGED = 5;
// High key word of a directory's file record.
constexpr ULONG FCB_KEY_DIRECTORY = 0x80000000u;

// What the bridge reads of one file record of the request half.
struct FcbBridgeInfo {
  DRIVE_FILE File;         // the formatter's file, or null
  ULONG KeyHigh;           // FCB_KEY_DIRECTORY for a directory
  ULONG HandleCount;       // opens holding File
  LONGLONG LastWriteTime;  // NT time
  UNICODE_STRING Name;     // from the volume root
  UCHAR DeletePending;
  UCHAR Purged;
};

enum FcbBridgeChange : ULONG {
  FCB_MARK_PURGED = 1,
  FCB_CLEAR_DELETE_PENDING = 2,
  FCB_DROP_HANDLE = 3,  // HandleCount - 1
};

// The request half's side of a linked volume (the drive's LinkedVolume), registered once.
struct VolumeBridgeOps {
  ULONG (*GetCondition)(PVOID Volume);
  // The drive purged the volume: its files are closed on the formatter. A volume given up
  // already (invalid, or its dismount under way) keeps its condition. Called outside the system
  // lock.
  VOID (*MarkPurged)(PVOID Volume);
  BOOLEAN (*CanDismountNow)(PVOID Volume);  // no files open
  VOID (*FlushVolume)(PVOID Volume);
  BOOLEAN (*HasDirtyData)(PVOID Volume);
  VOID (*LockFcbTable)(PVOID Volume);
  VOID (*UnlockFcbTable)(PVOID Volume);
  PVOID (*NextFcb)(PVOID Volume, PVOID Fcb);  // Fcb null: the first; null after the last
  VOID (*FlushAndPurgeFcb)(PVOID Fcb);        // image section flush and cache purge
  VOID (*DescribeFcb)(PVOID Fcb, FcbBridgeInfo* Out);
  VOID (*ChangeFcb)(PVOID Fcb, FcbBridgeChange Change);
  VOID (*AnnounceDismount)(PVOID Volume);
  // Takes the volume *Link names, unless it is being deleted, and keeps it until the release:
  // the drive's purge works on it while the request half may be closing its last files.
  PVOID (*HoldLinkedVolume)(PVOID const* Link);
  VOID (*ReleaseVolume)(PVOID Volume);
};
FSCORE_API VOID SetVolumeBridge(const VolumeBridgeOps* Ops);
// Links a volume of the request half to the drive (null unlinks).
FSCORE_API VOID LinkDriveVolume(DRIVE Drive, PVOID Volume);
// Unlinks Volume when it is still the drive's volume (a newer mount keeps its link); called
// under the lock that HoldLinkedVolume takes, so it needs no other.
FSCORE_API VOID UnlinkDriveVolume(DRIVE Drive, PVOID Volume);
// Closes the formatter's file of a file record once, with its last-write time.
FSCORE_API VOID DriveCloseFcbFile(DRIVE Drive, PVOID Fcb);
