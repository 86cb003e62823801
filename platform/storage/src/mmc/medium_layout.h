// Layout helpers shared by the medium and the recorder: how a medium takes writes now and the
// single-track layout of formatted and pressed media.
#pragma once
#include "storage/medium.h"

namespace storage {

// Larger than any disc we model, small enough that block arithmetic never wraps.
constexpr uint32_t kMaxCapacity = 0x10000000;
// Replaced blocks a medium keeps track of; bounds the state file.
constexpr uint32_t kMaxReplacedBlocks = 65536;

// Media whose format can stand unfinished while the host uses them: DVD+RW and CD-RW (background
// formats), and DVD-RW in restricted overwrite, left in the intermediate state by a quick format.
inline bool HasBackgroundFormat(uint16_t Profile) {
  return Profile == kProfileDvdPlusRw || Profile == kProfileCdRw || Profile == kProfileDvdRwRestricted;
}

// The recording kind of the medium as it is now: a formatted CD-RW takes fixed packets anywhere.
inline RecordingKind EffectiveKind(const MediumState& S) {
  const ProfileInfo* Info = FindProfile(S.Profile);
  if (!Info) return RecordingKind::ReadOnly;
  if ((S.Profile == kProfileCdRw || S.Profile == kProfileDdcdRw) &&
      S.Format != FormatState::Unformatted)
    return RecordingKind::Random;  // fixed packets, or the Mount Rainier layout
  if (S.Profile == kProfileBdRSrm && S.Format != FormatState::Unformatted)
    return RecordingKind::Sequential;
  return Info->Kind;
}

// Whether writes on the medium replace bad blocks by blocks of its spare area: DVD-RAM, BD-RE,
// BD-R in random recording mode, HD DVD-RAM and Mount Rainier media formatted with spares.
inline bool DefectManaged(const MediumState& S) {
  if (S.Format == FormatState::Unformatted || S.SpareBlocks == 0) return false;
  if (S.Mrw) return true;
  return S.Profile == kProfileDvdRam || S.Profile == kProfileBdRe || S.Profile == kProfileBdRRrm ||
         S.Profile == kProfileHdDvdRam;
}

// One closed session holding one complete track of Blocks from block 0.
inline void SetSingleTrackLayout(MediumState& S, uint32_t Blocks) {
  S.Sessions.assign(1, SessionRecord{1, true});
  TrackRecord T;
  T.Start = 0;
  T.Size = Blocks;
  T.Next = Blocks;
  T.State = TrackState::Complete;
  S.Tracks.assign(1, T);
  S.Disc = DiscStatus::Complete;
  S.FormattedBlocks = Blocks;
  if (S.Format == FormatState::Unformatted) S.Format = FormatState::Formatted;
}

// Back to a blank disc: one open session with an empty invisible track.
inline void SetBlankLayout(MediumState& S) {
  S.Sessions.assign(1, SessionRecord{1, false});
  S.Tracks.assign(1, TrackRecord{});
  S.Disc = DiscStatus::Empty;
  S.Format = FormatState::Unformatted;
  S.FormattedBlocks = 0;
  S.SpareBlocks = 0;
  S.FormatDone = 0;
  S.Mrw = false;
  S.ReplacedBlocks.clear();
}

}  // namespace storage
