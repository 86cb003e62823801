// The drive slots of a held drive: status and progress reports, abort, flush and rewind (the
// write-back), the utility pass-through and the dismount that gives the drive back with every
// slot as it was.
#include <fscore/operation.h>
#include <fscore/status.h>
#include <runtime/thread.h>

#include "driver/drive_slots.h"
#include "driver/drive_status.h"
#include "driver/formatter.h"

namespace udfa {

namespace {

// Utility operations this formatter refuses on a mounted volume.
constexpr ULONG kRefusedUtility = 7;
// Dismount flags.
enum : ULONG {
  UNMOUNT_CLOSE_SESSION = OPFLAG_UNMOUNT_CLOSESESSION,
  UNMOUNT_FINALIZE = OPFLAG_UNMOUNT_FINALIZE,
  UNMOUNT_NO_FLUSH = 0x80,
};
// Flush and write-back rounds a dismount makes while something is left to write.
constexpr ULONG kDismountRounds = 3;
constexpr ULONG kCloseFailed = 1;

bool NeedsWriteBack(UdfaVolume* Volume) {
  return Volume->FsdPending || (Volume->Nodes && Volume->Nodes->HasQueuedNodes()) || !Volume->Clean;
}

}  // namespace

ULONGLONG UdfaGetDriveStatus(DRIVE Drive, ULONG* Status2) {
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  auto lower = volume ? UDFA_SAVED(volume, GetDriveStatus) : nullptr;
  ULONG status2 = 0;
  const ULONGLONG status1 = lower ? lower(Drive, &status2) : 0;
  if (volume) {
    VolumeStatusFacts facts;
    facts.Appendable = volume->Layout.Appendable();
    facts.ForeignImplementation = volume->ForeignImplementation != 0;
    facts.MarkedReadOnly = volume->ReadOnly || (volume->ErrorFlags & VOLUME_ERROR_READ_ONLY);
    facts.PacketHoldsData = volume->Writer && volume->Writer->CurrentHoldsData();
    facts.NodesChanged = volume->Nodes && volume->Nodes->HasQueuedNodes();
    facts.FsdPending = volume->FsdPending != 0;
    facts.Clean = volume->Clean;
    status2 = MountedStatus2(status2, facts);
  }
  if (Status2) *Status2 = status2;
  return status1;
}

BOOLEAN UdfaGetDriveProgress(DRIVE Drive, DriveProgress* Out) {
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  if (!volume) return FALSE;
  // The record of the formatter's own phases is filled, and the answer is then false.
  if (FillDriveProgress(volume->Progress, ULONG(GetTimer()), Out)) return FALSE;
  auto lower = UDFA_SAVED(volume, GetDriveProgress);
  return lower ? lower(Drive, Out) : FALSE;
}

BOOLEAN UdfaAbort(DRIVE Drive) {
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  if (!volume) return TRUE;
  volume->Layout.Flags |= LAYOUT_ABORT;
  if (auto lower = UDFA_SAVED(volume, Abort)) lower(Drive);
  return TRUE;
}

BOOLEAN UdfaFlush(DRIVE Drive) {
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  if (!volume || !volume->Writer || !volume->Writer->FlushCurrent()) return FALSE;
  if (!volume->Layout.PacketsInFlight) volume->Writer->Commit(true);
  if (!volume->Layout.PacketsInFlight) volume->SyncAppendAddress();
  StatusChange(Drive);
  return TRUE;
}

BOOLEAN UdfaRewind(DRIVE Drive) {
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  return volume && volume->Sync(true);
}

BOOLEAN UdfaUtility(DRIVE Drive, ULONG OperationType, ULONG Flags, const CHAR* Text) {
  if (OperationType == kRefusedUtility) return FALSE;
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  auto lower = volume ? UDFA_SAVED(volume, Utility) : nullptr;
  return lower ? lower(Drive, OperationType, Flags, Text) : FALSE;
}

ULONG UdfaUnmount(DRIVE Drive, ULONG Flags) {
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  if (!volume) return 0;
  volume->Layout.State |= STATE_DISMOUNTING;
  if (!(Flags & UNMOUNT_NO_FLUSH)) {
    for (ULONG round = 0; round < kDismountRounds; round++) {
      UdfaFlush(Drive);
      volume->Sync(true);
      if (!NeedsWriteBack(volume)) break;
    }
  }
  bool closed = true;
  if (Flags & (UNMOUNT_CLOSE_SESSION | UNMOUNT_FINALIZE)) {
    volume->Progress.StartTick = 0;
    volume->Progress.Mode = PROGRESS_SESSION_CLOSE;
    Drive->GetDriveProgress = UdfaGetDriveProgress;
    const bool final = (Flags & UNMOUNT_FINALIZE) != 0;
    closed = volume->CloseSession(final);
    if (closed && !final) closed = volume->OpenNextSession();
  }
  if (volume->Writer && !(Flags & UNMOUNT_NO_FLUSH)) {
    // Nothing of the volume may be left in a packet once the volume is gone.
    volume->Writer->Commit(true);
    volume->Writer->WaitAll(true);
  }
  if (Drive->ReleaseDevice) Drive->ReleaseDevice(Drive);
  RestoreAllSlots(volume);
  auto lower = UDFA_SAVED(volume, Unmount);
  delete volume;
  SetFormatterSlotData(Drive, g_UdfaSlot, 0);
  const ULONG answer = lower ? lower(Drive, Flags) : 0;
  return closed ? answer : kCloseFailed;
}

}  // namespace udfa
