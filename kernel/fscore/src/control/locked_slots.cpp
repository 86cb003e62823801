/*
 * Makes single calls into a drive's slot table for callers that do not hold the drive lock
 * themselves. Calls tied to one medium first compare the caller's instance number with the drive's
 * counter, so that a request meant for an earlier medium does not act on the present one. The rest
 * is left to SlotAccess and CallLocked, which pick the drive's entry or the default and hold
 * shared access just for that call.
 */
#include "control/locked_slots.h"

#include <fscore/status.h>

VOID LockedGetMediaStats(Drive* D, MediaStats* Out) {
  *Out = MediaStats{};
  SlotAccess access(D);
  if (access.Granted()) D->Table.GetMediaStats(&D->Table, Out);
}

BOOLEAN LockedGetAppendAddress(Drive* D, ULONG MI, ULONG Value, ULONG* Address) {
  if (MI != D->MediaInstanceCounter) return DefaultDriveOperations.GetAppendAddress(&D->Table, Value, Address);
  return CallLocked<&DriveOperationTable::GetAppendAddress>(D, Value, Address);
}

BOOLEAN LockedFindFilemark(Drive* D, ULONG MI, ULONG A, ULONG B, ULONG C, ULONG* Address) {
  if (MI != D->MediaInstanceCounter) return DefaultDriveOperations.FindFilemark(&D->Table, A, B, C, Address);
  return CallLocked<&DriveOperationTable::FindFilemark>(D, A, B, C, Address);
}

ULONG LockedGetFrameBlocks(Drive* D, ULONG MI, ULONG A, ULONG B) {
  if (MI != D->MediaInstanceCounter) return 0;  // false, not the default
  return CallLocked<&DriveOperationTable::GetFrameBlocks>(D, A, B);
}

BOOLEAN LockedDirectRead(Drive* D, ULONG MI, ULONG A, ULONG B, ULONG C, ULONG D2, ULONG E) {
  if (MI != D->MediaInstanceCounter) return DefaultDriveOperations.DirectRead(&D->Table, A, B, C, D2, E);
  return CallLocked<&DriveOperationTable::DirectRead>(D, A, B, C, D2, E);
}

BOOLEAN LockedDirectWrite(Drive* D, ULONG MI, ULONG A, ULONG B, ULONG C, ULONG D2, ULONG E) {
  if (MI != D->MediaInstanceCounter) return DefaultDriveOperations.DirectWrite(&D->Table, A, B, C, D2, E);
  return CallLocked<&DriveOperationTable::DirectWrite>(D, A, B, C, D2, E);
}

BOOLEAN LockedSetMediaInfo(Drive* D, const WCHAR* Label) {
  BOOLEAN ok = CallLocked<&DriveOperationTable::SetMediaInfo>(D, Label);
  if (ok && (D->LastStatus2 & S2_LABELVALID)) {
    // Outdates the numbers callers still hold: if the counter goes from 7 to 8, a LockedDirectRead
    // carrying 7 now gets the default entry.
    ++D->MediaInstanceCounter;
    StatusChange(D);
  }
  return ok;
}

BOOLEAN LockedGetFileSystemInformation(Drive* D, FileSystemInformation* Out) {
  ULONGLONG s1;
  ULONG s2, s3;
  QueryDriveStatus(D, &s1, &s2, &s3);
  // The slot is tested for null before use, as it may be unset; on this return Out has not been
  // written.
  if (!(s2 & S2_RECOGNIZED) || !D->Table.GetFileSystemInformation) return 0;
  if (!DriveLockTryShared(D)) return D->Table.GetFileSystemInformation(&D->Table, Out);
  BOOLEAN ok = D->Table.GetFileSystemInformation(&D->Table, Out);
  DriveLockLeaveShared(D);
  return ok;
}
