// BLANK of CD-RW, DDCD-RW and DVD-RW: the whole disc, minimally, one track, a reservation, the
// tail of a track, and the last session (reopened or erased).
#include "recorder_core.h"

namespace storage {
namespace {

bool Blankable(uint16_t Profile) {
  return Profile == kProfileCdRw || Profile == kProfileDdcdRw ||
         Profile == kProfileDvdRwSequential || Profile == kProfileDvdRwRestricted;
}

uint32_t RecordedEnd(const TrackRecord& T) {
  return T.State == TrackState::Complete ? T.Start + T.Size : T.Next;
}

// The last track of the open session that holds data or a reservation; null when there is none.
TrackRecord* LastUsedTrack(MediumState& S) {
  uint32_t Open = S.Sessions.back().Number;
  for (size_t I = S.Tracks.size(); I-- > 0;) {
    TrackRecord& T = S.Tracks[I];
    if (T.Session != Open) return nullptr;
    if (!(T.State == TrackState::Invisible && T.Blank())) return &T;
  }
  return nullptr;
}

// Drops track T and everything after it; an empty invisible track takes its place.
void DropTracksFrom(MediumState& S, TrackRecord* T) {
  TrackRecord N;
  N.Number = T->Number;
  N.Session = T->Session;
  N.Start = N.Next = T->Start;
  S.Tracks.resize(T->Number - 1);
  S.Tracks.push_back(N);
}

// A disc left with one empty track in its only session is blank again.
void SettleDiscStatus(MediumState& S) {
  if (S.Sessions.size() == 1 && S.Tracks.size() == 1 && S.Tracks[0].Blank() &&
      S.Tracks[0].State == TrackState::Invisible)
    SetBlankLayout(S);
  else
    S.Disc = DiscStatus::Incomplete;
}

}  // namespace

ScsiResult CmdBlank(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t Type = Cmd.Cdb[1] & 0x07;
  const bool Immediate = Cmd.Cdb[1] & 0x10;
  // The older recorders erase only whole discs; the fourth set knows type 7 as its full erase.
  if (!IsMmc(C)) {
    if (Type == 7 && C.Model.Commands == CommandSet::Class4) Type = 0;
    else if (Type > 1) return Check(C, sense::kInvalidFieldInCdb);
  }
  const uint32_t Address = Get32(Cmd.Cdb + 2);  // track number or start address
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (!Blankable(S.Profile)) return Check(C, sense::kIncompatibleMedium);
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  // Formatted media erase only as a whole; the other types work on tracks and sessions.
  if (Type > 1 && EffectiveKind(S) != RecordingKind::Sequential)
    return Check(C, sense::kInvalidFieldInCdb);
  if (Type >= 2 && Type <= 4 && S.Disc == DiscStatus::Complete)
    return Check(C, sense::kCommandSequenceError);
  if (C.PendingFlush) FlushPacket(C);
  uint64_t Duration;
  switch (Type) {
    case 0:  // the whole disc
      C.Disc->DiscardImage();
      SetBlankLayout(S);
      Duration = FullDiscTimeMs(C, S.Capacity);
      break;
    case 1:  // PMA, TOC and the first pregap: the data stays but cannot be reached
      SetBlankLayout(S);
      Duration = FullDiscTimeMs(C, 11400);
      break;
    case 2: {  // the last track of the open session that holds anything
      TrackRecord* T = LastUsedTrack(S);
      if (!T || T->Number != Address) return Check(C, sense::kInvalidFieldInCdb);
      Duration = FullDiscTimeMs(C, RecordedEnd(*T) - T->Start);
      DropTracksFrom(S, T);
      SettleDiscStatus(S);
      break;
    }
    case 3: {  // the reservation of the last track, with whatever was written into it
      TrackRecord* T = LastUsedTrack(S);
      if (!T || T->State != TrackState::Reserved) return Check(C, sense::kCommandSequenceError);
      Duration = FullDiscTimeMs(C, T->Next - T->Start);
      DropTracksFrom(S, T);
      SettleDiscStatus(S);
      break;
    }
    case 4: {  // from an address to the end of the last track; the track stays its size
      TrackRecord* T = LastUsedTrack(S);
      if (!T || Address < T->Start || Address >= RecordedEnd(*T))
        return Check(C, sense::kLbaOutOfRange, true, Address);
      uint32_t Unit = T->FixedPacket ? T->FixedPacket : I.EccBlocks;
      if ((Address - T->Start) % Unit) return Check(C, sense::kInvalidFieldInCdb);
      Duration = FullDiscTimeMs(C, RecordedEnd(*T) - Address);
      if (T->State == TrackState::Complete) T->State = TrackState::Reserved;
      T->Next = Address;
      SettleDiscStatus(S);
      break;
    }
    case 5: {  // reopen the last session
      if (S.Disc != DiscStatus::Complete) return Check(C, sense::kCommandSequenceError);
      S.Sessions.back().Closed = false;
      S.Disc = DiscStatus::Incomplete;
      TrackRecord N;
      N.Number = S.Tracks.back().Number + 1;
      N.Session = S.Sessions.back().Number;
      N.Start = N.Next = RecordedEnd(S) + TrackGap(I);
      if (N.Start < LastPossibleLeadOut(S)) S.Tracks.push_back(N);
      Duration = 5000;
      break;
    }
    case 6: {  // erase the last session that holds data
      if (S.Disc == DiscStatus::Empty) return Good();
      if (!S.Sessions.back().Closed && S.Sessions.size() > 1 && !LastUsedTrack(S)) {
        uint32_t Open = S.Sessions.back().Number;
        while (!S.Tracks.empty() && S.Tracks.back().Session == Open) S.Tracks.pop_back();
        S.Sessions.pop_back();
      }
      uint32_t Last = S.Sessions.back().Number;
      uint32_t Start = 0;
      while (!S.Tracks.empty() && S.Tracks.back().Session == Last) {
        Start = S.Tracks.back().Start;
        S.Tracks.pop_back();
      }
      S.Sessions.back().Closed = false;
      TrackRecord N;
      N.Number = uint32_t(S.Tracks.size()) + 1;
      N.Session = Last;
      N.Start = N.Next = Start;
      S.Tracks.push_back(N);
      SettleDiscStatus(S);
      Duration = FullDiscTimeMs(C, 11400);
      break;
    }
    default:
      return Check(C, sense::kInvalidFieldInCdb);
  }
  if (S.Profile == kProfileDvdRwRestricted) C.Disc->ChangeProfile(kProfileDvdRwSequential);
  C.Vendor = VendorState{};  // what the older sets knew of the disc's recording is gone
  C.SaveDisc();
  C.BeginOperation(LongOperation::Blank, Duration, Immediate);
  return Good();
}

}  // namespace storage
