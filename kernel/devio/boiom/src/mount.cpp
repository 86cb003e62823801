// The layer's claim of a mounted drive: its block table hung on the drive, the optical context
// and pool client it works with, and the drive slots it wraps until the unmount.
#include "boiom_data.h"

namespace {

constexpr ULONG kMountFailed = 3;
constexpr ULONG kMountException = 2;
constexpr ULONG kBufferReserve = 4, kBufferSpare = 2, kBufferLimit = 80;
constexpr ULONG kRegionBit = 0x08 << 16;
constexpr ULONG kWritePassBit = 0x20 << 16;
constexpr ULONG kReadPassBit = 0x10 << 16;
constexpr ULONG kProgressCurrentWord = 6, kProgressTotalWord = 7;
constexpr ULONG kRegionSizeWord = 2, kRegionLeftWord = 3;

ULONGLONG BoioGetDriveStatus(DRIVE Drive, ULONG* Out) {
  BoioCache* c = BoioFromDrive(Drive);
  if (!c || !c->SavedGetDriveStatus) return 0;
  ULONGLONG s = c->SavedGetDriveStatus(Drive, Out);
  BoioNoteStatus(c, s);
  if (Out) {
    if (RegionSet(c)) *Out |= kRegionBit;
    if (c->InWritePass) *Out |= kWritePassBit;
    else if (c->InReadPass) *Out |= kReadPassBit;
  }
  return s;
}

ULONG BoioUnmount(DRIVE Drive, ULONG Flags) {
  BoioCache* c = BoioFromDrive(Drive);
  ULONG (*saved)(DRIVE, ULONG) = c ? c->SavedUnmount : nullptr;
  if (c) BoioUnbind(c);
  return saved ? saved(Drive, Flags) : 0;
}

BOOLEAN BoioAbort(DRIVE Drive) {
  BoioCache* c = BoioFromDrive(Drive);
  if (!c) return 0;
  c->VerifyAborted = 1;
  if (c->OpticalContext) c->Optical->Abort(c->OpticalContext);
  if (c->SavedAbort) c->SavedAbort(Drive);
  return 1;
}

BOOLEAN BoioFlushSlot(DRIVE Drive) {
  if (BoioCache* c = BoioFromDrive(Drive)) BoioFlush(c);
  return 1;
}

BOOLEAN BoioGetDriveProgress(DRIVE Drive, DriveProgress* Out) {
  BoioCache* c = BoioFromDrive(Drive);
  if (!c || !Out) return 0;
  if (!RegionSet(c)) {
    if (c->SavedGetDriveProgress) c->SavedGetDriveProgress(Drive, Out);
    Out->Words[kProgressCurrentWord] = c->ProgressCurrent;
    Out->Words[kProgressTotalWord] = c->ProgressTotal;
  } else {
    Out->Words[kRegionSizeWord] = c->RegionSize;
    Out->Words[kRegionLeftWord] = c->RegionEnd - c->RegionBegin;
  }
  return 1;
}

// A medium check asks the drive below while the worker's pass may hold it in write or read
// mode, idle until the next flush: the pass ends at its next point of rest, as for a caller
// that enters (what is queued and in flight still reaches the medium whole), and none starts
// until the check is done. The check does not take the worker's lock: its own wait for the
// drive below is bounded, and a pass that keeps finding writes queued outlasts it.
BOOLEAN BoioUtility(DRIVE Drive, ULONG Operation, ULONG Flags, const CHAR* Text) {
  BoioCache* c = BoioFromDrive(Drive);
  BOOLEAN (*saved)(DRIVE, ULONG, ULONG, const CHAR*) = c ? c->SavedUtility : nullptr;
  if (!saved) return 0;
  if (Operation != UTILITY_CHECK_MEDIUM || !c->OpticalContext) return saved(Drive, Operation, Flags, Text);
  ++c->EntryWaiters;
  BoioWakeWorker(c);
  const BOOLEAN answer = saved(Drive, Operation, Flags, Text);
  --c->EntryWaiters;
  BoioWakeWorker(c);
  return answer;
}

VOID InstallSlots(BoioCache* C) {
  DRIVE d = C->Drive;
  C->SavedGetDriveStatus = d->GetDriveStatus;
  C->SavedUnmount = d->Unmount;
  C->SavedAbort = d->Abort;
  C->SavedFlush = d->Flush;
  C->SavedGetDriveProgress = d->GetDriveProgress;
  C->SavedUtility = d->Utility;
  d->GetDriveStatus = BoioGetDriveStatus;
  d->Unmount = BoioUnmount;
  d->Abort = BoioAbort;
  d->Flush = BoioFlushSlot;
  d->GetDriveProgress = BoioGetDriveProgress;
  d->Utility = BoioUtility;
}

VOID RestoreSlots(BoioCache* C) {
  if (!C->SavedGetDriveStatus) return;
  DRIVE d = C->Drive;
  d->GetDriveStatus = C->SavedGetDriveStatus;
  d->Unmount = C->SavedUnmount;
  d->Abort = C->SavedAbort;
  d->Flush = C->SavedFlush;
  d->GetDriveProgress = C->SavedGetDriveProgress;
  d->Utility = C->SavedUtility;
  C->SavedGetDriveStatus = nullptr;
  C->SavedUtility = nullptr;
}

}  // namespace

VOID BoioNoteStatus(BoioCache* C, ULONGLONG Status) {
  const ULONG low = static_cast<ULONG>(Status), high = static_cast<ULONG>(Status >> 32);
  // The drive's view of the medium moved (a session opened, the disc was read again): the
  // append point known from before may be stale and is asked for again when next needed.
  if (low != C->StatusLow || high != C->StatusHigh) C->AppendKnown = 0;
  C->StatusLow = low;
  C->StatusHigh = high;
}

VOID BoioReadMetrics(BoioCache* C) {
  DRIVE d = C->Drive;
  ULONG out = 0;
  BoioNoteStatus(C, C->SavedGetDriveStatus ? C->SavedGetDriveStatus(d, &out) : d->GetDriveStatus(d, &out));
  C->Optical->GetMetrics(d, &C->BlockSize, &C->FrameBlocks, &C->FirstAddress, &C->EndAddress);
  C->ReadAheadFactor = READ_AHEAD_FACTOR;
  C->DistanceLimit = C->BlockSize ? READ_AHEAD_DISTANCE_BYTES / C->BlockSize : 0;
}

ULONG BoioMount(DRIVE Drive, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*) {
  if (GetBlockHandle(Drive) || !GetOpticalHandle(Drive)) return FORMATTER_DECLINED;
  BoioCache* c = BoioFromDrive(Drive);
  if (!c) {
    fscore::ReportException(kMountException);
    return kMountFailed;
  }
  SetBlockHandle(Drive, reinterpret_cast<ULONG_PTR>(&c->Table));
  c->Optical = reinterpret_cast<OpticalIoTable*>(GetOpticalHandle(Drive));
  c->OpticalContext = c->Optical->Open(Drive);
  c->Client = PoolRegisterClient(POOL_BUFFER_SIZE, BLOCK_RECORD_SIZE, kBufferReserve, kBufferSpare, kBufferLimit,
                                 nullptr, nullptr);
  if (c->OpticalContext && c->Client) {
    BoioReadMetrics(c);
    InstallSlots(c);
    return FORMATTER_ATTACHED;
  }
  PoolUnregisterClient(c->Client);
  c->Client = nullptr;
  if (c->OpticalContext) c->Optical->Close(c->OpticalContext);
  c->OpticalContext = nullptr;
  SetBlockHandle(Drive, 0);
  fscore::ReportException(kMountException);
  return kMountFailed;
}

VOID BoioUnbind(BoioCache* C) {
  RestoreSlots(C);
  if (C->OpticalContext) {
    BoioDrain(C);
    // What the drain left queued never reaches the medium: its callers hear of it.
    BoioFailQueuedWrites(C);
    C->Optical->Close(C->OpticalContext);
    C->OpticalContext = nullptr;
  }
  PoolUnregisterClient(C->Client);
  C->Client = nullptr;
  C->WrittenLimit = NO_ADDRESS;
  C->AppendKnown = 0;
  C->ZeroFilledStart = C->ZeroFilledEnd = 0;
  if (GetBlockHandle(C->Drive) == reinterpret_cast<ULONG_PTR>(&C->Table)) SetBlockHandle(C->Drive, 0);
}
