// Asynchronous reads, verifies and writes, their completions on the device manager's thread,
// and the read and write modes that hold the drive's lock around them.
#include "opio_drive.h"

namespace {

// The engine's request counts are 16-bit.
constexpr ULONG kMaxTransferBlocks = 0xFFFF;

ULONG BlocksDone(const IOREQ& R) { return R.Count >= R.Remaining ? R.Count - R.Remaining : 0; }

// What the engine answers for a write it ran and the medium cut short: its blocks done say how
// far it went. Any other status (a request refused, or one that never reached the engine) is a
// failure of the write.
constexpr UCHAR kMediumWriteResults[] = {
    Q_BAD_BLOCK,  Q_BLANK_BLOCK,   Q_DELETED_BLOCK,   Q_SEEK_ERROR,   Q_DRIVE_ERROR,        Q_NOT_READY,
    Q_NO_MEDIA,   Q_NEW_MEDIA,     Q_REMOVE_MEDIA,    Q_WRITE_PROTECT, Q_NEAR_END_OF_MEDIA, Q_END_OF_MEDIA,
    Q_DIAG_ERROR, Q_FORMAT_FAILED, Q_WRONG_BLOCK_SIZE, Q_FILEMARK_ENCOUNTERED,
};

BOOLEAN MediumWriteResult(UCHAR Status) {
  for (UCHAR s : kMediumWriteResults)
    if (s == Status) return 1;
  return 0;
}

VOID ReadComplete(IOREQ* R) {
  auto* q = reinterpret_cast<OpticalRequest*>(R);
  OpioDrive* o = q->Drive;
  SystemLockScope scope;
  BOOLEAN success = 0, aborted = 0;
  if (R->Status == Q_SUCCESS) {
    o->LastAsyncError = 0;
    success = 1;
  } else if (R->Status == Q_ERROR_PENDING || R->Status == Q_ABORTED) {
    aborted = 1;
  } else {
    o->LastAsyncError = R->Status;
  }
  InterlockedDecrement(&o->Outstanding);
  q->Completion(q->Context, BlocksDone(*R), success, aborted);
}

VOID WriteComplete(IOREQ* R) {
  auto* q = reinterpret_cast<OpticalRequest*>(R);
  OpioDrive* o = q->Drive;
  SystemLockScope scope;
  BOOLEAN aborted = 0, failed = 0;
  switch (R->Status) {
    case Q_SUCCESS:
      o->NextWritable = INVALID_ADDRESS;
      o->LastAsyncError = 0;
      if ((o->StatusLow & Low(S1_SESSIONS)) && !(o->StatusLow & Low(S1_SESSIONOPEN))) {
        o->SessionStart = INVALID_ADDRESS;
        OpioSetStatus(o, (o->StatusLow | Low(S1_SESSIONOPEN)) & ~Low(S1_BLANK), o->StatusHigh);
      }
      break;
    case Q_DRIVE_COMM_ERROR:
    case Q_INVALID_MEDIA:
    case Q_INVALID_COMMAND:
      failed = 1;
      o->LastAsyncError = R->Status;
      break;
    case Q_ERROR_PENDING:
    case Q_ABORTED:
      aborted = 1;
      break;
    default:
      failed = !MediumWriteResult(R->Status);
      o->LastAsyncError = R->Status;
  }
  InterlockedDecrement(&o->Outstanding);
  ULONG done = BlocksDone(*R);
  OPTICAL_COMPLETION routine = q->Completion;
  PVOID context = q->Context;
  // The caller may reuse its request from its routine on; nothing of it is read afterwards.
  routine(context, done, aborted, failed);
  if (done && (o->StatusLow & Low(S1_BLANK))) OpioSetStatus(o, o->StatusLow & ~Low(S1_BLANK), o->StatusHigh);
}

VOID Transfer(UCHAR Command, EDM_IO_COMPLETION Done, OpioDrive* O, ULONG Address, ULONG Count,
              PVOID Data, OpticalRequest* Q, OPTICAL_COMPLETION Completion, PVOID Context) {
  IOREQ* r = &Q->Request;
  OpioPrepare(r, Command);
  r->Data = Data;
  r->Block = Address;
  r->Count = static_cast<USHORT>(Count);
  r->PositionMode = POS_ABS;
  r->Completion = (PVOID)Done;
  r->Context = Q;
  Q->Completion = Completion;
  Q->Context = Context;
  Q->Drive = O;
  InterlockedIncrement(&O->Outstanding);
  if (Count > kMaxTransferBlocks || !O->OpenedDevice) {
    // Refused here, but ended the way every request ends: through its completion.
    r->Status = O->OpenedDevice ? Q_BAD_REQUEST : Q_DRIVE_UNAVAILABLE;
    r->Count = 0;
    Done(r);
    return;
  }
  OpioSubmit(O, r);
}

}  // namespace

VOID OpioRead(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* Q,
              OPTICAL_COMPLETION Completion, PVOID Context) {
  Transfer(QREAD, ReadComplete, O, Address, Count, Data, Q, Completion, Context);
}

VOID OpioVerify(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* Q,
                OPTICAL_COMPLETION Completion, PVOID Context) {
  Transfer(QVERIFY, ReadComplete, O, Address, Count, Data, Q, Completion, Context);
}

VOID OpioWrite(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* Q,
               OPTICAL_COMPLETION Completion, PVOID Context) {
  Transfer(QWRITE, WriteComplete, O, Address, Count, Data, Q, Completion, Context);
}

BOOLEAN OpioEnterReadMode(OpioDrive* O) {
  if (!O->MediaOpen) return 0;
  SemLock(O->Lock);
  O->InReadMode = 1;
  O->ResyncPending = 0;
  return 1;
}

// A failure of the mode's transfers counts like a failed synchronous request.
static VOID ConsumeAsyncError(OpioDrive* O) {
  if (!O->LastAsyncError) return;
  UCHAR e = static_cast<UCHAR>(O->LastAsyncError);
  O->LastAsyncError = 0;
  OpioAfterError(O, e);
}

VOID OpioExitReadMode(OpioDrive* O) {
  O->InReadMode = 0;
  ConsumeAsyncError(O);
  SemUnlock(O->Lock);
  O->Drive->PollMedia(O->Drive);
  if (O->PreventPending) OpioPrevent(O);
}

BOOLEAN OpioEnterWriteMode(OpioDrive* O) {
  if (!O->MediaOpen || !(O->StatusLow & Low(S1_PHYSWRITABLE)) || (O->StatusLow & Low(S1_WRITEPROTECTED)))
    return 0;
  OpioPrevent(O);
  O->EnteringWriteMode = 1;
  SemLock(O->Lock);
  O->InWriteMode = 1;
  O->EnteringWriteMode = 0;
  return 1;
}

// Bits of the out-word of the mounted formatter's status wrapper that say the drive's position
// is known to it; without either, the engine's position is settled after a write run.
constexpr ULONG kPositionKnownBits = 0x80 | 0x10;

VOID OpioExitWriteMode(OpioDrive* O) {
  ULONG out = 0;
  O->Drive->GetDriveStatus(O->Drive, &out);
  BOOLEAN resync = !(out & kPositionKnownBits);
  O->InWriteMode = 0;
  ConsumeAsyncError(O);
  if (resync) {
    OpioResync(O);
    O->Drive->PollMedia(O->Drive);
  } else if (O->StatusHigh & High(S1_BG_FORMAT_OPEN)) {
    OpioSetStatus(O, O->StatusLow, O->StatusHigh | High(S1_NEEDS_LEADOUT));
    O->ResyncPending = 1;
  }
  SemUnlock(O->Lock);
  if (O->PreventPending) OpioPrevent(O);
}
