// QWRITE on grid drives: a write is answered only once its blocks have left the drive's
// buffer, so that a failure the drive meets later is reported with the request whose blocks it
// hit, the unwritten blocks marked in its segment map.
#include "tape/tape_engine.h"

namespace {

constexpr ULONG kMapBits = 32;
constexpr ULONG kPollMs = 100;
constexpr ULONG kSkipAfterBadBlock = 80;  // drives of one block per segment: past the bad spot

VOID SleepMs(ULONG Ms) {
  LARGE_INTEGER t;
  t.QuadPart = -LONGLONG(Ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &t);
}

// Waits until the drive's buffer is empty, asking it to write out what it holds from the
// second look on. A failure leaves *Buffered at what the drive last reported.
QRESULT DrainBuffer(CdbClient* Client, ULONG* Buffered) {
  CdbCommandState& s = Cmd(Client);
  *Buffered = 0;
  for (ULONG pass = 0;; ++pass) {
    QRESULT r = CdbReadBufferedBlocks(&s, Buffered);
    if (!Succeeded(r)) {
      *Buffered = 0;
      return r;
    }
    if (*Buffered == 0) return Q_SUCCESS;
    if (pass == 1) {
      r = CdbWriteFilemarks(&s, TRUE, 0);
      if (!Succeeded(r)) {
        if (!Succeeded(CdbReadBufferedBlocks(&s, Buffered))) *Buffered = 0;
        return r;
      }
    }
    if (CdbReadFlag(&s.AbortType) != 0) return QR_ABORTED;
    SleepMs(kPollMs);
  }
}

// The request failed with Result after Written of its blocks reached the tape: mark the rest.
QRESULT FinishFailed(CdbClient* Client, IOREQ* Req, ULONG Written, QRESULT Result) {
  CdbCommandState& s = Cmd(Client);
  const ULONG perSegment = Tape(Client).Grid.BlocksPerSegment;
  ULONG map = Req->CommandValue, counted = 0;
  for (ULONG bit = 0; bit < perSegment && bit < kMapBits; ++bit) {
    if (map & (1u << bit)) continue;  // skipped on the write: not one of its blocks
    if (counted++ >= Written) map |= 1u << bit;
  }
  Req->CommandValue = map;
  Req->Remaining = 0;
  if (perSegment == 1 && Is(Result, Q_BAD_BLOCK)) {
    QRESULT r = CdbLocate(&s, CDB_LOCATE_IMMEDIATE, Req->Block + kSkipAfterBadBlock, 0);
    if (Succeeded(r)) r = CdbWaitReady(&s, 0, 0);
    if (Succeeded(r)) {
      Req->Remaining = 1;
      return QR_TAPE_BLOCK_SKIPPED;
    }
  }
  return Result;
}

// Blocks among the first N of the request that its map does not skip.
ULONG UnmarkedBelow(ULONG Map, ULONG N) {
  ULONG n = 0;
  for (ULONG i = 0; i < N; ++i) n += i >= kMapBits || !(Map & (1u << i));
  return n;
}

}  // namespace

QRESULT CdbTapeGridWrite(CdbClient* Client, IOREQ* Req, QRESULT Transferred) {
  const ULONG done = Req->Count > Req->Remaining ? Req->Count - Req->Remaining : 0;
  const ULONG sent = UnmarkedBelow(Req->CommandValue, done), all = UnmarkedBelow(Req->CommandValue, Req->Count);
  ULONG buffered = 0;
  QRESULT r = Transferred;
  if (Succeeded(r)) {
    r = DrainBuffer(Client, &buffered);
    if (Succeeded(r)) return Q_SUCCESS;
  } else if (!Succeeded(CdbReadBufferedBlocks(&Cmd(Client), &buffered))) {
    buffered = 0;
  }
  const ULONG written = buffered <= sent ? sent - buffered : 0;
  if (written >= all) return r;
  Tape(Client).Position = kTapeNoPosition;
  return FinishFailed(Client, Req, written, r);
}
