// Status of a drive: the three words as the core reports them, and the edge table that turns
// their changes into automatic mounts, dismounts, flushes, rewinds and user notifications.
#include <fscore/config_values.h>
#include <fscore/status.h>

#include "control/operation_record.h"

namespace {

constexpr ULONGLONG MEDIA_STATE_BITS = S1_MEDIAPRESENT | S1_PHYSMOUNTED;

}  // namespace

VOID QueryDriveStatus(Drive* D, ULONGLONG* Status1, ULONG* Status2, ULONG* Status3) {
  // Without a media monitor nobody else looks at the medium: poll it on every query.
  if ((D->MediaKindWord & MEDIA_KIND_AUTOINSERTDISABLED) && D->SuspendCount == 0 &&
      !(D->CoreStatus3 & S3_ENABLING))
    D->Table.PollMedia(&D->Table);
  ULONG s2 = 0;
  ULONGLONG s1 = D->Table.GetDriveStatus(&D->Table, &s2);
  ULONG s3 = D->CoreStatus3;
  if (!DriveCanDismount(D)) s3 |= S3_FILESOPEN;

  // Another vendor's DVD-RAM driver owns media the core does not recognise.
  if (!(s2 & (S2_RECOGNIZED | S2_ATTACHED)) && (s1 & (S1_OPTICAL_RAM | S1_OPTICAL_BD)) &&
      (D->Table.GetDriveCaps(&D->Table) & CAPS_DVD_RAM) && !GetPCLongValue(PC_MEI_DVDRAM) &&
      GetPCLongValue(PC_MEIINSTALLED))
    s1 &= ~(S1_PHYSWRITABLE | S1_OPTICAL_REWRITABLE);
  constexpr ULONGLONG BD_WRITEONCE_REWRITES = S1_OPTICAL_BD | S1_OPTICAL_WRITEONCE | S1_REWRITES;
  if ((s1 & BD_WRITEONCE_REWRITES) == BD_WRITEONCE_REWRITES)
    s1 &= ~(S1_PHYSWRITABLE | S1_OPTICAL_REWRITABLE);
  if ((s1 & S1_PHYSWRITABLE) && !(s1 & S1_WRITEPROTECTED) && (s2 & (S2_RECOGNIZED | S2_ATTACHED)) &&
      !(s2 & (S2_READONLY | S2_MEDIAFULL)))
    s3 |= S3_WRITABLE;

  // The core's own media state wins over what the slot reports.
  s1 &= ~(MEDIA_STATE_BITS & ~static_cast<ULONGLONG>(D->MediaStateWord));
  if (D->Mounted) s1 &= ~S1_BACKGROUNDFORMATTABLE;
  if (D->UserDisabled) s3 |= S3_USERDISABLED;
  if (D->AutoMountDisableCount) s3 |= S3_AUTOMOUNTDISABLED;
  if (D->AutoFlushDisableCount) s3 |= S3_AUTOFLUSHDISABLED;
  if (D->AutoRewindDisableCount) s3 |= S3_AUTOREWINDDISABLED;
  if (D->EjectNeeded) s1 |= S1_EJECTNEEDED;
  if (s2 & S2_FORMATTING) s3 |= S3_FORMATTING;
  *Status1 = s1;
  *Status2 = s2;
  *Status3 = s3;
}

VOID StatusChange(Drive* D) {
  ULONGLONG s1;
  ULONG s2, s3;
  QueryDriveStatus(D, &s1, &s2, &s3);
  ULONG instance = D->MediaInstanceCounter;
  if (D->MediaStateWord & MEDIA_STATE_PHYSMOUNTED) s1 |= S1_PHYSMOUNTED;

  ULONGLONG rise1 = s1 & ~D->LastStatus1, fall1 = D->LastStatus1 & ~s1;
  ULONG change2 = s2 ^ D->LastStatus2, rise2 = s2 & change2, fall2 = D->LastStatus2 & change2;
  ULONG change3 = s3 ^ D->LastStatus3;
  BOOLEAN instanceChanged = instance != D->LastMediaInstance;
  BOOLEAN active = D->SuspendCount == 0;
  BOOLEAN present = (s1 & S1_MEDIAPRESENT) != 0;

  if (present && active && (rise1 & S1_PHYSMOUNTED)) {
    D->CoreStatus3 |= S3_MOUNTING;
    s3 |= S3_MOUNTING;
  }
  if ((fall1 & S1_MEDIAPRESENT) || ((rise1 & S1_PHYSMOUNTED) && D->AutoMountDisableCount)) {
    D->CoreStatus3 &= ~S3_MOUNTING;
    s3 &= ~S3_MOUNTING;
  }
  D->LastStatus1 = s1;
  D->LastStatus2 = s2;
  D->LastStatus3 = s3;
  D->LastMediaInstance = instance;

  if (present) {
    if (rise1 & S1_PHYSMOUNTED) {
      if (D->MountOnArrival && !D->AutoMountDisableCount && !D->PendingAutoMount &&
          QueuePendingAutoMount(D, instance))
        D->CoreStatus3 |= S3_AUTOMOUNTING | S3_MOUNTING;
      // With a media monitor and autorun its MediaReady arms the mount instead.
      if ((D->MediaKindWord & MEDIA_KIND_AUTOINSERTDISABLED) && active && !D->AutoMountDisableCount) {
        D->AutoMountDue = 1;
        WakeServiceThread(D);
      }
    }
    if (rise2 & S2_FLUSHNEEDED) ResetAutoFlush(D);
  }
  if (fall1 & S1_MEDIAPRESENT) {
    // What the volume mounted from the medium holds is no longer the drive's, whatever disc
    // comes next (the same one back, or a copy of it): that one is walked afresh.
    InterlockedIncrement(&D->FormatterWalks);
    D->WalkDone = 0;
    DropPendingAutoMount(D);
    // Nothing is left to ask about or to keep: a program holding a file of the medium that went
    // must not keep the formatter on it, or the next medium could not be mounted until it closed.
    // Only the volume of the medium seen going: a mount that ends before the dismount runs has
    // read the medium in the drive since (a drive opened anew says its medium went, even during
    // that mount's own walk), and its volume stays.
    QueueOwnOperationForThisInstance(D, OP_UNMOUNT, OPFLAG_UNMOUNT_FORCED);
  }
  if (rise1 & S1_EJECTNEEDED) QueueOwnOperation(D, 0, OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT);
  if (((change2 & S2_RECOGNIZED) || (change3 & S3_AUTOMOUNTDISABLED)) && D->Monitor && !D->VolumeLinked)
    MediaMonitors.Remount(D->Monitor, 0);
  if (rise2 & S2_BACKGROUNDFORMATTING) NotifyUser(D, NOTIFY_BACKGROUNDFORMAT);
  if (fall2 & S2_BACKGROUNDFORMATTING) QueueOwnOperation(D, instance, OP_REWIND, 0);
  if (rise2 & S2_REWINDNEEDED) D->Table.PollMedia(&D->Table);
  if (instanceChanged) {
    BOOLEAN unrecognised = !(s2 & S2_RECOGNIZED) && DeviceManager.EdmDeviceRefresh(EDM_REFRESH_QUERY_PENDING);
    if (D->EnabledByCore && !unrecognised) {
      D->EnabledByCore = 0;
      NotifyUser(D, NOTIFY_ENABLECHANGE);
    } else {
      NotifyUser(D, NOTIFY_MEDIACHANGED);
      if (unrecognised) NotifyUser(D, NOTIFY_UNRECOGNIZEDMEDIA);
    }
  }
  if (fall1 & S1_BG_FORMAT_OPEN) QueueOwnOperation(D, instance, OP_WRITEANCHORS, 0);
  SignalStatusClients(D->Letter, s1, s2, s3, instance);
}

FSCORE_API VOID StatusChange(DRIVE Table) { StatusChange(DriveFromTable(Table)); }

FSCORE_API VOID MediaRemoved(DRIVE Table) {
  Drive* d = DriveFromTable(Table);
  d->MediaStateWord &= ~(MEDIA_STATE_PRESENT | MEDIA_STATE_PHYSMOUNTED);
  StatusChange(d);
}

FSCORE_API VOID MediaPhysMounted(DRIVE Table) {
  Drive* d = DriveFromTable(Table);
  d->MediaStateWord |= MEDIA_STATE_PRESENT | MEDIA_STATE_PHYSMOUNTED;
  StatusChange(d);
}

FSCORE_API VOID EjectNeeded(DRIVE Table) {
  Drive* d = DriveFromTable(Table);
  d->EjectNeeded = 1;
  StatusChange(d);
}

FSCORE_API BOOLEAN GetDriveStatusWords(DRIVE Table, DriveStatus* Out) {
  if (!Table || !Out) return 0;
  Drive* d = DriveFromTable(Table);
  QueryDriveStatus(d, &Out->Status1, &Out->Status2, &Out->Status3);
  Out->MediaInstance = d->MediaInstanceCounter;
  return 1;
}
