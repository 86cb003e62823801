// Closing a recorder's session (and with it, when final, the disc) with the commands of its
// command-set class, and ending the open packet session or background format of media written
// in place.
#include "media/media_commands.h"
#include "cdb/quirks.h"
#include "media/media_open.h"

namespace {

constexpr UCHAR kClass1 = 1, kClass2 = 2, kClass4 = 4;
// Blocks a session must hold before it can be closed: a shorter one would not read back.
constexpr ULONG kShortestCdSession = 307, kShortestDvdSession = 300;
// Within this many blocks of the end a further session would not fit: the disc is closed.
constexpr ULONG kRoomForAnotherSession = 11709;
// Class 2 closes the session's last track with 10, any other with 2.
constexpr UCHAR kClass2LastTrack = 10, kClass2Track = 2;
// Class 4 lays out the session up to 5 blocks before the next writable address.
constexpr ULONG kClass4RunOut = 5;
constexpr ULONG kLeadInStart = (ULONG)-11634, kLeadInEnd = (ULONG)-151, kLeadOutBlocks = 6750;
constexpr UCHAR kCloseTrack = 1, kCloseSession = 2, kCloseSessionDl = 5, kCloseAndFinalize = 6,
                kStopBackgroundFormat = 0;
constexpr UCHAR kDiscClosed = 2, kLastSessionIncomplete = 2;

QRESULT WaitAfter(CdbCommandState& S, QRESULT Sent) {
  return Sent == Q_SUCCESS ? CdbWaitForOperation(&S) : Sent;
}

BOOLEAN Immediate(const CdbCommandState& S) { return (S.Quirks & CDB_QUIRK_NO_IMMEDIATE_CLOSE) == 0; }

QRESULT CloseClass1(CdbCommandState& S, BOOLEAN Final) {
  QRESULT r = CdbVendorE8(&S);
  if (r != Q_SUCCESS) return r;
  return CdbVendorF2(&S, Final ? 1 : 0);
}

QRESULT CloseClass2(CdbCommandState& S, BOOLEAN Final) {
  QRESULT r = CdbVendorE9(&S, Final ? kClass2LastTrack : kClass2Track);
  if (r != Q_SUCCESS) return r;
  return CdbVendorF1(&S, Final ? 0 : 1);
}

QRESULT CloseClass4(CdbCommandState& S, CdbMediaState& M, BOOLEAN Final) {
  QRESULT r;
  // A track reserved but never written is settled before the session is laid out.
  if (M.TrackReserved) {
    if ((r = CdbVendorEC(&S, FALSE)) != Q_SUCCESS) return r;
    M.TrackReserved = FALSE;
  }
  if ((r = CdbVendorE4(&S)) != Q_SUCCESS) return r;
  if (M.NextWritable < M.LastSessionStart + kClass4RunOut) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SESSION_CLOSE);
  const UCHAR session = CdbClass4Session(M);
  const ULONG end = M.NextWritable - kClass4RunOut;
  CdbDaoLayout layout = {session, session, {kLeadInStart, kLeadInEnd}, {M.LastSessionStart, end},
                         {end, end + kLeadOutBlocks - 1}};
  if ((r = CdbVendorC2Layout(&S, &layout)) != Q_SUCCESS) return r;
  return CdbVendorF0(&S, Final ? 1 : 0);
}

// Media the drive keeps open for appending by itself, where closing would only cost space. A
// final close is asked for the disc to be read-only from then on: it is always sent.
BOOLEAN ClosedByTheDrive(const CdbMediaState& M, const CdbCommandState& S, BOOLEAN Final) {
  if (Final) return FALSE;
  if ((M.Flags & CDB_MEDIA_BD) && !(M.Flags & CDB_MEDIA_RANDOM_WRITABLE)) return TRUE;
  if ((M.Flags & CDB_MEDIA_HDDVD) && !(M.Flags & CDB_MEDIA_HDDVD_DUAL_LAYER) && S.RecorderClass != kClass4) return TRUE;
  return (M.Flags & CDB_MEDIA_DVD) && (M.Flags & CDB_MEDIA_DUAL_LAYER_2);
}

// Media whose plain session close leaves the disc open: they are finalised by a function of
// their own.
BOOLEAN FinalisedByItsOwnFunction(const CdbMediaState& M) {
  return (M.Flags & CDB_MEDIA_PLUS_R) || ((M.Flags & (CDB_MEDIA_BD | CDB_MEDIA_HDDVD)) && !(M.Flags & CDB_MEDIA_RANDOM_WRITABLE));
}

// Closes each track of the last session that is still open, from the last one down.
QRESULT CloseOpenTracks(CdbClient* Client, const CdbDiscInfo& Disc, BOOLEAN Final) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  const USHORT first = Disc.FirstTrackInLastSession, last = Disc.LastTrackInLastSession;
  if (first == 0 || last < first || last > 0xFF) return Q_SUCCESS;
  for (USHORT t = last; t >= first; --t) {
    CdbTrackInfo track;
    QRESULT r = CdbReadTrackInfo(&s, (UCHAR)t, &track);
    if (r != Q_SUCCESS) return r;
    // Only a track that holds data and still takes more is open.
    if (!track.NextWritableValid || track.NextWritable <= track.Start) continue;
    // A track written track-at-once is closed with the parameters it was written with.
    const BOOLEAN packets = (m.Flags & CDB_MEDIA_INCREMENTAL) != 0;
    if (track.FixedPacket != packets) CdbWriteParameters(Client, Final, 2);
    r = CdbCloseTrackSession(&s, Immediate(s), kCloseTrack, (UCHAR)t);
    if (QCode(r) == Q_INVALID_COMMAND) continue;
    r = WaitAfter(s, r);
    if (r != Q_SUCCESS) return r;
  }
  return Q_SUCCESS;
}

QRESULT CloseMmc(CdbClient* Client, BOOLEAN Final) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  QRESULT r = CdbWriteParameters(Client, Final, (UCHAR)m.DiscState);
  if (r != Q_SUCCESS) return r;
  CdbDiscInfo disc;
  if ((r = CdbReadDiscInfo(&s, &disc)) != Q_SUCCESS) return r;
  if (!(disc.DiscStatus == kDiscClosed && !(m.Flags & CDB_MEDIA_DVD)) &&
      (r = CloseOpenTracks(Client, disc, Final)) != Q_SUCCESS)
    return r;
  if ((r = CdbWaitForOperation(&s)) != Q_SUCCESS) return r;

  UCHAR function = kCloseSession;
  if (Final && FinalisedByItsOwnFunction(m)) function = kCloseAndFinalize;
  else if (Final && (m.Flags & CDB_MEDIA_DUAL_LAYER_2)) function = kCloseSessionDl;
  r = CdbCloseTrackSession(&s, Immediate(s), function, 0);
  if (QCode(r) == Q_INVALID_MEDIA || QCode(r) == Q_INVALID_COMMAND) {
    // The drive knows only the plain session close: the page says the disc ends with it.
    CdbWriteParameters(Client, TRUE, (UCHAR)m.DiscState);
    r = CdbCloseTrackSession(&s, Immediate(s), kCloseSession, 0);
  }
  return WaitAfter(s, r);
}

}  // namespace

// The layout probe of the open, again, by the drive's command set, for a disc whose sessions
// or tracks changed.
QRESULT CdbProbeLayoutAgain(CdbClient* Client) {
  CdbMediaState& m = Client->Context.Media;
  CdbDiscLayout layout;
  QRESULT r = CdbDiscLayoutFor(Client, &layout);
  if (r != Q_SUCCESS) return r;
  CdbKeepLayout(&m, layout);
  return Q_SUCCESS;
}

QRESULT CdbWaitForOperation(CdbCommandState* State) {
  constexpr ULONG kFirstPollMs = 1000, kSettleMs = 4000;
  return CdbWaitReady(State, kFirstPollMs, kSettleMs);
}

QRESULT CdbCloseSession(CdbClient* Client, BOOLEAN Final, USHORT* WaitHint) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const ULONG shortest = (m.Flags & CDB_MEDIA_DVD) ? kShortestDvdSession : kShortestCdSession;
  const ULONG written = m.NextWritable > m.LastSessionStart ? m.NextWritable - m.LastSessionStart : 0;
  if (written < shortest) {
    if (WaitHint) *WaitHint = (USHORT)(shortest - written);
    return QResult(Q_INVALID_COMMAND, 1, CDB_DETAIL_SESSION_CLOSE);
  }

  QRESULT r;
  switch (s.RecorderClass) {
    case kClass1: r = CloseClass1(s, Final); break;
    case kClass2: r = CloseClass2(s, Final); break;
    case kClass4: r = CloseClass4(s, m, Final); break;
    default:
      if (ClosedByTheDrive(m, s, Final)) return Q_SUCCESS;
      if (m.Capacity >= m.NextWritable && m.Capacity - m.NextWritable < kRoomForAnotherSession) Final = TRUE;
      if ((m.Flags & CDB_MEDIA_INCREMENTAL) && m.DiscState == 0) r = CdbOpticalClose(Client, TRUE);
      else r = CloseMmc(Client, Final);
      break;
  }
  if (r != Q_SUCCESS) return r;
  m.Reserve = Final;
  if (!Final) return CdbProbeLayoutAgain(Client);
  // A CD's next writable address lies past the run-out of the last write; a DVD's or BD's is
  // where the data ends, and the last blocks written must stay inside what is reported.
  if (!(m.Flags & (CDB_MEDIA_DVD | CDB_MEDIA_BD | CDB_MEDIA_HDDVD))) {
    const ULONG runOut = CdbRunOutBlocks(m);
    m.NextWritable = m.NextWritable > runOut ? m.NextWritable - runOut : 0;
  }
  return Q_SUCCESS;
}

QRESULT CdbCloseSessionStep(CdbClient* Client, BOOLEAN Final) { return CdbCloseSession(Client, Final, nullptr); }

// The block names whether the disc stays open for another session (nonzero) or is closed.
QRESULT CdbCloseSessionCommand(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  return CdbCloseSession(Client, Req->Block == 0, &Req->Remaining);
}

QRESULT CdbOpticalClose(CdbClient* Client, BOOLEAN Final) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const ULONG kinds = CDB_MEDIA_INCREMENTAL | CDB_MEDIA_DVD | CDB_MEDIA_RESTRICTED_OVERWRITE;
  if (!(m.Flags & kinds)) return QResult(Q_BAD_REQUEST, 1, CDB_DETAIL_SESSION_CLOSE);
  QRESULT r = Q_SUCCESS;
  const BOOLEAN inPlace = (m.Flags & (CDB_MEDIA_INCREMENTAL | CDB_MEDIA_RESTRICTED_OVERWRITE)) != 0;
  if (!inPlace) {
    if (Final && (m.DiscState == 1 || m.DiscState == 2)) {
      r = CdbCloseTrackSession(&s, TRUE, kCloseSession, 0);
      if (QCode(r) == Q_INVALID_COMMAND) r = Q_SUCCESS;
      else r = WaitAfter(s, r);
      if (r == Q_SUCCESS) m.DiscState = 1;
    }
  } else {
    CdbDiscInfo disc;
    r = CdbReadDiscInfo(&s, &disc);
    if (r == Q_SUCCESS && disc.LastSessionState == kLastSessionIncomplete)
      r = WaitAfter(s, CdbCloseTrackSession(&s, TRUE, kStopBackgroundFormat, 0));
  }
  m.WriteOpen = FALSE;
  return r;
}
