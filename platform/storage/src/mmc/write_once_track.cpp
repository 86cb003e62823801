// Sequential recording: invisible and reserved tracks, next writable addresses, packet flushes
// with their link blocks or ECC padding, and the closing of tracks and sessions.
#include "recorder_core.h"

namespace storage {
namespace {

uint32_t RoundUp(uint32_t V, uint32_t Unit) { return Unit > 1 ? (V + Unit - 1) / Unit * Unit : V; }

bool IsCdFamily(const ProfileInfo& I) {
  return I.Family == MediumFamily::Cd || I.Family == MediumFamily::Ddcd;
}

// Start of a new invisible track after End, or 0 when none fits before the lead-out.
uint32_t NewTrackStart(const MediumState& S, uint32_t End, uint32_t Gap, uint32_t Ecc) {
  uint64_t Start = RoundUp(End, Ecc) + uint64_t(Gap);
  return Start < LastPossibleLeadOut(S) ? uint32_t(Start) : 0;
}

}  // namespace

uint32_t TrackGap(const ProfileInfo& Info) {
  // CD tracks start after a two-second pregap; DVD and BD tracks follow in the next ECC block.
  return IsCdFamily(Info) ? 150 : 0;
}

uint32_t SessionGap(const ProfileInfo& Info, uint32_t SessionNumber) {
  // Lead-out of the closed session, lead-in of the next and its first pregap.
  if (IsCdFamily(Info)) return (SessionNumber == 1 ? 6750 : 2250) + 4500 + 150;
  if (Info.Family == MediumFamily::Bd) return 0;
  return SessionNumber == 1 ? 6144 : 4096;  // border-out and border-in
}

uint32_t LastPossibleLeadOut(const MediumState& S) {
  // A BD-R formatted with spares records its tracks in the user area only.
  if (S.Profile == kProfileBdRSrm && S.Format != FormatState::Unformatted && S.FormattedBlocks)
    return S.FormattedBlocks;
  return S.Capacity;
}

uint32_t WriteLimit(const MediumState& S, const TrackRecord& T) {
  return T.State == TrackState::Invisible ? LastPossibleLeadOut(S) : T.Start + T.Size;
}

bool SessionHasData(const MediumState& S, uint32_t Session) {
  for (const TrackRecord& T : S.Tracks)
    if (T.Session == Session && !(T.State == TrackState::Invisible && T.Blank())) return true;
  return false;
}

const TrackRecord* FirstTrackOf(const MediumState& S, uint32_t Session) {
  for (const TrackRecord& T : S.Tracks)
    if (T.Session == Session) return &T;
  return nullptr;
}

TrackRecord* InvisibleTrack(MediumState& S) {
  if (!S.Tracks.empty() && S.Tracks.back().State == TrackState::Invisible) return &S.Tracks.back();
  return nullptr;
}

TrackRecord* WritableTrackAt(MediumState& S, uint32_t Lba) {
  if (S.Disc == DiscStatus::Complete) return nullptr;
  for (TrackRecord& T : S.Tracks) {
    if (T.State == TrackState::Complete || S.Sessions[T.Session - 1].Closed) continue;
    if (T.Next == Lba && (T.State == TrackState::Invisible || T.Next < T.Start + T.Size)) return &T;
  }
  return nullptr;
}

uint32_t RecordedEnd(const MediumState& S) {
  uint32_t End = 0;
  for (const TrackRecord& T : S.Tracks) {
    uint32_t E = T.State == TrackState::Complete ? T.Start + T.Size : T.Next;
    if (E > T.Start && E > End) End = E;
  }
  return End;
}

bool BlockReadable(const MediumState& S, uint32_t Lba) {
  for (const TrackRecord& T : S.Tracks) {
    uint32_t End = T.State == TrackState::Complete ? T.Start + T.Size : T.Next;
    if (Lba >= T.Start && Lba < End) return true;
  }
  return false;
}

void FlushPacket(RecorderCore& C) {
  if (!C.PendingFlush || !C.Disc) return;
  C.PendingFlush = false;
  C.CachedBlocks = 0;
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (EffectiveKind(S) == RecordingKind::Sequential && C.WritingTrack >= 1 &&
      C.WritingTrack <= S.Tracks.size()) {
    TrackRecord& T = S.Tracks[C.WritingTrack - 1];
    uint32_t Limit = WriteLimit(S, T);
    uint32_t Next = T.Next;
    if (IsCdFamily(I)) {
      // Variable packets end with run-out, link and run-in blocks; fixed packets hide them
      // behind their own addressing.
      if (!T.FixedPacket) Next += I.LinkBlocks;
    } else {
      Next = RoundUp(Next, I.EccBlocks);  // the drive pads the last ECC block
    }
    T.Next = Next < Limit ? Next : Limit;
  }
  C.SaveDisc();
}

void CloseTrack(RecorderCore& C, TrackRecord& T) {
  if (C.PendingFlush && C.WritingTrack == T.Number) FlushPacket(C);
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (T.State == TrackState::Reserved) {
    T.Next = T.Start + T.Size;  // the unwritten rest is padded
    T.State = TrackState::Complete;
    return;
  }
  if (T.State != TrackState::Invisible || T.Blank()) return;
  T.Size = T.Next - T.Start;
  T.State = TrackState::Complete;
  uint32_t Start = NewTrackStart(S, T.Start + T.Size, TrackGap(I), I.EccBlocks);
  if (Start && S.Tracks.size() < 9999) {
    TrackRecord N;
    N.Number = T.Number + 1;
    N.Session = T.Session;
    N.Start = N.Next = Start;
    S.Tracks.push_back(N);  // T is no longer valid from here on
  }
}

void CloseSession(RecorderCore& C, bool Finalise) {
  if (C.PendingFlush) FlushPacket(C);
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  uint32_t Session = S.Sessions.back().Number;
  // Open tracks end here; an empty invisible track is dropped unless it is the session's only.
  for (TrackRecord& T : S.Tracks) {
    if (T.Session != Session) continue;
    if (T.State == TrackState::Reserved) {
      T.Next = T.Start + T.Size;
      T.State = TrackState::Complete;
    } else if (T.State == TrackState::Invisible && !T.Blank()) {
      T.Size = T.Next - T.Start;
      T.State = TrackState::Complete;
    }
  }
  if (S.Tracks.size() > 1 && S.Tracks.back().State == TrackState::Invisible &&
      S.Tracks.back().Blank() && S.Tracks[S.Tracks.size() - 2].Session == Session)
    S.Tracks.pop_back();
  S.Sessions.back().Closed = true;
  uint32_t Start = 0;
  if (!Finalise && S.Sessions.size() < 9999)
    Start = NewTrackStart(S, RecordedEnd(S), SessionGap(I, Session), I.EccBlocks);
  if (!Start) {
    S.Disc = DiscStatus::Complete;
  } else {
    S.Sessions.push_back({Session + 1, false});
    TrackRecord N;
    N.Number = S.Tracks.back().Number + 1;
    N.Session = Session + 1;
    N.Start = N.Next = Start;
    S.Tracks.push_back(N);
    S.Disc = DiscStatus::Incomplete;
  }
  C.SaveDisc();
}

}  // namespace storage
