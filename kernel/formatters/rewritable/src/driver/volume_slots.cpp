// The drive slots that write: flush, rewind (closing the integrity sequence when the drive is
// idle), the end anchors after background formatting, and the dismount that gives the drive
// back with every slot as it was.
#include <fscore/operation.h>
#include <fscore/status.h>

#include "driver/drive_slots.h"
#include "driver/formatter.h"
#include "structures/structure_writers.h"
#include "volume/block_interface.h"

namespace udfm {

namespace {
// Dismount flags.
enum : ULONG {
  UNMOUNT_CLOSE_SESSION = OPFLAG_UNMOUNT_CLOSESESSION,
  UNMOUNT_FINALIZE = OPFLAG_UNMOUNT_FINALIZE,
  UNMOUNT_NO_REWIND = 0x80,
};
// The two anchors at the end of the medium: N - 257 and N - 1.
constexpr ULONG kLastAnchorDistance = 257;
constexpr ULONG kAnchorWriteKind = 2;
// Commits a flush makes after its own writes failed: each moves what failed to spares.
constexpr ULONG kFlushRecoveryRounds = 4;
}  // namespace

BOOLEAN UdfFlush(DRIVE Drive) {
  UdfVolume* volume = VolumeOf(Drive);
  if (!volume || !volume->Writer) return FALSE;
  bool committed = volume->Commit();
  bool written = volume->Writer->Finish();
  // A write that fails while the flush sends it out is moved (and the sparing tables written)
  // before the flush returns: other readers then find on the medium what the system reads.
  volume->Writer->WaitWritten();
  for (ULONG round = 0; volume->WriteErrorPending && round < kFlushRecoveryRounds; round++) {
    committed = volume->Commit() && committed;
    written = volume->Writer->Finish() && written;
    volume->Writer->WaitWritten();
  }
  if (volume->WriteErrorPending || volume->WritesLost) committed = false;
  if (!committed || !written) return FALSE;
  StatusChange(Drive);
  return TRUE;
}

BOOLEAN UdfRewind(DRIVE Drive) {
  UdfVolume* volume = VolumeOf(Drive);
  if (!volume || !volume->Writer || !volume->Writer->AcceptsWrites()) return FALSE;
  ULONG status2 = 0;
  volume->Status1(&status2);
  if (!(status2 & S2_BACKGROUNDFORMATTING)) volume->TakeOverBackgroundFormat();
  volume->Status1(&status2);
  bool result = true;
  const UCHAR lostBefore = volume->WritesLost;
  if (volume->IntegrityType == INTEGRITY_OPEN ||
      (volume->FastFormatChanged && !(status2 & S2_BACKGROUNDFORMATTING))) {
    result = WriteIntegritySequence(*volume, volume->IntegrityExtent, INTEGRITY_CLOSED);
    if (result) volume->IntegrityType = INTEGRITY_CLOSED;
  }
  bool finished = volume->Writer->Finish();
  // The closing descriptor is on the medium, or moved there, before the answer: a failure met
  // later would be recovered by a volume that may be going.
  volume->Writer->WaitWritten();
  for (ULONG round = 0; volume->WriteErrorPending && round < kFlushRecoveryRounds; round++) {
    result = volume->Commit() && result;
    finished = volume->Writer->Finish() && finished;
    volume->Writer->WaitWritten();
  }
  if (volume->WriteErrorPending || (volume->WritesLost && !lostBefore)) result = false;
  if (!result || !finished) return FALSE;
  StatusChange(Drive);
  return TRUE;
}

BOOLEAN UdfWriteAnchors(DRIVE Drive) {
  UdfVolume* volume = VolumeOf(Drive);
  if (!volume || volume->CapacityBlocks < kLastAnchorDistance) return FALSE;
  volume->GoodAnchors += 2;
  ULONG n = volume->CapacityBlocks;
  bool first = WriteAnchor(*volume, n - kLastAnchorDistance, kAnchorWriteKind);
  bool last = WriteAnchor(*volume, n - 1, kAnchorWriteKind);
  WithBlockInterface(Drive, [](BlockIoTable* Table, BoioCache* Handle) {
    return Table->CloseSessionFinalLeadout(Handle) != 0;
  });
  return first && last;
}

ULONG UdfUnmount(DRIVE Drive, ULONG Flags) {
  UdfVolume* volume = VolumeOf(Drive);
  if (!volume) return 0;
  UdfFlush(Drive);
  WithBlockInterface(Drive, [&](BlockIoTable* Table, BoioCache* Handle) {
    ULONG start = 0, end = 0;
    Table->GetUnformattedRegion(Handle, 0, &start, &end);
    Table->SetUnformattedRegion(Handle, 0, 0, 0);
    volume->MergeBackgroundFormat(start);
    return true;
  });
  if (!(Flags & UNMOUNT_NO_REWIND)) {
    UdfFlush(Drive);
    UdfRewind(Drive);
  }
  if (Flags & (UNMOUNT_CLOSE_SESSION | UNMOUNT_FINALIZE)) {
    if (volume->Writer) volume->Writer->StopCache();
    volume->ProgressMode = PROGRESS_SESSION_CLOSE;
    volume->ProgressStartTick = 0;
    Drive->GetDriveProgress = UdfGetDriveProgress;
    volume->CloseSession();
  }
  if (Drive->ReleaseDevice) Drive->ReleaseDevice(Drive);
  RestoreAllSlots(volume);
  auto lower = UDF_SAVED(volume, Unmount);
  delete volume;
  SetFormatterSlotData(Drive, g_UdfSlot, 0);
  return lower ? lower(Drive, Flags) : 0;
}

}  // namespace udfm
