// A client's request queues: queueing with its checks, dequeueing and waiting, the counters,
// the mode and the abort request.
#include "requests/engine.h"

VOID CdbLockClient(CdbClient* Client) {
  KeWaitForSingleObject(&Client->Lock, Executive, KernelMode, FALSE, nullptr);
}
VOID CdbUnlockClient(CdbClient* Client) { KeReleaseMutex(&Client->Lock, FALSE); }

VOID CdbFifoPush(CdbFifo* Q, CdbQueued* E) {
  E->Next = nullptr;
  if (Q->Tail) Q->Tail->Next = E;
  else Q->Head = E;
  Q->Tail = E;
  Q->Count++;
}

CdbQueued* CdbFifoPop(CdbFifo* Q) {
  CdbQueued* e = Q->Head;
  if (!e) return nullptr;
  Q->Head = e->Next;
  if (!Q->Head) Q->Tail = nullptr;
  Q->Count--;
  e->Next = nullptr;
  return e;
}

namespace {

// Products of client fields are taken in 64 bits; anything past 32 bits is an overflow.
ULONG Bounded(ULONGLONG v, BOOLEAN* Overflow) {
  if (v > 0xFFFFFFFFull) {
    *Overflow = TRUE;
    return 0xFFFFFFFFu;
  }
  return (ULONG)v;
}

BOOLEAN WithEngine(CdbClient* c, const IOREQ* Req) {
  const CdbFifo* queues[] = {&c->Pending, &c->Completed};
  for (const CdbFifo* q : queues)
    for (CdbQueued* e = q->Head; e; e = e->Next)
      if (e->Req == Req) return TRUE;
  for (ULONG i = 0; i < c->HeldCount; i++)
    if (c->Held[i]->Req == Req) return TRUE;
  return FALSE;
}

// Whole range [p, p + n) must be addressable without wrapping.
BOOLEAN RangeOk(ULONG_PTR p, ULONG n) { return p != 0 && p + n >= p; }

}  // namespace

VOID CdbTransferLengths(const CdbClient* Client, const IOREQ* Req, ULONG* Read, ULONG* Write,
                        BOOLEAN* Overflow) {
  const ULONGLONG bs = Client->BlockSize;
  ULONGLONG r = 0, w = 0;
  switch (Req->Command) {
    case QDIAG: r = w = Client->Config.MaxBuf; break;
    case QCONFIGFIRST: case QCONFIGNEXT: case QSTEPDOWN: w = sizeof(DRIVER_CONFIG); break;
    case QOPENDRIVE: r = 42; break;
    case QOPENMEDIA: w = sizeof(MEDIA_INFO); break;
    case QREAD: case QVERIFY: w = bs * Req->Count; break;
    case QWRITE: r = bs * Req->Count; break;
    case QFORMAT: w = bs; break;
    case QESTIMATE: w = 12; break;
    case QTESTDMA: r = Req->Data ? bs : 0; break;
    case QREOPENMEDIA: r = w = sizeof(MEDIA_INFO); break;
    case QMOVEMEDIA: r = 18; break;
    case QSLOTINFO: r = w = 52; break;
    case QSETNAME: r = Req->Count; break;
    case QCHECKMEDIA: w = (Req->Options & ASYNC_CLOSEMEDIA) ? 20 : 0; break;
    case QDRIVEPATH: w = Req->Count; break;
    case QCHECKDRIVE: w = 142; break;
    default: break;
  }
  *Read = Bounded(r, Overflow);
  *Write = Bounded(w, Overflow);
}

// Checks everything before writing anything: a pointer that fails is never written through
// and never queued. A request whose record is sound but whose data buffer is not gets
// BAD_REQUEST and is handed back unrun, as the client expects a finished request back.
CdbQueueOutcome CdbQueueRequest(CdbClient* Client, IOREQ* Req) {
  if (!Client) return Q_NO_CLIENT;
  if (!RangeOk((ULONG_PTR)Req, sizeof(IOREQ))) return Q_BAD_IOREQ;

  CdbQueued snap{};
  snap.Req = Req;
  snap.Command = Req->Command;
  snap.Options = Req->Options;
  BOOLEAN overflow = FALSE;
  if (Client->Config.ClientLengths) {
    snap.ReadLength = Req->ReadLength;
    snap.WriteLength = Req->WriteLength;
  } else {
    CdbTransferLengths(Client, Req, &snap.ReadLength, &snap.WriteLength, &overflow);
  }
  ULONG len = snap.ReadLength > snap.WriteLength ? snap.ReadLength : snap.WriteLength;
  if (snap.Command >= Q_COMMAND_COUNT) snap.PresetResult = Q_BAD_REQUEST;
  if (len) {
    if (overflow || len > CDB_MAX_TRANSFER || !RangeOk((ULONG_PTR)Req->Data, len))
      snap.PresetResult = Q_BAD_REQUEST;
    else
      snap.Data = Req->Data;
  }
  if (snap.PresetResult) snap.ReadLength = snap.WriteLength = 0;

  auto* e = (CdbQueued*)ExAllocatePoolWithTag(NonPagedPool, sizeof(CdbQueued), CDB_POOL_TAG);
  if (!e) return Q_FULL;
  *e = snap;

  CdbLockClient(Client);
  CdbQueueOutcome out = Q_QUEUED;
  if (WithEngine(Client, Req)) out = Q_BAD_IOREQ;  // queued twice would corrupt the queues
  else if (Client->Outstanding >= CDB_MAX_QUEUED || CdbReadFlag(&Client->Stop)) out = Q_FULL;
  if (out != Q_QUEUED) {
    CdbUnlockClient(Client);
    ExFreePoolWithTag(e, CDB_POOL_TAG);
    return out;
  }
  Req->ReadLength = e->ReadLength;
  Req->WriteLength = e->WriteLength;
  Req->Status = e->PresetResult ? (UCHAR)e->PresetResult : (UCHAR)Q_IN_PROGRESS;
  Req->Remaining = Req->Count;
  CdbFifoPush(&Client->Pending, e);
  Client->Outstanding++;
  BOOLEAN wake = !Client->ModeActive && Client->Pending.Count == 1;
  CdbUnlockClient(Client);
  if (wake) KeSetEvent(&Client->WorkEvent, 0, FALSE);
  return Q_QUEUED;
}

namespace {

// Waits as DequeueIO with DEQ_WAIT does: in mode 0 until something completed, in the other
// modes until every pending request has run. Returns with the client's lock held. There is no
// time limit of its own: a full format runs for many minutes, and a caller that gave up early
// would lose the completion it counts on. The worker's commands end on abort, removal or a
// drive that stops answering, and uninstalling stops the wait.
VOID WaitForCompletions(CdbClient* c) {
  CdbLockClient(c);
  if (c->Completed.Count || !c->Pending.Count) return;
  for (;;) {
    BOOLEAN active = c->ModeActive != 0;
    BOOLEAN done = active ? c->Pending.Count == 0 : (c->Completed.Count || !c->Pending.Count);
    if (done || CdbReadFlag(&c->Stop)) return;
    c->ClientWaiting = 1;
    CdbUnlockClient(c);
    // In modes other than 0 the worker runs only while a client waits.
    if (active) KeSetEvent(&c->WorkEvent, 0, FALSE);
    KeWaitForSingleObject(&c->Completed_, Executive, KernelMode, FALSE, nullptr);
    CdbLockClient(c);
  }
}

CdbQueued* TakeCompleted(CdbClient* c, USHORT Flag) {
  if (Flag == DEQ_WAIT) WaitForCompletions(c);
  else CdbLockClient(c);
  CdbQueued* e = CdbFifoPop(&c->Completed);
  if (e) c->Outstanding--;
  CdbUnlockClient(c);
  return e;
}

}  // namespace

IOREQ* CdbDequeue(CdbClient* Client, USHORT Flag) {
  if (!Client) return nullptr;
  CdbQueued* e = TakeCompleted(Client, Flag);
  if (!e) return nullptr;
  IOREQ* r = e->Req;
  ExFreePoolWithTag(e, CDB_POOL_TAG);
  return r;
}

// Other requests that complete first are put back at the head of the completed queue, in
// their order, for the client's next DequeueIO.
IOREQ* CdbWaitRequest(CdbClient* Client, IOREQ* Req) {
  if (!Client) return nullptr;
  CdbFifo aside{};
  IOREQ* found = nullptr;
  while (CdbQueued* e = TakeCompleted(Client, DEQ_WAIT)) {
    if (e->Req == Req) {
      found = Req;
      ExFreePoolWithTag(e, CDB_POOL_TAG);
      break;
    }
    CdbFifoPush(&aside, e);
  }
  if (aside.Head) {
    CdbLockClient(Client);
    aside.Tail->Next = Client->Completed.Head;
    Client->Completed.Head = aside.Head;
    if (!Client->Completed.Tail) Client->Completed.Tail = aside.Tail;
    Client->Completed.Count += aside.Count;
    Client->Outstanding += aside.Count;
    CdbUnlockClient(Client);
  }
  return found;
}

ULONG CdbPendingCount(CdbClient* Client) {
  CdbLockClient(Client);
  ULONG n = Client->Pending.Count;
  CdbUnlockClient(Client);
  return n;
}

IOREQ* CdbCurrentRequest(CdbClient* Client) {
  CdbLockClient(Client);
  IOREQ* r = Client->Pending.Head ? Client->Pending.Head->Req : nullptr;
  CdbUnlockClient(Client);
  return r;
}

QRESULT CdbSetMode(CdbClient* Client, UCHAR Mode) {
  if (!Client) return Q_BAD_REQUEST;
  switch (Mode & 0xF0) {
    case 0x00: {
      CdbLockClient(Client);
      Client->PendingMode = Mode;
      Client->PendingModeActive = Mode != 0;
      if (Client->Pending.Count) {
        Client->ModeChangeDeferred = 1;
      } else {
        Client->CurrentMode = Mode;
        Client->ModeActive = Mode != 0;
        Client->Config.TaskMode = Mode;
      }
      CdbUnlockClient(Client);
      return Q_SUCCESS;
    }
    case 0x20: return (QRESULT)(Client->Config.TaskMode << 8);
    case 0x80: return Q_SUCCESS;
    default: return Q_BAD_REQUEST;
  }
}

VOID CdbAbort(CdbClient* Client, USHORT Type) {
  if (!Client) return;
  // Ends the requests not yet started; the one running goes on, but a command of it that
  // retries a drive that is becoming ready gives up. Requests queued later run normally.
  CdbLockClient(Client);
  for (CdbQueued* e = Client->Pending.Head; e; e = e->Next)
    if (e != Client->Running) e->Aborted = TRUE;
  InterlockedExchange(&Client->Context.Command.AbortType, Type);
  CdbUnlockClient(Client);
}
