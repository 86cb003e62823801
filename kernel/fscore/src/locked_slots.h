// Calls of the drive's file, flush, rewind and utility slots on behalf of file requests,
// commands and operations: under the drive lock in shared mode, or, while a mount, dismount or
// eject holds the drive, the core's default entry instead, so the caller never waits.
#pragma once
#include "drive.h"

// The exclusive holder itself (a dismount purging its volume) calls straight through.
inline BOOLEAN DriveHeldByCaller(Drive* D) {
  return D->Lock.Exclusive && D->Lock.WaitingHolder == ThreadActive();
}

template <auto Slot, typename... Args>
auto CallLocked(Drive* D, Args... A) {
  if (DriveHeldByCaller(D)) return (D->Table.*Slot)(&D->Table, A...);
  if (DriveLockTryShared(D)) {
    auto result = (D->Table.*Slot)(&D->Table, A...);
    DriveLockLeaveShared(D);
    return result;
  }
  return (DefaultDriveOperations.*Slot)(&D->Table, A...);
}

// Close and Commit are dropped while the drive is held.
inline VOID LockedClose(Drive* D, DRIVE_FILE File, LONGLONG* Time) {
  if (DriveHeldByCaller(D)) return D->Table.Close(&D->Table, File, Time);
  if (!DriveLockTryShared(D)) return;
  D->Table.Close(&D->Table, File, Time);
  DriveLockLeaveShared(D);
}

inline VOID LockedCommit(Drive* D, DRIVE_FILE File, LONGLONG* Time) {
  if (DriveHeldByCaller(D)) return D->Table.Commit(&D->Table, File, Time);
  if (!DriveLockTryShared(D)) return;
  D->Table.Commit(&D->Table, File, Time);
  DriveLockLeaveShared(D);
}

// The record is zero-filled first and returned untouched while the drive is held.
VOID LockedGetMediaStats(Drive* D, MediaStats* Out);
// The slots that act on one medium call through only while MediaInstance is still current.
BOOLEAN LockedGetAppendAddress(Drive* D, ULONG MediaInstance, ULONG Value, ULONG* Address);
BOOLEAN LockedFindFilemark(Drive* D, ULONG MediaInstance, ULONG A, ULONG B, ULONG C, ULONG* Address);
ULONG LockedGetFrameBlocks(Drive* D, ULONG MediaInstance, ULONG A, ULONG B);
BOOLEAN LockedDirectRead(Drive* D, ULONG MediaInstance, ULONG A, ULONG B, ULONG C, ULONG D2, ULONG E);
BOOLEAN LockedDirectWrite(Drive* D, ULONG MediaInstance, ULONG A, ULONG B, ULONG C, ULONG D2, ULONG E);
// A new label is a new medium instance when the volume had a valid label.
BOOLEAN LockedSetMediaInfo(Drive* D, const WCHAR* Label);
// Only when the fresh status shows a recognised medium; a missing slot answers false.
BOOLEAN LockedGetFileSystemInformation(Drive* D, FileSystemInformation* Out);
