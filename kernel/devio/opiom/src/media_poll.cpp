// Keeping the drive's status current: the poll the core runs, the media check of a drive the
// core does not watch itself, and the eject button's pulse.
#include "opio_drive.h"

namespace {

constexpr ULONGLONG kPollIntervalMs = 2000;
// Every open asks for a check, and one may wait for a write pass to end: a copy of many small
// files would wait at each. A swap of discs takes a person longer than this.
constexpr ULONGLONG kCheckNowIntervalMs = 1000;
// How long a file open's medium check waits for a transfer run to give the drive up.
constexpr ULONG kCheckLockWaitMs = 3000;
constexpr ULONG kBgFormatCheckEvery = 15;

VOID PulseEjectNeeded(OpioDrive* O) {
  OpioSetStatus(O, O->StatusLow, O->StatusHigh | High(S1_EJECTNEEDED));
  OpioSetStatus(O, O->StatusLow, O->StatusHigh & ~High(S1_EJECTNEEDED));
}

UCHAR CheckMediaRequest(OpioDrive* O) {
  IOREQ r;
  OpioPrepare(&r, QCHECKMEDIA);
  return OpioSubmitAndWait(O, &r);
}

ULONGLONG CoreStatus(OpioDrive* O) {
  ULONG out = 0;
  return O->SavedGetDriveStatus ? O->SavedGetDriveStatus(O->Drive, &out) : 0;
}

// The media check of a drive without a media monitor, given the core's words.
VOID CheckMedia(OpioDrive* O, ULONGLONG Core) {
  SemLock(O->Lock);
  BOOLEAN openedHere = !O->OpenedDevice;
  if (openedHere && !OpioOpenDevice(O)) {
    SemUnlock(O->Lock);
    return;
  }
  if (O->ResyncPending && OpioResync(O) == Q_SUCCESS) O->ResyncPending = 0;
  UCHAR s = CheckMediaRequest(O);
  if (O->MediaLostUntold && (Core & S1_MEDIAPRESENT)) {
    // A request found the medium gone and a medium is back before a check saw the drive
    // empty: the core hears of the removal now and of the medium at the next check, as if
    // this one had found the drive empty (the old volume goes, the disc mounts again).
    MediaRemoved(O->Drive);
  } else if (s == Q_SUCCESS || s == Q_NEW_MEDIA || s == Q_REMOVE_MEDIA) {
    if (!(Core & S1_MEDIAPRESENT)) MediaPhysMounted(O->Drive);
    if (s == Q_REMOVE_MEDIA) PulseEjectNeeded(O);
  } else if (Core & S1_MEDIAPRESENT) {
    MediaRemoved(O->Drive);
  }
  O->MediaLostUntold = 0;
  if (openedHere) OpioCloseDevice(O);
  SemUnlock(O->Lock);
}

// The 15th poll of a prevented rewritable medium asks the drive about its background format.
VOID CheckBackgroundFormat(OpioDrive* O) {
  if (++O->BgFormatCheckCounter < kBgFormatCheckEvery) return;
  O->BgFormatCheckCounter = 0;
  CHECKDRIVE_INFO info;
  if (!OpioCheckDrive(O, &info)) return;
  if (info.Flags & CHECKDRIVE_MRW_FORMATTING) O->StatusHigh |= High(S1_NEEDS_LEADOUT);
  else O->StatusHigh &= ~High(S1_NEEDS_LEADOUT);
  BOOLEAN pending = (info.Flags & CHECKDRIVE_FORMAT_PENDING) != 0;
  BOOLEAN open = (O->StatusHigh & High(S1_BG_FORMAT_OPEN)) != 0;
  if (pending != open) OpioSetStatus(O, O->StatusLow, O->StatusHigh ^ High(S1_BG_FORMAT_OPEN));
  const BOOLEAN running = (info.Flags & CHECKDRIVE_FORMAT_RUNNING) != 0;
  if (running != O->DriveFormatting) {
    // Resumed (a stopped format goes on with the first write), or ended or stopped: then no
    // time left is reported unless the host formats.
    O->DriveFormatting = running;
    if (!running && !O->Formatting) O->FormatDeadline = 0;
    StatusChange(O->Drive);
  }
  if (!pending && !O->DriveFormatting) O->BgFormatCheckEnabled = 0;
}

}  // namespace

ULONGLONG OpioPollMedia(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o || o->InReadMode || o->InWriteMode || o->EnteringWriteMode || o->FormatBusy || o->Polling) return 0;
  ULONGLONG now = GetTimer();
  if (o->LastPollTime && now - o->LastPollTime < kPollIntervalMs) return 0;
  o->LastPollTime = now;
  SemLock(o->Lock);
  o->Polling = 1;
  UCHAR last = 0;
  ULONGLONG core = CoreStatus(o);
  ULONG coreLow = static_cast<ULONG>(core), coreHigh = static_cast<ULONG>(core >> 32);
  BOOLEAN goOn = 1;
  if (coreHigh & High(S1_AUTOINSERTDISABLED)) {
    if (coreLow == o->LastCoreLow && coreHigh == o->LastCoreHigh) {
      goOn = o->MediaOpen;
      if (now - o->LastMediaCheckTime >= kPollIntervalMs) {
        o->LastMediaCheckTime = now;
        CheckMedia(o, core);
        ULONGLONG again = CoreStatus(o);
        BOOLEAN newlyMounted = (again & S1_PHYSMOUNTED) && !(core & S1_PHYSMOUNTED);
        goOn = o->MediaOpen || newlyMounted;
        core = again;
        coreLow = static_cast<ULONG>(core);
        coreHigh = static_cast<ULONG>(core >> 32);
      }
    }
    o->LastCoreLow = coreLow;
    o->LastCoreHigh = coreHigh;
  }
  if (goOn) {
    if (coreLow & Low(S1_PHYSMOUNTED)) {
      o->MediaCheckRequested = 1;
      if (OpioOpenMedia(o)) {
        if (o->PreventActive) {
          if (o->ResyncPending) {
            OpioResync(o);
            o->ResyncPending = 0;
          }
          last = CheckMediaRequest(o);
          if (last == Q_REMOVE_MEDIA) PulseEjectNeeded(o);
          if ((o->StatusHigh & High(S1_REWRITES)) && o->BgFormatCheckEnabled) CheckBackgroundFormat(o);
        } else {
          ULONG out = 0;
          o->Drive->GetDriveStatus(o->Drive, &out);
          if ((out & 0x80) && o->ResyncPending) {
            OpioResync(o);
            o->ResyncPending = 0;
          }
        }
      }
    } else {
      OpioMediaGone(o, 0);
    }
  }
  o->Polling = 0;
  SemUnlock(o->Lock);
  return last;
}

VOID OpioCheckMediumNow(OpioDrive* O) {
  // A format, a poll or the way into write mode hold it off. A read or write run that holds the
  // drive is waited for a short while only: the layer above ends a run at its next point of rest
  // when a check asks, but a run that keeps finding writes queued goes on, and what would end it
  // otherwise may wait for what the caller holds (a file open holds its volume while it asks
  // here, and the eject or flush that would end the run waits for that volume). Past the wait,
  // the run's own errors end a swapped medium the same way and the next request asks again.
  if (O->EnteringWriteMode || O->FormatBusy || O->Polling) return;
  const ULONGLONG now = GetTimer();
  if (O->LastCheckNowTime && now - O->LastCheckNowTime < kCheckNowIntervalMs) return;
  if (!SemLockTimeout(O->Lock, kCheckLockWaitMs)) return;
  O->LastCheckNowTime = now;
  // The answer's error (no medium, a new one) ends the open medium, as any request's does; the
  // poll asks only while removal is prevented, this check whenever a medium is open.
  if (O->MediaOpen && CheckMediaRequest(O) == Q_REMOVE_MEDIA) PulseEjectNeeded(O);
  SemUnlock(O->Lock);
}

VOID OpioPreventRemoval(DRIVE Drive, ULONG Flag) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (o && Flag) OpioPrevent(o);
}
