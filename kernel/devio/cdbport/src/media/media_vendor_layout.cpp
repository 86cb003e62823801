// The layout probes of the older recorders, which know no disc or track information: class 1
// asks its vendor track information, class 2 reads its session and track pages, class 4 its
// block descriptor, link position and table of contents. Each fills what the MMC probe fills,
// so that a disc opens alike in every drive.
#include "media/media_open.h"

namespace {

constexpr ULONG kDiscBlank = 0, kDiscAppendable = 1, kDiscClosed = 2;
constexpr ULONG kNoAddress = 0xFFFFFFFF;
constexpr ULONG kRunOut = 150, kLinkBlocks = 2;  // a written disc loses them to its lead-out
constexpr ULONG kMsfOffset = 150;                // MSF times count the first track's pregap
constexpr ULONG kUnknownBlankCapacity = 337500;  // 75 minutes
constexpr UCHAR kHighestTrack = 99;

QRESULT Contradiction() { return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_MEDIA_OPEN); }
ULONG Be32At(const UCHAR* p) { return (ULONG(p[0]) << 24) | (ULONG(p[1]) << 16) | (ULONG(p[2]) << 8) | p[3]; }

// The ATIP of the recordable CD: whether it is erasable and where its lead-out may start at
// the latest. A drive or disc without one leaves both as they are.
VOID ReadAtip(CdbCommandState* S, CdbDiscLayout* L, ULONG* LastLeadOut) {
  constexpr UCHAR kAtipRewritable = 0x40;  // ATIP byte 6: the disc is erasable
  CdbAtipInfo atip;
  if (CdbReadTocAtip(S, &atip) != 0) return;
  if (atip.DiscFlags & kAtipRewritable) L->Rewritable = TRUE;
  if (LastLeadOut && atip.LeadOutStart != 0 && atip.LeadOutStart <= 0x00FFFFFF) *LastLeadOut = atip.LeadOutStart;
}

// What every probe does last: a written disc loses its run-out (as in an MMC recorder, whose
// track ends these drives report alike), an empty one ends where its first write would go.
QRESULT Finish(CdbDiscLayout* L) {
  if (L->Capacity == 0) return Contradiction();
  if (L->Blank) {
    L->DiscEnd = L->NextWritable;
  } else {
    if (L->Capacity <= kRunOut + kLinkBlocks) return Contradiction();
    L->Capacity -= kRunOut + kLinkBlocks;
    L->DiscEnd = L->Capacity;
  }
  if (L->DiscState != kDiscClosed && L->NextWritable > L->Capacity) return Contradiction();
  return 0;
}

// Class 1: the last track, and the tracks of its session down to the session's first.
QRESULT LayoutClass1(CdbCommandState* S, CdbDiscLayout* L) {
  CdbVendorTrack last;
  constexpr UCHAR kLastTrack = 0xFF;
  QRESULT r = CdbVendorTrackInfo(S, kLastTrack, &last);
  if (r != 0) return r;
  constexpr UCHAR kEmpty = 0x01, kFinalised = 0x04;
  if (last.Sessions == 0 || last.Session == 0 || last.Session > last.Sessions) return Contradiction();
  L->LastSessionStart = last.Start;
  for (UCHAR t = last.LastTrack > kHighestTrack ? kHighestTrack : last.LastTrack; t > 1; --t) {
    CdbVendorTrack earlier;
    if (CdbVendorTrackInfo(S, (UCHAR)(t - 1), &earlier) != 0 || earlier.Session != last.Session) break;
    L->LastSessionStart = earlier.Start;
  }
  // The last session counts only once something was written in it.
  const BOOLEAN sessionEmpty = (last.Flags & kEmpty) && L->LastSessionStart == last.Start;
  L->Blank = sessionEmpty && last.Sessions == 1;
  L->DiscState = (last.Flags & kFinalised) ? kDiscClosed : L->Blank ? kDiscBlank : kDiscAppendable;
  L->Sessions = sessionEmpty ? last.Sessions - 1 : last.Sessions;
  // A track that takes writes ends where the blocks left run out.
  ULONGLONG end = (ULONGLONG)last.Start + last.Length;
  if (last.NextWritable != kNoAddress) {
    ULONG left = 0;
    r = CdbRequestBlockAddress(S, &left);
    if (r != 0) return r;
    L->NextWritable = last.NextWritable;
    end = (ULONGLONG)last.NextWritable + left;
  } else {
    L->NextWritable = (ULONG)end;
  }
  if (end > 0xFFFFFFFFull) return Contradiction();
  L->Capacity = (ULONG)end;
  ReadAtip(S, L, nullptr);
  return Finish(L);
}

// Class 2: the session page (of the last session) and the open track's page, both as mode
// data of MODE SENSE(6).
QRESULT LayoutClass2(CdbCommandState* S, CdbDiscLayout* L) {
  UCHAR session[64], track[64];
  ULONG got = 0, trackGot = 0;
  QRESULT r = CdbModeSense6(S, 0x22, session, sizeof(session), &got);
  if (r != 0) return r;
  if (got < 31) return Contradiction();
  constexpr UCHAR kFinalisedMask = 0xC0, kFinalised = 0x80, kNoLeadOutTime = 0xF0;
  constexpr UCHAR kSessionEmpty = 0, kErasable = 0x01;
  const UCHAR state = session[16] & 0x3F;
  const BOOLEAN finalised = (session[28] & kFinalisedMask) == kFinalised;
  L->Sessions = session[18];
  L->Rewritable = (session[19] & kErasable) != 0;
  L->LastSessionStart = Be32At(session + 20);
  if (!(session[28] & kNoLeadOutTime)) {
    const ULONG msf = (session[25] * 60u + session[26]) * 75u + session[27];
    L->Capacity = msf > kMsfOffset ? msf - kMsfOffset : 0;
  }
  L->Blank = state == kSessionEmpty && L->Sessions <= 1 && !finalised;
  if (finalised) L->DiscState = kDiscClosed;
  else if (L->Blank) L->DiscState = kDiscBlank;
  else L->DiscState = kDiscAppendable;
  if (state == kSessionEmpty && L->Sessions > 0) --L->Sessions;  // the empty last one holds nothing

  L->NextWritable = L->LastSessionStart;
  constexpr UCHAR kTrackEmpty = 1, kTrackHoldsData = 2;
  if (!finalised && CdbModeSense6(S, 0x23, track, sizeof(track), &trackGot) == 0 && trackGot >= 28 &&
      (track[19] == kTrackEmpty || track[19] == kTrackHoldsData))
    L->NextWritable = Be32At(track + 24);
  if (finalised) {
    // A finalised disc gives no lead-out time: it ends where its table of contents says.
    CdbTocTrack leadOut;
    r = CdbReadTocTrack(S, 0xAA, &leadOut);
    if (r != 0) return r;
    L->Capacity = L->NextWritable = leadOut.Start;
  }
  ReadAtip(S, L, nullptr);
  return Finish(L);
}

// Class 4: the lead-out start from the block descriptor, the next writable address from the
// link position, and the table of contents for what is recorded. The link position is asked
// up to the disc's last possible lead-out, where the next session of a closed one begins.
QRESULT LayoutClass4(CdbCommandState* S, CdbDiscLayout* L) {
  UCHAR descriptor[16];
  ULONG got = 0;
  QRESULT r = CdbModeSense6(S, 0x00, descriptor, sizeof(descriptor), &got);
  if (r != 0) return r;
  if (got < 8) return Contradiction();
  const ULONG leadOut = (ULONG(descriptor[5]) << 16) | (ULONG(descriptor[6]) << 8) | descriptor[7];
  ULONG lastLeadOut = 0;
  ReadAtip(S, L, &lastLeadOut);
  constexpr ULONG kPregap = ULONG(-150), kUnformatted = ULONG(-145), kFullMargin = 153;
  ULONG next = 0;
  r = CdbVendorE6(S, kPregap, (lastLeadOut > leadOut ? lastLeadOut : leadOut) + 7, &next);
  if (r != 0) return r;
  if (leadOut >= kFullMargin && next == leadOut - kFullMargin) return QResult(Q_INVALID_COMMAND, 1, CDB_DETAIL_MEDIA_OPEN);

  CdbTocTrack toc;
  r = CdbReadTocTrack(S, 0xAA, &toc);
  // A link position past the pregap: the first session holds data.
  const BOOLEAN appendable = next != 0 && next != kUnformatted && next < kPregap;
  if (QCode(r) == Q_INVALID_COMMAND || QCode(r) == Q_BLANK_BLOCK) {
    // No session closed yet; without an ATIP the drive cannot tell the disc's size.
    L->Blank = !appendable;
    L->DiscState = appendable ? kDiscAppendable : kDiscBlank;
    L->Sessions = appendable ? 1 : 0;
    L->NextWritable = appendable ? next : 0;
    L->Capacity = lastLeadOut ? lastLeadOut : kUnknownBlankCapacity;
    return Finish(L);
  }
  if (r != 0) return r;
  CdbTocSession sessions;
  L->Sessions = CdbReadTocSession(S, 1, &sessions) == 0 && sessions.LastSession ? sessions.LastSession : 1;
  CdbTocTrack lastTrack;
  if (toc.Tracks != 0 && CdbReadTocTrack(S, toc.Tracks, &lastTrack) == 0) L->LastSessionStart = lastTrack.Start;
  // No link position: the disc takes no more writes.
  L->DiscState = appendable ? kDiscAppendable : kDiscClosed;
  L->NextWritable = appendable ? next : toc.Start;
  // The open session begins past the lead-out and lead-in that close the last one, and counts
  // once it holds data.
  constexpr ULONG kSessionGap = 11400;
  if (appendable && next > toc.Start && toc.Start <= 0xFFFFFFFF - kSessionGap) {
    L->LastSessionStart = toc.Start + kSessionGap;
    if (next > L->LastSessionStart) ++L->Sessions;
  }
  const ULONG end = appendable && lastLeadOut ? lastLeadOut : toc.Start;
  L->Capacity = end;
  return Finish(L);
}

}  // namespace

QRESULT CdbDiscLayoutVendor(CdbCommandState* State, CdbDiscLayout* Out) {
  RtlZeroMemory(Out, sizeof(*Out));
  switch (State->RecorderClass) {
    case 1: return LayoutClass1(State, Out);
    case 2: return LayoutClass2(State, Out);
    case 4: return LayoutClass4(State, Out);
    default: return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_MEDIA_OPEN);
  }
}
