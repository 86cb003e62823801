// A client's worker thread: runs the pending requests in order through the command runner,
// applies the abort and the error latch, completes requests and keeps held writes.
#include "requests/engine.h"

namespace {

// Failures that leave the client able to go on without acknowledging them.
BOOLEAN Tolerated(UCHAR Code) {
  return Code == Q_SUCCESS || Code == Q_FILEMARK_ENCOUNTERED || Code == Q_INVALID_MEDIA ||
         Code == Q_REMOVE_MEDIA || Code == Q_BAD_REQUEST || Code == Q_ABORTED;
}

VOID SetResult(CdbClient* c, IOREQ* Req, QRESULT r) {
  Req->Status = QCode(r);
  Req->Detail = QDetail(r);
  Req->ClassByte = (UCHAR)(QClass(r) | (((c->ExtendedDetail >> 16) & 0xF) << 4));
}

VOID WorkerThread(PVOID Context) {
  auto* c = (CdbClient*)Context;
  KeSetPriorityThread(KeGetCurrentThread(), CDB_WORKER_PRIORITY);
  for (;;) {
    KeWaitForSingleObject(&c->WorkEvent, Executive, KernelMode, FALSE, nullptr);
    if (CdbReadFlag(&c->Stop)) break;
    CdbRunQueue(c);
    if (CdbReadFlag(&c->Stop)) break;
  }
  CdbWorkerEnded(c);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

VOID CdbRunQueue(CdbClient* c) {
  for (;;) {
    CdbLockClient(c);
    CdbQueued* e = c->Pending.Head;
    c->Running = e;
    const BOOLEAN aborted = e && e->Aborted;
    // An abort that came before this request ended its turn; this one starts afresh.
    if (e && !aborted) InterlockedExchange(&c->Context.Command.AbortType, ABORT_NONE);
    CdbUnlockClient(c);
    if (!e) break;

    c->ExtendedDetail = 0;
    QRESULT r = Q_SUCCESS;
    BOOLEAN run = TRUE;
    if (aborted || CdbReadFlag(&c->Stop)) {
      r = QR_ABORTED;
      run = FALSE;
    } else if (!c->ErrorFree) {
      if ((e->Options & CLEAR_ERROR) || (e->Command >= QOPENDRIVE && e->Command <= QCLOSEMEDIA)) {
        c->ErrorFree = 1;
      } else {
        r = QR_ERROR_PENDING;
        run = FALSE;
      }
    }
    if (run) {
      ULONG len = e->ReadLength > e->WriteLength ? e->ReadLength : e->WriteLength;
      r = e->PresetResult ? e->PresetResult : c->Runner(c, e->Req, e->Data, len);
    }
    e->Req->ExtDetail = (USHORT)c->ExtendedDetail;

    CdbLockClient(c);
    CdbFifoPop(&c->Pending);
    c->Running = nullptr;
    if (QCode(r) == Q_IN_PROGRESS) {
      CdbHoldWrite(c, e);
    } else {
      SetResult(c, e->Req, r);
      if (e->Req->Status) CdbCompleteHeld(c, Q_SUCCESS);
      CdbCompleteRequest(c, e);
    }
    CdbUnlockClient(c);
  }
  CdbLockClient(c);
  if (!c->Pending.Count && c->ModeChangeDeferred) {
    c->ModeChangeDeferred = 0;
    c->CurrentMode = c->PendingMode;
    c->ModeActive = c->PendingModeActive;
    c->Config.TaskMode = c->PendingMode;
  }
  // A client that waits for the whole queue in modes other than 0 learns that it drained.
  if (c->ClientWaiting) {
    c->ClientWaiting = 0;
    KeReleaseSemaphore(&c->Completed_, 0, 1, FALSE);
  }
  CdbUnlockClient(c);
}

// Under the client's lock.
VOID CdbCompleteRequest(CdbClient* c, CdbQueued* e) {
  if ((e->Command == QOPENMEDIA || e->Command == QREOPENMEDIA) && e->Data &&
      e->WriteLength >= sizeof(MEDIA_INFO)) {
    MEDIA_INFO mi;
    RtlCopyMemory(&mi, e->Data, sizeof(mi));
    c->BlockSize = (USHORT)mi.BlockSize;
    c->ErrorArmed = mi.CapacityBlocks == 0 || mi.BlocksPerPacket == 1 ||
                    c->Config.DeviceClass == DEVCLASS_WORM ||
                    c->Config.DeviceClass == DEVCLASS_CDROM;
  }
  CdbFifoPush(&c->Completed, e);
  if (c->ErrorArmed && !Tolerated(e->Req->Status)) c->ErrorFree = 0;
  if (c->ClientWaiting) {
    c->ClientWaiting = 0;
    KeReleaseSemaphore(&c->Completed_, 0, 1, FALSE);
  }
}

// Under the client's lock. The handler keeps at most two writes in progress; a third is a
// handler fault and ends at once rather than being lost.
VOID CdbHoldWrite(CdbClient* c, CdbQueued* e) {
  if (c->HeldCount < 2) {
    c->Held[c->HeldCount++] = e;
    return;
  }
  SetResult(c, e->Req, QResult(Q_OUT_OF_RESOURCE, 1, 0x26));
  CdbCompleteRequest(c, e);
}

// Under the client's lock.
VOID CdbCompleteHeld(CdbClient* c, QRESULT Result) {
  ULONG n = c->HeldCount;
  c->HeldCount = 0;
  for (ULONG i = 0; i < n; i++) {
    CdbQueued* e = c->Held[i];
    c->Held[i] = nullptr;
    e->Req->Remaining = QCode(Result) == Q_SUCCESS ? 0 : e->Req->Remaining;
    SetResult(c, e->Req, Result);
    CdbCompleteRequest(c, e);
  }
}

// Under the client's lock. The handler decides the blocks remaining of a held write it fails.
VOID CdbCompleteOldestHeld(CdbClient* c, QRESULT Result) {
  if (c->HeldCount == 0) return;
  CdbQueued* e = c->Held[0];
  c->Held[0] = c->Held[1];
  c->Held[1] = nullptr;
  c->HeldCount--;
  if (QCode(Result) == Q_SUCCESS) e->Req->Remaining = 0;
  SetResult(c, e->Req, Result);
  CdbCompleteRequest(c, e);
}

QRESULT CdbDelay(CdbClient* c, ULONG Milliseconds) {
  if (Milliseconds == 0) return QR_DELAY_EXPIRED;
  ULONG tickMs = KeQueryTimeIncrement() / 10000;
  LARGE_INTEGER t;
  t.QuadPart = -((LONGLONG)Milliseconds + tickMs) * 10000;
  InterlockedExchange(&c->Delaying, 1);
  // Only a stopping client ends a delay early.
  KeWaitForSingleObject(&c->DelayEvent, Executive, KernelMode, FALSE, &t);
  InterlockedExchange(&c->Delaying, 0);
  return QR_DELAY_EXPIRED;
}

QRESULT CdbStartWorker(CdbClient* c) {
  c->CurrentMode = c->Config.TaskMode;
  c->ModeActive = 0;
  c->Delaying = 0;
  // No other thread sees the client before its worker exists.
  c->Running = nullptr;
  c->Context.Command.AbortType = ABORT_NONE;
  c->McaMachine = CdbIsMcaMachine();
  c->Stop = 0;
  KeInitializeEvent(&c->DelayEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&c->WorkEvent, SynchronizationEvent, FALSE);
  // The queues exist before the thread so that it never sees them half made.
  c->ErrorArmed = 0;
  c->ErrorFree = 1;
  c->ModeChangeDeferred = 0;
  c->ClientWaiting = 0;
  KeInitializeMutex(&c->Lock, 0);
  c->Pending = {};
  c->Completed = {};
  KeInitializeSemaphore(&c->Completed_, 0, 0x7FFFFFFF);
  NTSTATUS s = PsCreateSystemThread(&c->Thread, 0, nullptr, nullptr, nullptr, WorkerThread, c);
  if (!NT_SUCCESS(s)) {
    c->Stop = 1;
    c->Thread = nullptr;
    return Q_OUT_OF_RESOURCE;
  }
  return Q_SUCCESS;
}

VOID CdbStopWorker(CdbClient* c) {
  InterlockedExchange(&c->Stop, 1);
  KeSetEvent(&c->DelayEvent, 0, FALSE);
  KeSetEvent(&c->WorkEvent, 0, FALSE);
  KeReleaseSemaphore(&c->Completed_, 0, 1, FALSE);
}

BOOLEAN CdbWaitWorkerEnded(CdbClient* c, ULONG DeadlineMs) {
  if (!c->Thread) return TRUE;
  PVOID thread = nullptr;
  BOOLEAN ended = FALSE;
  if (NT_SUCCESS(ObReferenceObjectByHandle(c->Thread, 0, nullptr, KernelMode, &thread, nullptr))) {
    LARGE_INTEGER t;
    t.QuadPart = -(LONGLONG)DeadlineMs * 10000;
    ended = KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &t) == STATUS_WAIT_0;
    ObDereferenceObject(thread);
  }
  if (ended) {
    ZwClose(c->Thread);
    c->Thread = nullptr;
  }
  return ended;
}
