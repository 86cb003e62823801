// Running one operation on a drive's service thread: dispatch by type and suspend state, resume
// and suspend, mount or format under the mount semaphore, and the slot calls of operations.
#include <fscore/config_values.h>
#include <fscore/status.h>
#include <runtime/profile.h>

#include "control/operation_record.h"

namespace {

constexpr ULONG FLUSH_POLLS = 80;
constexpr ULONG FLUSH_POLL_MS = 250;

// Resume step of OP_ENABLE and OP_USERENABLE on a suspended drive.
ULONG Resume(Drive* D, ULONG Type, ULONG Flags) {
  BOOLEAN proceed;
  if (Type == OP_ENABLE) {
    proceed = D->SuspendCount > (D->UserDisabled ? 1u : 0u);
    ClearProfileCache();
  } else {
    proceed = D->UserDisabled != 0;
    if (proceed) D->UserDisabled = 0;
  }
  if (!proceed || --D->SuspendCount != 0) return RESULT_SUCCESS;
  D->EnabledByCore = 1;
  if (Flags & OPFLAG_ENABLE_QUIET) D->QuietMount = 1;
  D->CoreStatus3 |= S3_ENABLING;
  StatusChange(D);
  if (EnableDrive(D)) return RESULT_SUCCESS;
  D->UserDisabled = 1;
  D->SuspendCount = 1;
  return RESULT_FAILURE;
}

// Suspend step of OP_DISABLE and OP_USERDISABLE on an active drive.
ULONG Suspend(Drive* D, ULONG Flags, LONG UserDisabledBefore) {
  BOOLEAN purge = (Flags & OPFLAG_DISABLE_PURGE) != 0;
  D->CoreStatus3 |= S3_DISABLING;
  D->SuspendCount = 1;
  StatusChange(D);
  if (D->Mounted) {
    if (!DriveCanDismount(D)) {
      // The drive stays active, as if the request had not come.
      D->CoreStatus3 &= ~S3_DISABLING;
      D->SuspendCount = 0;
      D->UserDisabled = UserDisabledBefore;
      StatusChange(D);
      return RESULT_SUCCESS;
    }
    ++D->MediaInstanceCounter;
    D->CoreStatus3 |= S3_UNMOUNTING;
    D->EnabledByCore = 1;
    StatusChange(D);
    Dismount(D, 0);
    D->Mounted = 0;
    D->CoreStatus3 &= ~S3_UNMOUNTING;
  }
  StatusChange(D);
  DisableDrive(D, purge);
  return RESULT_SUCCESS;
}

// A walk that attached a formatter has just read the medium: it is in the drive, whatever a
// media check said during the walk (a drive opened anew says its medium went and came back).
// The core's medium state says so again, and as a state it already had, so that the return
// the optical layer reports at its next check finds nothing to mount again; an automatic mount
// armed by a return reported during the walk has been served by it.
VOID MediumReadByWalk(Drive* D, ULONG Handle) {
  D->AutoMountDue = 0;
  if (D->PendingAutoMount && D->PendingAutoMount != Handle) DropPendingAutoMount(D);
  constexpr ULONG BOTH = MEDIA_STATE_PRESENT | MEDIA_STATE_PHYSMOUNTED;
  if ((D->MediaStateWord & BOTH) == BOTH) return;
  D->MediaStateWord |= BOTH;
  D->LastStatus1 |= S1_MEDIAPRESENT | S1_PHYSMOUNTED;
}

ULONG MountOrFormat(Drive* D, ULONG Handle, OperationRecord* R) {
  BOOLEAN pending = Handle == D->PendingAutoMount;
  ULONG result = RESULT_SUCCESS;
  // An automatic mount whose arming was taken back since it was queued has nothing to do.
  if (!(pending && R->DueWhenQueued && !D->AutoMountDue)) {
    BOOLEAN format = (R->Flags & OPFLAG_MOUNT_FORMAT) != 0;
    D->AutoMountDue = 0;
    result = RESULT_FAILURE;
    D->CoreStatus3 |= S3_MOUNTING;
    if (format) D->CoreStatus3 |= S3_FORMATTING;
    StatusChange(D);
    if (D->Mounted) {
      Dismount(D, format ? 2 : 0);
      ++D->MediaInstanceCounter;
      D->Mounted = 0;
      StatusChange(D);
    }
    // Made at start-up; made here when the start-up did not.
    BOOLEAN serialised = InitializeOperationState();
    if (serialised) SemLock(MountSemaphore);
    if (format && D->Monitor) MediaMonitors.SetIntercept(D->Monitor, 1);
    ULONG flags = R->Flags;
    BOOLEAN ok = RunFormatters(D, R->FormatName[0] ? R->FormatName : nullptr,
                               R->Label[0] ? R->Label : nullptr, &flags, R->DataLength, R->Data);
    ULONGLONG s1;
    ULONG s2, s3;
    QueryDriveStatus(D, &s1, &s2, &s3);
    if (ok) {
      if (s1 & S1_DUALLAYER) NotifyUser(D, NOTIFY_DUALLAYER);
      if (D->MountOnArrival && !(D->LastStatus2 & S2_RECOGNIZED)) D->NotMountedNoticeArmed = 1;
      result = RESULT_SUCCESS;
      ++D->MediaInstanceCounter;
      D->Mounted = 1;
      MediumReadByWalk(D, Handle);
      if (D->Monitor) MediaMonitors.SetIntercept(D->Monitor, 0);
      if (format && GetPCLongValue(PC_EJECTAFTERFORMAT))
        QueueOwnOperation(D, 0, OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT);
    } else if (D->Monitor) {
      MediaMonitors.SetIntercept(D->Monitor, 0);
      MediaMonitors.Remount(D->Monitor, 0);
      Dismount(D, 0);
      if (D->PendingAutoMount && !D->QuietMount &&
          (!(s1 & S1_MEDIA_AT_BOOTUP) || D->MediaInstanceCounter > 1))
        NotifyUser(D, NOTIFY_MOUNTFAILED);
    }
    if (serialised) SemUnlock(MountSemaphore);
    D->QuietMount = 0;
  }
  D->CoreStatus3 &= ~(S3_AUTOMOUNTING | S3_MOUNTING);
  if (pending) {
    D->PendingAutoMount = 0;
    FreeOperation(Handle);
  }
  D->MountQueued = 0;
  return result;
}

// OP_MOUNT on a suspended drive goes to the Utility slot; a pending automatic mount is dropped.
ULONG MountWhileSuspended(Drive* D, ULONG Handle, OperationRecord* R) {
  ULONG result = UtilityDrive(D, OP_MOUNT, R->Flags, nullptr) ? RESULT_SUCCESS : RESULT_FAILURE;
  if (Handle == D->PendingAutoMount) {
    D->PendingAutoMount = 0;
    FreeOperation(Handle);
  }
  D->MountQueued = 0;
  return result;
}

ULONG ByUtility(Drive* D, ULONG Type, ULONG Flags) {
  return UtilityDrive(D, Type, Flags, nullptr) ? RESULT_SUCCESS : RESULT_FAILURE;
}

ULONG Dispatch(Drive* D, ULONG Handle, OperationRecord* R, ULONG Type) {
  ULONG flags = R->Flags;
  if (D->SuspendCount != 0) {
    switch (Type) {
      case OP_ENABLE:
        return Resume(D, Type, flags);
      case OP_USERENABLE:
        return D->UserDisabled ? Resume(D, Type, flags) : RESULT_SUCCESS;
      case OP_DISABLE:
        ++D->SuspendCount;
        return RESULT_SUCCESS;
      case OP_USERDISABLE:
        if (!D->UserDisabled) {
          D->UserDisabled = 1;
          ++D->SuspendCount;
        }
        return RESULT_SUCCESS;
      case OP_MOUNT:
        return MountWhileSuspended(D, Handle, R);
      case OP_ENABLEWRITES:
        return ByUtility(D, Type, flags);
      default:
        return RESULT_DISABLED;
    }
  }
  switch (Type) {
    case OP_ENABLE:
    case OP_USERENABLE:
      return RESULT_SUCCESS;
    case OP_DISABLE:
      return Suspend(D, flags, D->UserDisabled);
    case OP_USERDISABLE: {
      LONG before = D->UserDisabled;
      D->UserDisabled = 1;
      return Suspend(D, flags, before);
    }
    case OP_MOUNT:
      return MountOrFormat(D, Handle, R);
    case OP_UNMOUNT:
      return HandleEjectRequest(D, R);
    case OP_REWIND:
      D->CoreStatus3 |= S3_REWINDING;
      return RewindDrive(D) ? RESULT_SUCCESS : RESULT_FAILURE;
    case OP_RETENSION:
      D->CoreStatus3 |= S3_RETENSIONING;
      return ByUtility(D, Type, flags);
    case OP_PREPAREFORWRITES:
      D->CoreStatus3 |= S3_PREPARINGFORWRITES;
      return ByUtility(D, Type, flags);
    case OP_FLUSH: {
      D->CoreStatus3 |= S3_FLUSHING;
      if (FlushDrive(D)) return RESULT_SUCCESS;
      if (GetErrorCode() == RESULT_MEDIADAMAGED) NotifyUser(D, NOTIFY_MEDIADAMAGED);
      return RESULT_FAILURE;
    }
    case OP_WRITEANCHORS:
      return WriteAnchorsDrive(D) ? RESULT_SUCCESS : RESULT_FAILURE;
    default:  // OP_PARTITION, OP_ENABLEWRITES and types the core does not know
      return ByUtility(D, Type, flags);
  }
}

}  // namespace

BOOLEAN InitializeOperationState() {
  if (!MountSemaphore) MountSemaphore = SemAlloc();
  return MountSemaphore != nullptr;
}

VOID RunOperation(Drive* D, ULONG Handle, ULONG Type) {
  D->CoreStatus3 = (D->CoreStatus3 & (S3_AUTOMOUNTING | S3_MOUNTING)) | S3_BUSY;
  OperationRecord* r = LookupOperation(Handle);
  if (!r) {
    D->CoreStatus3 &= S3_AUTOMOUNTING | S3_MOUNTING;
    return;
  }
  ClearErrorCode();
  r->State = OPSTATE_RUNNING;
  r->StartTick = r->LastTick = GetTimer();
  OperationStarted();
  ProgressChange(D);

  ULONG result;
  if (r->Aborted)
    result = RESULT_ABORTED;
  else if ((r->MediaInstance || r->ExactInstance) && r->MediaInstance != D->MediaInstanceCounter)
    result = RESULT_MEDIACHANGED;
  else
    result = Dispatch(D, Handle, r, Type);

  if (result == RESULT_FAILURE) {
    if (ULONG code = GetErrorCode()) result = static_cast<ULONG>(static_cast<LONG>(static_cast<SHORT>(code)));
  }
  r->Result = result;
  r->State = OPSTATE_FINISHED;
  r->LastTick = GetTimer();
  if (r->FreeRequested) DiscardOperation(Handle, r);
  // Also when freed: a client of a handle that went away fires now.
  ProgressChange(D);
  OperationEnded();
  D->CoreStatus3 &= S3_AUTOMOUNTING | S3_MOUNTING;
  StatusChange(D);
}

BOOLEAN FlushDrive(Drive* D) {
  if (!DriveLockTryShared(D)) {
    D->FlushDeadline = static_cast<LONG>(static_cast<ULONG>(GetTimer()) + D->AutoFlushInterval);
    return DefaultDriveOperations.Flush(&D->Table);
  }
  const ULONG activity = D->FlushActivity;
  const ULONG started = static_cast<ULONG>(GetTimer());
  BOOLEAN ok = D->Table.Flush(&D->Table);
  // The cache is looked at before the first pause: one with nothing left to write ends the
  // flush at once instead of a poll interval later.
  for (ULONG i = 0; ok; ++i) {
    ULONG s2 = 0;
    D->Table.GetDriveStatus(&D->Table, &s2);
    // Writes made after the flush started keep the cache busy: under steady writing waiting
    // for them would hold this flush, and every later one, for the whole 20 s. Such a flush
    // does not count as complete (below), so their data waits for the next.
    if (!(s2 & S2_CACHE_BUSY) || D->FlushActivity != activity || i == FLUSH_POLLS) break;
    ThreadSleep(FLUSH_POLL_MS);
  }
  if (D->FlushActivity == activity) {
    D->Flushed = 1;
    D->FlushWindowOpen = 0;
  } else {
    // Written while the flush ran, perhaps after it had taken what it writes: that data is no
    // older than the flush's start, and waits from then on.
    ReopenFlushWindow(D, started);
  }
  DriveLockLeaveShared(D);
  return ok;
}

BOOLEAN RewindDrive(Drive* D) {
  if (!DriveLockTryShared(D)) {
    D->RewindDeadline = static_cast<LONG>(static_cast<ULONG>(GetTimer()) + D->AutoRewindInterval);
    return DefaultDriveOperations.Rewind(&D->Table);
  }
  const ULONG activity = D->FlushActivity;
  BOOLEAN ok = D->Table.Rewind(&D->Table);
  // A change made while the write-back ran restarted the quiet time. When the drive still has
  // it to write, the drive stays unflushed and unrewound, so that it is written back in turn:
  // marked done, it would wait for whatever change comes next, however long that takes.
  ULONG s2 = 0;
  if (D->FlushActivity != activity) D->Table.GetDriveStatus(&D->Table, &s2);
  if (!(s2 & (S2_FLUSHNEEDED | S2_REWINDNEEDED))) {
    if (ok) D->Flushed = 1, D->FlushWindowOpen = 0;
    D->Rewound = 1;
  }
  DriveLockLeaveShared(D);
  return ok;
}

BOOLEAN WriteAnchorsDrive(Drive* D) {
  if (!DriveLockTryShared(D)) return DefaultDriveOperations.WriteAnchors(&D->Table);
  BOOLEAN ok = D->Table.WriteAnchors(&D->Table);
  DriveLockLeaveShared(D);
  return ok;
}

BOOLEAN UtilityDrive(Drive* D, ULONG Type, ULONG Flags, const CHAR* Text) {
  if (!DriveLockTryShared(D)) return DefaultDriveOperations.Utility(&D->Table, Type, Flags, Text);
  BOOLEAN ok = D->Table.Utility(&D->Table, Type, Flags, Text);
  DriveLockLeaveShared(D);
  return ok;
}
