// Sending requests to the device manager: the error latch's clearing, the synchronous form
// that blocks the caller until the completion thread wakes it, error bookkeeping and locating.
#include <runtime/memory.h>

#include "opio_drive.h"

namespace {

// What the completion of a synchronous request wakes.
struct SyncWait {
  SystemContext* Thread;
  LONG Done;  // set by the completion thread
};

// Once Done is published the waiter may return (a stray wake-up) and its record go with its
// frame: the thread is read before.
VOID WakeWaiter(IOREQ* R) {
  auto* w = static_cast<SyncWait*>(R->Context);
  SystemContext* thread = w->Thread;
  InterlockedExchange(&w->Done, 1);
  ThreadUnblock(thread);
}

}  // namespace

VOID OpioPrepare(IOREQ* R, UCHAR Command) {
  RtlZeroMemory(R, sizeof(*R));
  R->Command = Command;
}

VOID OpioSubmit(OpioDrive* O, IOREQ* R) {
  if (O->ClearErrorPending) {
    R->Options |= CLEAR_ERROR;
    O->ClearErrorPending = 0;
  }
  EdmReqIo(O->OpenedDevice, R);
}

UCHAR OpioSubmitAndWait(OpioDrive* O, IOREQ* R) {
  SemLock(O->Lock);
  if (!O->OpenedDevice) {
    R->Status = Q_DRIVE_UNAVAILABLE;
  } else {
    SyncWait w{ThreadActive(), 0};
    R->Completion = (PVOID)WakeWaiter;
    R->Context = &w;
    OpioSubmit(O, R);
    // Each unblock balances one block, so a completion before the first block is not lost.
    while (!InterlockedCompareExchange(&w.Done, 0, 0)) ThreadBlock(0);
    OpioAfterError(O, R->Status);
  }
  SemUnlock(O->Lock);
  return R->Status;
}

UCHAR OpioSubmitOnMedium(OpioDrive* O, IOREQ* R) {
  if (!O->MediaOpen) return R->Status = Q_NO_MEDIA;
  return OpioSubmitAndWait(O, R);
}

VOID OpioAfterError(OpioDrive* O, UCHAR Status) {
  if (Status == Q_SUCCESS) return;
  if (Status == Q_NOT_READY || Status == Q_NO_MEDIA || Status == Q_NEW_MEDIA) OpioMediaGone(O, 0);
  O->ClearErrorPending = 1;
}

BOOLEAN OpioLocate(OpioDrive* O, USHORT Mode, ULONG Address, ULONG* AddressOut, ULONG* PositionOut) {
  SemLock(O->Lock);
  IOREQ r;
  OpioPrepare(&r, QREAD);
  r.PositionMode = Mode;
  r.Block = Address;
  BOOLEAN ok = OpioSubmitAndWait(O, &r) == Q_SUCCESS;
  if (ok && AddressOut) *AddressOut = r.Block;
  if (ok && PositionOut) {
    IOREQ p;
    OpioPrepare(&p, QREADPOS);
    ok = OpioSubmitAndWait(O, &p) == Q_SUCCESS;
    if (ok) *PositionOut = p.Block;
  }
  if (!ok) {
    if (AddressOut) *AddressOut = 0;
    if (PositionOut) *PositionOut = 0;
  }
  SemUnlock(O->Lock);
  return ok;
}

UCHAR OpioResync(OpioDrive* O) {
  IOREQ r;
  OpioPrepare(&r, QREAD);
  r.PositionMode = POS_NONE;
  return OpioSubmitAndWait(O, &r);
}

VOID OpioSetStatus(OpioDrive* O, ULONG NewLow, ULONG NewHigh) {
  if (NewLow == O->StatusLow && NewHigh == O->StatusHigh) return;
  O->StatusLow = NewLow;
  O->StatusHigh = NewHigh;
  StatusChange(O->Drive);
}

BOOLEAN OpioCheckDrive(OpioDrive* O, CHECKDRIVE_INFO* Info) {
  RtlZeroMemory(Info, sizeof(*Info));
  IOREQ r;
  OpioPrepare(&r, QCHECKDRIVE);
  r.Data = Info;
  return OpioSubmitAndWait(O, &r) == Q_SUCCESS;
}
