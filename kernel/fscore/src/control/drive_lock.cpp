// The drive lock: shared users (slot calls for file requests and commands) never wait; an
// exclusive holder (mount, dismount, enable, disable, destroy) waits, with the system lock
// released, for the shared users inside to leave.
#include "control/drive.h"

BOOLEAN DriveLockTryShared(Drive* D) {
  if (D->Lock.Exclusive) return 0;
  ++D->Lock.SharedCount;
  return 1;
}

VOID DriveLockLeaveShared(Drive* D) {
  if (--D->Lock.SharedCount == 0 && D->Lock.WaitingHolder) ThreadUnblock(D->Lock.WaitingHolder);
}

VOID DriveLockExclusive(Drive* D) {
  SemLock(D->Lock.Order);
  D->Lock.Exclusive = 1;
  D->Lock.HolderThread = KeGetCurrentThread();
  D->Lock.WaitingHolder = ThreadActive();
  while (D->Lock.SharedCount != 0) ThreadBlock(0);
}

VOID DriveLockRelease(Drive* D) {
  D->Lock.WaitingHolder = nullptr;
  D->Lock.HolderThread = nullptr;
  D->Lock.Exclusive = 0;
  SemUnlock(D->Lock.Order);
}
