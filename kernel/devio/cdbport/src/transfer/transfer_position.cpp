// Where a transfer starts: the request's position mode resolved against the medium's layout,
// for recorders and for CD-ROM drives.
#include "media/media_open.h"
#include "transfer/transfer.h"

namespace {

constexpr ULONG kLastSession = 0xFFFFFFFFu;     // block address -1
constexpr ULONG kPreviousSession = 0xFFFFFFFEu; // -2
constexpr ULONG kFirstTrack = 0xFFFFFFFDu;      // -3
constexpr ULONG kDiscClosed = 2;                // the disc takes no further session

// Start of the first track of the last session, or of its last track.
QRESULT LastSessionTrack(CdbCommandState* S, BOOLEAN First, ULONG* Start) {
  CdbDiscInfo disc;
  QRESULT r = CdbReadDiscInfo(S, &disc);
  if (r != Q_SUCCESS) return r;
  const USHORT track = First ? disc.FirstTrackInLastSession : disc.LastTrackInLastSession;
  if (track == 0 || track > 0xFF) return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_TRANSFER);
  CdbTrackInfo info;
  r = CdbReadTrackInfo(S, (UCHAR)track, &info);
  if (r == Q_SUCCESS) *Start = info.Start;
  return r;
}

// Start of the session before the last one, from the full table of contents.
QRESULT PreviousSessionStart(CdbCommandState* S, USHORT Sessions, ULONG* Start) {
  if (Sessions < 2 || Sessions > 0xFF) return CDB_RESULT_BAD_SESSION_ADDRESS;
  CdbTocSession toc;
  QRESULT r = CdbReadTocSession(S, (UCHAR)(Sessions - 1), &toc);
  if (r == Q_SUCCESS) *Start = toc.Start;
  return r;
}

// SESS and ESES on a recorder: a fresh look at the disc, since sessions change under writes.
QRESULT SessionAddress(CdbClient* Client, IOREQ* Req, ULONG* Start) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const BOOLEAN sess = Req->PositionMode == POS_SESS;
  ULONG which = Req->Block;
  if (which != kLastSession && which != kPreviousSession && which != kFirstTrack) return CDB_RESULT_BAD_SESSION_ADDRESS;
  ULONG profile = 0;
  CdbFeatureQuery(&s, mmc::kFeatureProfileList, 0, &profile);
  ULONG sessionStart = m.LastSessionStart, sessionEnd = m.Capacity;
  USHORT sessions = m.Sessions;
  BOOLEAN closed = m.DiscState == kDiscClosed;
  // DVD-ROM and layer-jump DVD-R DL keep the layout the open found.
  if (profile != mmc::kProfileDvdRom && profile != mmc::kProfileDvdRDlJump) {
    CdbDiscLayout layout;
    QRESULT r = CdbDiscLayoutMmc(&s, &layout);
    if (r != Q_SUCCESS) return r;
    sessionStart = layout.LastSessionStart;
    // The disc end: on a blank disc where the next write goes (the session start), so that
    // a blank disc is told from one with an open session.
    sessionEnd = layout.DiscEnd;
    sessions = layout.Sessions;
    closed = layout.DiscState == kDiscClosed;
  }
  // A closed disc has no session after its last one: the session before the next is the last.
  if (closed && which == kPreviousSession) which = kLastSession;
  switch (which) {
    case kLastSession:
      *Start = sess ? sessionStart : sessionEnd;
      return Q_SUCCESS;
    case kPreviousSession:
      return sess ? PreviousSessionStart(&s, sessions, Start) : LastSessionTrack(&s, FALSE, Start);
    default:
      return LastSessionTrack(&s, TRUE, Start);
  }
}

// SESS and ESES on a CD-ROM drive: the capacity from READ CAPACITY where the drive reads DVD
// structures, else from the lead-out of the table of contents.
QRESULT CdromSessionAddress(CdbClient* Client, IOREQ* Req, ULONG* Start) {
  CdbCommandState& s = Client->Context.Command;
  if (Req->Block != kLastSession && Req->Block != kPreviousSession) return CDB_RESULT_BAD_SESSION_ADDRESS;
  ULONG blocks = 0;
  UCHAR book = 0;
  if (CdbReadDvdStructure(&s, &blocks, &book) == Q_SUCCESS) {
    ULONG last = 0, length = 0;
    QRESULT r = CdbReadCapacity(&s, &last, &length);
    if (r != Q_SUCCESS) return r;
    *Start = Req->PositionMode == POS_SESS ? 0 : last + 1;
    return Q_SUCCESS;
  }
  CdbTocTrack leadOut;
  QRESULT r = CdbReadTocTrack(&s, 0xAA, &leadOut);
  if (r != Q_SUCCESS) return r;
  if (Req->PositionMode == POS_ESES) {
    *Start = leadOut.Start;
    return Q_SUCCESS;
  }
  CdbTocSession toc;
  r = CdbReadTocSession(&s, 1, &toc);
  if (r != Q_SUCCESS) return r;
  if (toc.LastSession > 1) r = CdbReadTocSession(&s, toc.LastSession, &toc);
  if (r == Q_SUCCESS) *Start = toc.Start;
  return r;
}

}  // namespace

// The start of a recorder transfer. EOD on a read without the reserve flag stops short of the
// run-out of the last written packet, which cannot be read; the address is told back.
QRESULT CdbRecorderStart(CdbClient* Client, IOREQ* Req, ULONG* Start) {
  CdbMediaState& m = Client->Context.Media;
  if (m.ChunkBlocks == 0) return CDB_RESULT_NOT_OPEN;
  ULONG start = 0;
  switch (Req->PositionMode) {
    case POS_ABS: start = Req->Block; break;
    case POS_RLBK: {
      const LONGLONG at = (LONGLONG)m.Position + (LONG)Req->Block;
      start = at < 0 ? 0 : (ULONG)at;
      break;
    }
    case POS_EOD:
      start = m.NextWritable;
      if (Req->Command == QREAD && !m.Reserve && start != m.LastSessionStart) {
        const ULONG runOut = CdbRunOutBlocks(m);
        start = start > runOut ? start - runOut : 0;
      }
      Req->Block = start;
      break;
    case POS_BOT: start = 0; break;
    case POS_NONE: start = m.Position; break;
    case POS_SESS:
    case POS_ESES: {
      QRESULT r = SessionAddress(Client, Req, &start);
      if (r != Q_SUCCESS) return r;
      break;
    }
    default:
      return CDB_RESULT_BAD_MODE;
  }
  if (CdbSipManaged(m)) start = CdbSipPhysical(m, Req->PositionMode, start);
  *Start = start;
  return Q_SUCCESS;
}

QRESULT CdbCdromStart(CdbClient* Client, IOREQ* Req, ULONG* Start) {
  CdbMediaState& m = Client->Context.Media;
  if (m.ChunkBlocks == 0) return CDB_RESULT_NOT_OPEN;
  switch (Req->PositionMode) {
    case POS_SESS:
    case POS_ESES: {
      QRESULT r = CdromSessionAddress(Client, Req, Start);
      if (r == Q_SUCCESS && CdbSipManaged(m)) *Start = CdbSipPhysical(m, Req->PositionMode, *Start);
      return r;
    }
    default:
      return CdbRecorderStart(Client, Req, Start);
  }
}
