// Sending requests to the device manager: the error latch's clearing, the synchronous form
// that blocks the caller until the completion thread wakes it, error bookkeeping and locating.
#include <runtime/memory.h>

#include "completion_wait.h"
#include "opio_drive.h"

namespace {

// Requests pass through OpioSubmit, which attaches a pending error clear, and the waiting form
// sleeps until this callback signals the CompletionWait in Context. A failed status then feeds
// OpioAfterError, which arms the clear for the next request. The drive's lock is held over the
// whole wait, and since it nests, OpioLocate can hold it around two such requests.
VOID WakeWaiter(IOREQ* R) { CompletionWaitSignal(static_cast<CompletionWait*>(R->Context)); }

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
    // The wait record lives on this stack, so the function must not return before the completion
    // has signalled it. Completion and Context set by the caller are overwritten.
    CompletionWait w;
    CompletionWaitPrepare(&w);
    R->Completion = (PVOID)WakeWaiter;
    R->Context = &w;
    OpioSubmit(O, R);
    CompletionWaitBlock(&w);
    OpioAfterError(O, R->Status);
  }
  SemUnlock(O->Lock);
  return R->Status;
}

UCHAR OpioSubmitOnMedium(OpioDrive* O, IOREQ* R) {
  // Refused without reaching the drive, so no error clear is armed.
  if (!O->MediaOpen) return R->Status = Q_NO_MEDIA;
  return OpioSubmitAndWait(O, R);
}

VOID OpioAfterError(OpioDrive* O, UCHAR Status) {
  if (Status == Q_SUCCESS) return;
  // These three statuses mean the medium open until now can no longer be relied on.
  if (Status == Q_NOT_READY || Status == Q_NO_MEDIA || Status == Q_NEW_MEDIA) OpioMediaGone(O, 0);
  O->ClearErrorPending = 1;
}

BOOLEAN OpioLocate(OpioDrive* O, USHORT Mode, ULONG Address, ULONG* AddressOut, ULONG* PositionOut) {
  // Held across both requests so that no other lock holder moves the position before it is read
  // back.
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
  // Stored before the notification, so a status query it triggers sees the new words.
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
