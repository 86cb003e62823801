// Calls of the drive's file, flush, rewind and utility slots on behalf of file requests,
// commands and operations: under the drive lock in shared mode, or, while a mount, dismount or
// eject holds the drive, the core's default entry instead, so the caller never waits.
#pragma once
#include "control/drive.h"

// The exclusive holder's own thread (a dismount purging its volume), whatever context it is in.
inline BOOLEAN DriveHeldByCaller(Drive* D) {
  return D->Lock.Exclusive && D->Lock.HolderThread == KeGetCurrentThread();
}

// Leave to call the drive's slots for one call: the holder's thread goes straight through,
// anyone else enters shared (and leaves at the end) or is refused while the drive is held.
class SlotAccess {
 public:
  explicit SlotAccess(Drive* D) : drive_(D) {
    if (DriveHeldByCaller(D)) return;
    shared_ = DriveLockTryShared(D);
    granted_ = shared_;
  }
  ~SlotAccess() {
    if (shared_) DriveLockLeaveShared(drive_);
  }
  SlotAccess(const SlotAccess&) = delete;
  SlotAccess& operator=(const SlotAccess&) = delete;
  bool Granted() const { return granted_; }

 private:
  Drive* drive_;
  bool shared_ = false;
  bool granted_ = true;
};

template <auto Slot, typename... Args>
auto CallLocked(Drive* D, Args... A) {
  SlotAccess access(D);
  if (access.Granted()) return (D->Table.*Slot)(&D->Table, A...);
  return (DefaultDriveOperations.*Slot)(&D->Table, A...);
}

// Close and Commit are dropped while another thread holds the drive.
inline VOID LockedClose(Drive* D, DRIVE_FILE File, LONGLONG* Time) {
  SlotAccess access(D);
  if (access.Granted()) D->Table.Close(&D->Table, File, Time);
}

inline VOID LockedCommit(Drive* D, DRIVE_FILE File, LONGLONG* Time) {
  SlotAccess access(D);
  if (access.Granted()) D->Table.Commit(&D->Table, File, Time);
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
