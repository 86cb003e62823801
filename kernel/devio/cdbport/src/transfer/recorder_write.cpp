// QWRITE on recorders: the transfer, then the pacing that keeps a recorder streaming. A run may
// send a budget of blocks at full speed; after that each write waits for the next one and is
// held (at most two are), so that the client keeps requests queued ahead of the drive. When
// no write follows, the run is flushed and the held writes complete.
#include "cdb/quirks.h"
#include "transfer/transfer.h"

namespace {

constexpr USHORT kBudget = 256;
constexpr USHORT kBudgetLarge = 480;
constexpr ULONG kQuietWaitMs = 28;
constexpr ULONG kNextWriteWaitMs = 2000;
constexpr ULONG kNextWriteLookMs = 50;
constexpr ULONG kRunOutBlocks = 7;
constexpr UCHAR kNoRequest = 0xFF;  // no command has this code
constexpr ULONG kPacingQuirks = CDB_QUIRK_WAIT_FOR_WRITES | CDB_QUIRK_WRITE_BUDGET_480 | CDB_QUIRK_PACE_WRITES;

BOOLEAN PacingApplies(const CdbClient* Client) {
  const CdbMediaState& m = Client->Context.Media;
  return m.Paced && (Client->Context.Command.Quirks & kPacingQuirks) && !(m.Flags & (CDB_MEDIA_BD | CDB_MEDIA_HDDVD));
}

// The request queued behind the running one: its command, or kNoRequest. An aborted request
// counts as none.
UCHAR NextQueued(CdbClient* Client) {
  CdbLockClient(Client);
  CdbQueued* next = Client->Pending.Head ? Client->Pending.Head->Next : nullptr;
  const UCHAR command = next && !next->Aborted ? next->Command : kNoRequest;
  CdbUnlockClient(Client);
  return command;
}

BOOLEAN Stopping(CdbClient* Client) {
  return CdbReadFlag(&Client->Stop) || CdbReadFlag(&Client->Context.Command.AbortType) != 0;
}

// Looks for a further request every 50 ms, for at most Ms.
UCHAR WaitForNext(CdbClient* Client, ULONG Ms) {
  UCHAR next = NextQueued(Client);
  for (ULONG waited = 0; next == kNoRequest && waited < Ms && !Stopping(Client);) {
    const ULONG step = Ms - waited < kNextWriteLookMs ? Ms - waited : kNextWriteLookMs;
    CdbDelay(Client, step);
    waited += step;
    next = NextQueued(Client);
  }
  return next;
}

// The budget is used up. Either the next write is already on its way (this one is held) or
// the run ends here. A run that ends with a good flush completes its last write with success:
// its blocks are on the disc.
QRESULT EndOfBudget(CdbClient* Client, IOREQ* Req, ULONG Start) {
  const ULONG quirks = Client->Context.Command.Quirks;
  BOOLEAN endRun = FALSE;
  if ((quirks & CDB_QUIRK_WAIT_FOR_WRITES) && WaitForNext(Client, kQuietWaitMs) == kNoRequest) endRun = TRUE;
  if (quirks & CDB_QUIRK_WRITE_BUDGET_480) endRun = TRUE;
  if (!endRun && WaitForNext(Client, kNextWriteWaitMs) == QWRITE && !Stopping(Client)) {
    CdbLockClient(Client);
    if (Client->HeldCount == 2) CdbCompleteOldestHeld(Client, Q_SUCCESS);
    if (Client->Running) Client->Running->Start = Start;
    CdbUnlockClient(Client);
    Req->Remaining = 0;
    return Q_IN_PROGRESS;
  }
  if (!Client->Context.Media.WriteRunOpen) return Q_SUCCESS;
  return CdbFlushWrites(Client);
}

// Completes the held writes in order. A run that ended short of the disc's end (SEEK_ERROR)
// fails the write that reached into the run-out before the end and every write after it.
VOID FinishHeld(CdbClient* Client, QRESULT Result) {
  const ULONG end = Client->Context.Media.Capacity;
  const ULONG limit = end > kRunOutBlocks ? end - kRunOutBlocks : 0;
  BOOLEAN failing = FALSE;
  CdbLockClient(Client);
  while (Client->HeldCount) {
    IOREQ* req = Client->Held[0]->Req;
    const ULONG start = Client->Held[0]->Start;
    QRESULT r = Q_SUCCESS;
    if (failing) {
      r = QResult(Q_ERROR_PENDING, 1, CDB_DETAIL_TRANSFER);
      req->Remaining = req->Count;
    } else if (QCode(Result) == Q_SEEK_ERROR && (ULONGLONG)start + req->Count > limit) {
      r = QResult(Q_DELETED_BLOCK, 3, CDB_DETAIL_TRANSFER);
      req->Remaining = (USHORT)(start >= limit ? req->Count : start + req->Count - limit);
      failing = TRUE;
    }
    CdbCompleteOldestHeld(Client, r);
  }
  CdbUnlockClient(Client);
}

}  // namespace

QRESULT CdbRecorderWrite(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  CdbMediaState& m = Client->Context.Media;
  if (!m.WriteRunOpen) m.WriteBudget = (Client->Context.Command.Quirks & CDB_QUIRK_WRITE_BUDGET_480) ? kBudgetLarge : kBudget;
  QRESULT r = CdbRecorderTransfer(Client, Req, Data, Length);
  if (!PacingApplies(Client)) return r;
  if (r == Q_SUCCESS) {
    const USHORT used = Req->Count < m.WriteBudget ? Req->Count : m.WriteBudget;
    m.WriteBudget = (USHORT)(m.WriteBudget - used);
    if (m.WriteBudget) return Q_SUCCESS;
    const ULONG start = m.Position - Req->Count;
    r = EndOfBudget(Client, Req, start);
    if (QCode(r) == Q_IN_PROGRESS) return r;
  }
  FinishHeld(Client, r);
  return r;
}
