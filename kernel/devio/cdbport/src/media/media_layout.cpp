// The layout probe of an MMC recorder: the disc's state, its last session's tracks, where the
// next write goes and how much the disc holds. Nothing the drive answers is trusted past what
// it sent or past what agrees with the rest of its answers.
#include "cdb/quirks.h"
#include "media/media_open.h"

namespace {

constexpr ULONG kDiscInfoWithTracks = 12;   // bytes that carry the last session's track numbers
constexpr ULONG kLeadOutMargin = 150 + 2;   // run-out blocks a written disc cannot use
constexpr UCHAR kAtipRewritable = 0x40;     // ATIP byte 6 bit 6: the disc is erasable
constexpr USHORT kHighestTrackNumber = 0xFF;  // track information is asked by one byte

QRESULT Contradiction() { return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_MEDIA_OPEN); }

// A disc whose information the drive cannot give at all: its ATIP says whether it is blank
// media at all. A disc without one is not presented as writable.
QRESULT LayoutFromAtip(CdbCommandState* S, CdbDiscLayout* Out) {
  CdbAtipInfo atip;
  QRESULT r = CdbReadTocAtip(S, &atip);
  if (r != 0) return r;
  if (atip.LeadOutStart == 0 || atip.LeadOutStart > 0x00FFFFFF) return Contradiction();
  Out->DiscState = 0;
  Out->Blank = TRUE;
  Out->Capacity = atip.LeadOutStart;
  Out->DiscEnd = 0;
  Out->Rewritable = (atip.DiscFlags & kAtipRewritable) != 0;
  return 0;
}

// Walks the tracks of the last session from its last one down: the session ends where its
// farthest track may end, and the next write goes where the writable track with the fewest
// free blocks continues.
QRESULT WalkLastSession(CdbCommandState* S, const CdbDiscInfo& Disc, CdbDiscLayout* Out) {
  const USHORT first = Disc.FirstTrackInLastSession, last = Disc.LastTrackInLastSession;
  if (first == 0 || last < first || last > kHighestTrackNumber) return Contradiction();
  BOOLEAN answered = FALSE, writable = FALSE;
  ULONG fewestFree = 0;
  for (USHORT t = last; t >= first; --t) {
    CdbTrackInfo track;
    QRESULT r = CdbReadTrackInfo(S, (UCHAR)t, &track);
    if (QCode(r) == Q_INVALID_COMMAND && last > first) continue;
    if (r != 0) return r;
    answered = TRUE;
    const ULONGLONG end = (ULONGLONG)track.Start + track.Size;
    if (end > 0xFFFFFFFFull) return Contradiction();
    if (end > Out->Capacity) Out->Capacity = (ULONG)end;
    if (t == first) Out->LastSessionStart = track.Start;
    if (track.NextWritableValid && (!writable || track.Free < fewestFree)) {
      writable = TRUE;
      fewestFree = track.Free;
      Out->NextWritable = track.NextWritable;
    }
  }
  if (!answered) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_MEDIA_OPEN);
  if (!writable) Out->NextWritable = Out->Capacity;
  return 0;
}

}  // namespace

QRESULT CdbDiscLayoutMmc(CdbCommandState* State, CdbDiscLayout* Out) {
  RtlZeroMemory(Out, sizeof(*Out));
  CdbDiscInfo disc;
  QRESULT r = CdbReadDiscInfo(State, &disc);
  if (QCode(r) == Q_BAD_BLOCK) r = CdbReadDiscInfo(State, &disc);
  if (QCode(r) == Q_BAD_BLOCK) return LayoutFromAtip(State, Out);
  if (r != 0) return r;
  if (disc.Returned < kDiscInfoWithTracks) return Contradiction();

  Out->DiscState = disc.DiscStatus;  // 0 blank, 1 appendable, 2 closed, 3 written in place
  Out->Blank = disc.DiscStatus == 0;
  Out->Rewritable = disc.Erasable;
  Out->DiscId = disc.DiscId;
  // The last session counts only once something was written in it.
  Out->Sessions = disc.LastSessionState == 0 && disc.Sessions > 0 ? disc.Sessions - 1 : disc.Sessions;
  r = WalkLastSession(State, disc, Out);
  if (r != 0) return r;
  // The session before a last one with data: where it starts and where its lead-out begins.
  constexpr UCHAR kSessionEmpty = 0;
  if (disc.Sessions > 1 && disc.Sessions <= 0xFF && disc.LastSessionState != kSessionEmpty) {
    CdbTocSession previous;
    const UCHAR number = (UCHAR)(disc.Sessions - 1);
    if (CdbReadTocSession(State, number, &previous) == 0 && previous.Session == number) {
      Out->PreviousSessionStart = previous.Start;
      Out->PreviousSessionEnd = previous.LeadOut;
    }
  }

  if (Out->Capacity == 0) return Contradiction();
  constexpr ULONG kDiscClosed = 2;
  if (Out->Blank) {
    Out->DiscEnd = Out->NextWritable;
  } else if (Out->DiscState == kDiscClosed && !Out->Rewritable) {
    // A closed write-once disc's last track ends where its data ends: no run-out lies past it
    // to keep off, and taking the margin would cut the last blocks written off the disc. (A
    // rewritable disc formatted in packets keeps the layout its format gave it.)
    Out->DiscEnd = Out->Capacity;
  } else {
    if (Out->Capacity <= kLeadOutMargin) return Contradiction();
    Out->Capacity -= kLeadOutMargin;
    Out->DiscEnd = Out->Capacity;
  }
  if (Out->DiscState != kDiscClosed && Out->NextWritable > Out->Capacity) return Contradiction();
  return 0;
}

QRESULT CdbDiscLayoutFor(CdbClient* Client, CdbDiscLayout* Out) {
  CdbCommandState* s = &Client->Context.Command;
  if (s->RecorderClass == 1 || s->RecorderClass == 2 || s->RecorderClass == 4) return CdbDiscLayoutVendor(s, Out);
  QRESULT r = CdbDiscLayoutMmc(s, Out);
  if (r == 0 && !Out->Blank && (s->Quirks & CDB_QUIRK_REREAD_FIRST_TRACK)) {
    // These drives report their tracks right only once they write track at once.
    constexpr UCHAR kMethodTrackAtOnce = 2;
    CdbDiscLayout again;
    if (CdbWriteParameters(Client, FALSE, kMethodTrackAtOnce) == 0 && CdbDiscLayoutMmc(s, &again) == 0) *Out = again;
  }
  return r;
}

void CdbKeepLayout(CdbMediaState* Media, const CdbDiscLayout& Layout) {
  Media->DiscState = Layout.DiscState;
  Media->Capacity = Layout.Capacity;
  Media->NextWritable = Layout.NextWritable;
  Media->LastSessionStart = Layout.LastSessionStart;
  Media->DiscEnd = Layout.DiscEnd;
  Media->Sessions = Layout.Sessions;
}
