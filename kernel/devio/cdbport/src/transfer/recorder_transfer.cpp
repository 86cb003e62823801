// QREAD, QVERIFY and the transfer of QWRITE on recorders: the start by position mode, the
// first write of a run, the chunked transfer with the retries that experience showed to be
// worth it, and the result the client sees.
#include "cdb/quirks.h"
#include "media/media_open.h"
#include "transfer/transfer.h"

namespace {

constexpr ULONG kDiscBlank = 0;
constexpr UCHAR kCommandSetMmc = 3;
constexpr ULONG kRestartsOnInvalidCommand = 3;

BOOLEAN IsAsc(const CdbCommandState& S, UCHAR Asc) { return CdbLastAsc(&S) == Asc; }

// Write failures a recorder gets over by being asked again.
BOOLEAN WriteRetry(CdbClient* Client, QRESULT R, const CdbPass& P, CdbPass* Change, QRESULT* Result) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const UCHAR code = QCode(R);
  const BOOLEAN blank = m.DiscState == kDiscBlank;
  const ULONG remaining = P.Count - P.Done;
  if (IsAsc(s, 0x08) && P.Tries < 2 && !P.Progress) return TRUE;
  if (code == Q_SEEK_ERROR && P.Tries < 2 && !P.Progress) return TRUE;
  if (code == Q_INVALID_COMMAND && IsAsc(s, 0x21) && blank && P.Start + P.Done < m.Capacity && !P.Progress) {
    if (P.Tries < 2) return TRUE;
    *Result = QResult(Q_BAD_BLOCK, 2, CDB_DETAIL_TRANSFER);
    return FALSE;
  }
  if (IsAsc(s, 0x63) && (ULONGLONG)P.Start + P.Done + remaining == m.Capacity) {
    // The drive ran into the end of the disc with the last block: all of it is written.
    Change->Done = P.Count;
    *Result = Q_SUCCESS;
    return FALSE;
  }
  if (IsAsc(s, 0x63) && blank && P.Tries < 2) {
    // The drive lost its place at the end of the disc: write out what it holds, wake it
    // again and tell it once more how the disc is written.
    CdbSynchronizeCache(&s, FALSE);
    CdbResetDrive(&s);
    CdbWriteParameters(Client, FALSE, (UCHAR)m.DiscState);
    return TRUE;
  }
  if (IsAsc(s, 0x0C) && CdbLastAscq(&s) == 9 && blank && P.Tries < 2 && !P.Progress) return TRUE;
  return FALSE;
}

// Read and verify failures: which are transient depends on the drive's command set.
BOOLEAN ReadRetry(CdbClient* Client, QRESULT R, CdbPass* P) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  const UCHAR code = QCode(R);
  if ((s.Quirks & CDB_QUIRK_READ_RETRY_FUA) && code == Q_INVALID_COMMAND && P->Restarts < kRestartsOnInvalidCommand) {
    // A drive the open itself had to start or load has just been through that; it is not
    // stopped and started again.
    if (P->Restarts == 0 && m.StartState != CDB_START_STARTED && m.StartState != CDB_START_LOADED) CdbResetDrive(&s);
    P->Restarts++;
    P->Done = 0;
    return TRUE;
  }
  if (s.RecorderClass == 1) {
    if (code == Q_BAD_BLOCK && P->Tries < 10) {
      CdbResetDrive(&s);
      return TRUE;
    }
    if ((code == Q_BLANK_BLOCK || code == Q_DELETED_BLOCK) && P->Tries < 2) return TRUE;
    return FALSE;
  }
  if (s.RecorderClass != kCommandSetMmc) return FALSE;
  const UCHAR asc = CdbLastAsc(&s);
  if ((asc == 0x11 || asc == 0x10 || asc == 0x02 || asc == 0x90) && P->Tries < 4) return TRUE;
  if (code == Q_DIAG_ERROR && P->Tries < 3) return TRUE;
  if ((asc == 0x15 || asc == 0x09) && P->Tries < 3) {
    if (P->Tries == 1) CdbResetDrive(&s);
    return TRUE;
  }
  if (asc == 0x21 && P->Tries < 2 && (ULONGLONG)P->Start + P->Count > m.Capacity) {
    P->Count = m.Capacity > P->Start + P->Done ? m.Capacity - P->Start : P->Done;
    return TRUE;
  }
  if (asc == 0x3E && CdbLastAscq(&s) == 2 && P->Tries < 3) return TRUE;
  return FALSE;
}

BOOLEAN RecorderRetry(CdbClient* Client, UCHAR Command, QRESULT Failure, CdbPass* P, QRESULT* Result) {
  return Command == QWRITE ? WriteRetry(Client, Failure, *P, P, Result) : ReadRetry(Client, Failure, P);
}

QRESULT MapResult(CdbClient* Client, UCHAR Command, QRESULT R, ULONG FailedAt) {
  const CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  if (R == Q_SUCCESS) return R;
  const UCHAR code = QCode(R);
  const BOOLEAN blank = m.DiscState == kDiscBlank;
  if (s.RecorderClass == 1 && Command == QREAD && code == Q_DIAG_ERROR && IsAsc(s, 0x44))
    return QResult(Q_BLANK_BLOCK, 1, CDB_DETAIL_TRANSFER);
  if ((Command == QWRITE && code == Q_DELETED_BLOCK && s.RecorderClass == kCommandSetMmc && blank) || IsAsc(s, 0x03))
    return QResult(Q_BAD_BLOCK, 3, CDB_DETAIL_TRANSFER);
  if (code == Q_INVALID_COMMAND && !blank) {
    if (Command == QWRITE) return QResult(Q_DELETED_BLOCK, 1, CDB_DETAIL_TRANSFER);
    return FailedAt < m.NextWritable ? QResult(Q_BLANK_BLOCK, 2, CDB_DETAIL_TRANSFER)
                                     : QResult(Q_DELETED_BLOCK, 2, CDB_DETAIL_TRANSFER);
  }
  return R;
}

}  // namespace

QRESULT CdbRecorderTransfer(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  CdbMediaState& m = Client->Context.Media;
  const UCHAR command = Req->Command;
  CdbPass p;
  QRESULT r = CdbBeginPass(Client, Req, Data, Length, FALSE, &p);
  if (r != Q_SUCCESS) return r;
  const BOOLEAN inPlace = (m.Flags & CDB_MEDIA_PACKETS_IN_PLACE) != 0;
  // A disc written in place takes whole packets only; the drive would refuse anything else
  // as a bad address, which retries cannot mend.
  if (command == QWRITE && inPlace && (p.Start % CDB_FIXED_PACKET_BLOCKS || p.Count % CDB_FIXED_PACKET_BLOCKS))
    return CDB_RESULT_MISADDRESSED_WRITE;
  // A write back to an earlier address ends the run that is open: what the drive holds goes
  // to the disc first. A disc written in place takes its packets in any order within a run.
  if (command == QWRITE && m.WriteRunOpen && p.Start < m.NextWritable && !inPlace) {
    r = CdbFlushWrites(Client);
    if (r != Q_SUCCESS) return r;
  }
  if (command == QWRITE && p.Count != 0 && !m.WriteRunOpen) {
    r = CdbOpenWriteRun(Client, p.Start);
    if (r != Q_SUCCESS) return r;
  }

  // The medium's defect list serves verifies too: a verify of a moved block at its old place
  // would check what the medium gave up.
  p.AroundDefects = command != QWRITE && CdbSipManaged(m) && m.SipList != nullptr;
  r = CdbTransferLoop(Client, command, Data, &p, RecorderRetry);
  r = MapResult(Client, command, r, p.Start + p.Done);

  if (command == QWRITE) {
    if (p.Start + p.Done > m.NextWritable) m.NextWritable = p.Start + p.Done;
    if (r != Q_SUCCESS && m.WriteRunOpen) {
      const QRESULT flushed = CdbFlushWrites(Client);
      if (QCode(r) == Q_DELETED_BLOCK && flushed != Q_SUCCESS) {
        CdbEndPass(Client, Req, p);
        m.Position = m.NextWritable;
        return flushed;
      }
    }
  }
  CdbEndPass(Client, Req, p);
  return r;
}
