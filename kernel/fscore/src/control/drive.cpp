// Drives: attach and release, the drive list, purge, dismount, enable and disable, and the
// per-drive data and handles that the layers keep on a drive.
#include <fscore/core.h>
#include <fscore/status.h>
#include <common/locked_list.h>
#include <runtime/os_version.h>

#include "control/drive.h"
#include "control/neighbour_routes.h"

namespace {

// Builds and tears down drives and moves them between enabled, mounted and disabled. AttachDrive
// links a zeroed record, gives it the default operations and starts its service thread; enabling
// adds a media monitor, and the media events here turn a medium's arrival or loss into state bits,
// polls and a due automatic mount. Taking a drive down runs the other way: dismount, disable, stop
// the thread, destroy the layers, unlink, free. Changes to the mount and to the layers are made
// under the drive's exclusive lock. Callers hold a pointer to the operation table inside the
// record, from which the drive is found again.
void MediaArrived(Drive* D) {
  D->WalkDone = 0;
  D->MediaStateWord |= MEDIA_STATE_PRESENT;
  StatusChange(D);
}

// Sets the present bit as well, so it does not depend on MediaArrived having run.
void MediaReady(Drive* D) {
  D->MediaStateWord |= MEDIA_STATE_PRESENT | MEDIA_STATE_PHYSMOUNTED;
  StatusChange(D);
  if (D->AutoMountDisableCount != 0) {
    D->Table.PollMedia(&D->Table);
    StatusChange(D);
  }
  // AttachDrive starts SuspendCount at 1, so a new drive gets no automatic mount until that count
  // has dropped to 0.
  if (!(D->MediaKindWord & MEDIA_KIND_AUTOINSERTDISABLED) && D->SuspendCount == 0) {
    D->AutoMountDue = 1;
    WakeServiceThread(D);
  }
}

// The status is published twice: once for the cleared bits, and again because the poll may have
// changed the drive.
void MediaGone(Drive* D) {
  D->MediaStateWord &= ~(MEDIA_STATE_PRESENT | MEDIA_STATE_PHYSMOUNTED);
  StatusChange(D);
  D->Table.PollMedia(&D->Table);
  StatusChange(D);
}

void MediaCheck(Drive* D) {
  ULONGLONG s1;
  ULONG s2, s3;
  QueryDriveStatus(D, &s1, &s2, &s3);
  if (s2 & (S2_RECOGNIZED | S2_ATTACHED)) D->Table.PollMedia(&D->Table);
}

const DriveMediaEvents mediaEvents = {MediaArrived, MediaReady, MediaGone, MediaCheck};

void LinkDrive(Drive* D) { common::LockedPush(&DriveListLock, &DriveList, D); }

void UnlinkDrive(Drive* D) { common::LockedRemove(&DriveListLock, &DriveList, D); }

// The tail of a release, also used when an attach fails half-way.
void DestroyDrive(Drive* D) {
  if (D->PendingAutoMount) AbortOperation(D->PendingAutoMount);
  if (D->ServiceThread && D->Operations) {
    // The thread unblocks the poster (the value of the stop message) on its way out. An
    // unblock meant for an earlier wait of this thread may come first: the queue is freed
    // only once the thread has said it is gone.
    QueueWrite(D->Operations, 0, reinterpret_cast<ULONG_PTR>(ThreadActive()), 0);
    // One wake-up is not proof that the thread has ended, so the loop blocks again until
    // ServiceThread reads null. Freeing the queue or the drive earlier would pull them from under
    // a running thread.
    do ThreadBlock(0);
    while (__atomic_load_n(&D->ServiceThread, __ATOMIC_ACQUIRE));
  }
  if (D->Letter) {
    DriveLockExclusive(D);
    D->Letter = 0;
    DriveLockRelease(D);
  }
  QueueFree(D->Operations);
  D->Operations = nullptr;
  // The layers go while the drive is still linked and its lock still works: DestroyDriveLayers
  // takes the lock, so the semaphore behind it is freed only afterwards, just before the record
  // itself.
  DestroyDriveLayers(D);
  UnlinkDrive(D);
  SemFree(D->Lock.Order);
  Rtl::free(D);
}

// Dismounts (when mounted) and disables the drive, as a purge or a release does.
void TakeDriveDown(Drive* D) {
  // The mark covers both the dismount and the disable, and is cleared even when DisableDrive
  // refuses.
  D->EjectInProgress = 1;
  if (D->Mounted) Dismount(D, 0);
  DisableDrive(D, 1);
  D->EjectInProgress = 0;
}

}  // namespace

VOID DestroyAllDrives() {
  while (DriveList) DestroyDrive(DriveList);
}

// Compares exactly. AttachDrive stores letters in upper case, so a search for 'e' does not find
// drive 'E'.
Drive* FindDriveByLetter(ULONG Letter) {
  for (Drive* d = DriveList; d; d = d->Next)
    if (d->Letter == Letter) return d;
  return nullptr;
}

VOID DestroyDriveLayers(Drive* D) {
  DriveLockExclusive(D);
  D->Table.Destroy(&D->Table);
  DriveLockRelease(D);
}

// A one-shot notice: the first call after arming tells the user, later ones stay silent. It
// returns 0 so that a failing operation can return it directly.
BOOLEAN NotifyNotMountedOnce(Drive* D) {
  if (D->NotMountedNoticeArmed) {
    D->NotMountedNoticeArmed = 0;
    NotifyUser(D, NOTIFY_NOTMOUNTED);
  }
  return 0;
}

// The notice is disarmed first, so a dismount made on purpose does not lead to a "not mounted"
// message. The linked volume is purged before the layers unmount. The result is whatever the
// Unmount slot returned.
ULONG Dismount(Drive* D, ULONG Flags) {
  DriveLockExclusive(D);
  D->NotMountedNoticeArmed = 0;
  D->EjectNeeded = 0;
  PurgeLinkedVolume(D);
  ULONG result = D->Table.Unmount(&D->Table, Flags);
  D->VolumeLinked = 0;
  DriveLockRelease(D);
  return result;
}

BOOLEAN EnableDrive(Drive* D) {
  DriveLockExclusive(D);
  BOOLEAN enabled = D->Table.EnableDevice(&D->Table);
  if (enabled) {
    BOOLEAN autorun = 0;
    D->Monitor = MediaMonitors.Create(D, &autorun);
    // A missing monitor does not fail the enable. It only turns automatic mounting off, as a
    // disabled autorun does; MediaReady tests this flag.
    if (!D->Monitor || !autorun) D->MediaKindWord |= MEDIA_KIND_AUTOINSERTDISABLED;
  }
  DriveLockRelease(D);
  return enabled;
}

VOID DisableDrive(Drive* D, BOOLEAN Purge) {
  DriveLockExclusive(D);
  // When the drive cannot be dismounted, nothing is changed and the user is told instead.
  if (DriveCanDismount(D)) {
    if (Purge) PurgeLinkedVolume(D);
    D->Table.DisableDevice(&D->Table);
    if (D->Monitor) {
      MediaMonitors.Release(D->Monitor);
      D->Monitor = nullptr;
      // Without a monitor no MediaGone event will come to clear these bits, so they are cleared
      // here.
      D->MediaStateWord &= ~(MEDIA_STATE_PRESENT | MEDIA_STATE_PHYSMOUNTED);
    }
    D->MediaKindWord &= ~MEDIA_KIND_AUTOINSERTDISABLED;
    StatusChange(D);
  } else {
    NotifyUser(D, NOTIFY_DISMOUNTFAILED);
  }
  DriveLockRelease(D);
}

FSCORE_API DRIVE AttachDrive(ULONG Letter, ULONG MountOnArrival) {
  auto* d = static_cast<Drive*>(Rtl::malloc(sizeof(Drive)));
  if (!d) return nullptr;
  // DestroyDrive may run on a half-built drive and tells by null fields which parts exist.
  for (ULONG i = 0; i < sizeof(Drive); ++i) reinterpret_cast<UCHAR*>(d)[i] = 0;
  d->MediaEvents = &mediaEvents;
  d->Lock.Order = SemAlloc();
  LinkDrive(d);
  d->Table = DefaultDriveOperations;
  d->SuspendCount = 1;
  d->AutoFlushInterval = 2000;
  d->AutoFlushMaxAge = DEFAULT_FLUSH_MAX_AGE_MS;
  d->AutoRewindInterval = 900000;
  d->Flushed = 1;
  d->Rewound = 1;
  ULONG type = 0, major = 0, minor = 0;
  GetOsTypeAndVersion(&type, &major, &minor);
  d->RunningOnWindows2000 = major == 5 && minor == 0;
  if (!d->Lock.Order) {
    DestroyDrive(d);
    return nullptr;
  }

  DriveLockExclusive(d);
  d->MountOnArrival = MountOnArrival;
  // Letters are stored in upper case: 'e' (101) becomes 69, 'E'.
  d->Letter = Letter >= 'a' && Letter <= 'z' ? Letter - 32 : Letter;
  if (d->Letter) {
    d->Operations = QueueAlloc();
    if (d->Operations) {
      // The new thread puts its own context here and unblocks us.
      d->ServiceThread = ThreadActive();
      // The block lasts until the thread has stored its own context, so the check below sees the
      // final value. The drive lock is held meanwhile, so the thread must unblock us before it
      // takes that lock. If the start fails, the field is cleared, or DestroyDrive would wait for
      // a thread that does not exist.
      if (ThreadStart(ServiceThreadBody, reinterpret_cast<ULONG_PTR>(d)))
        ThreadBlock(0);
      else
        d->ServiceThread = nullptr;
    }
  }
  DriveLockRelease(d);

  // A drive without a letter, queue, service thread or the driver-wide handle tables is unusable
  // and is undone completely.
  if (!d->Letter || !d->Operations || !d->ServiceThread || !OperationHandles || !CallbackHandles) {
    DestroyDrive(d);
    return nullptr;
  }
  return &d->Table;
}

// Accepts null. An enabled drive is dismounted and disabled first; afterwards the table pointer is
// no longer valid.
FSCORE_API VOID ReleaseDrive(DRIVE Table) {
  if (!Table) return;
  Drive* d = DriveFromTable(Table);
  if (d->LastStatus1 & S1_ENABLED) TakeDriveDown(d);
  DestroyDrive(d);
}

// Does nothing while files are open or a read or write is in progress. Otherwise the drive is
// taken down but stays attached.
FSCORE_API VOID PurgeDrive(DRIVE Table) {
  Drive* d = DriveFromTable(Table);
  if ((d->LastStatus3 & S3_FILESOPEN) || (d->LastStatus2 & (S2_READ_IN_PROGRESS | S2_WRITE_IN_PROGRESS)))
    return;
  TakeDriveDown(d);
}

FSCORE_API VOID RefreshDrive(DRIVE) {}

FSCORE_API ULONG GetDriveLetter(DRIVE T) { return DriveFromTable(T)->Letter; }
FSCORE_API ULONG_PTR GetMediaHandle(DRIVE T) { return DriveFromTable(T)->MediaHandle; }
FSCORE_API ULONG_PTR GetOpticalHandle(DRIVE T) { return DriveFromTable(T)->OpticalHandle; }
FSCORE_API ULONG_PTR GetBlockHandle(DRIVE T) { return DriveFromTable(T)->BlockHandle; }
FSCORE_API ULONG_PTR GetDriveHandle(DRIVE T) { return DriveFromTable(T)->DriveHandle; }
// In these setters the comma expression stores V and then returns 1, so storing 0 succeeds as
// well.
FSCORE_API BOOLEAN SetMediaHandle(DRIVE T, ULONG_PTR V) { return DriveFromTable(T)->MediaHandle = V, 1; }
FSCORE_API BOOLEAN SetOpticalHandle(DRIVE T, ULONG_PTR V) { return DriveFromTable(T)->OpticalHandle = V, 1; }
FSCORE_API BOOLEAN SetBlockHandle(DRIVE T, ULONG_PTR V) { return DriveFromTable(T)->BlockHandle = V, 1; }
FSCORE_API BOOLEAN SetDriveHandle(DRIVE T, ULONG_PTR V) { return DriveFromTable(T)->DriveHandle = V, 1; }
FSCORE_API BOOLEAN SetEDMHandle(DRIVE T, ULONG_PTR V) { return DriveFromTable(T)->EdmHandle = V, 1; }

// Indexes are registration numbers 1..15; others read 0 and store nothing.
FSCORE_API ULONG_PTR GetFormatterSlotData(DRIVE T, ULONG Index) {
  return Index <= MAX_FORMATTERS ? DriveFromTable(T)->FormatterSlotData[Index] : 0;
}

// Returns Value even when the index is too large and nothing was stored.
FSCORE_API ULONG_PTR SetFormatterSlotData(DRIVE T, ULONG Index, ULONG_PTR Value) {
  if (Index <= MAX_FORMATTERS) DriveFromTable(T)->FormatterSlotData[Index] = Value;
  return Value;
}

// Calls nest: after two blocks and two unblocks the monitor has been told twice, at the first
// block and at the last unblock. Without a monitor only the count changes.
FSCORE_API VOID BlockSystemIo(DRIVE T) {
  Drive* d = DriveFromTable(T);
  if (d->SystemIoBlockCount++ == 0 && d->Monitor) MediaMonitors.SystemIo(d->Monitor, 1);
}

// Must be paired with an earlier BlockSystemIo, as the count is not checked before it is lowered.
FSCORE_API VOID UnblockSystemIo(DRIVE T) {
  Drive* d = DriveFromTable(T);
  if (--d->SystemIoBlockCount == 0 && d->Monitor) MediaMonitors.SystemIo(d->Monitor, 0);
}
