// Erasing and formatting: READ FORMAT CAPACITIES, FORMAT UNIT and BLANK.
#include "recorder_core.h"

namespace storage {
namespace {

struct FormatOption {
  uint8_t Type;
  uint32_t Blocks;
  uint32_t Parameter;
};

uint32_t DefaultBdSpare(uint32_t Capacity) { return Capacity / 31 / 32 * 32; }

// Packet-written CD-RW: 32 user blocks in every 39 (7 link blocks per packet).
uint32_t CdPacketCapacity(uint32_t Capacity) { return Capacity / 39 * 32; }

std::vector<FormatOption> FormatOptions(const MediumState& S) {
  uint32_t Cap = S.Capacity;
  switch (S.Profile) {
    case kProfileCdRw:
    case kProfileDdcdRw:
      return {{0x00, CdPacketCapacity(Cap), 32}, {0x10, CdPacketCapacity(Cap), 32}};
    case kProfileDvdRwRestricted:
    case kProfileDvdRwSequential:
      return {{0x00, Cap, 16}, {0x10, Cap, 16}, {0x15, Cap, 16}};
    case kProfileDvdPlusRw:
      return {{0x26, Cap, 0}};
    case kProfileDvdRam:
    case kProfileHdDvdRam:
    case kProfileHdDvdRw:
      return {{0x00, Cap, 0}};
    case kProfileBdRe:
      return {{0x00, Cap - DefaultBdSpare(Cap), 0},
              {0x30, Cap - DefaultBdSpare(Cap), 0},
              {0x31, Cap, 0}};
    case kProfileBdRSrm:
      if (S.Disc == DiscStatus::Empty && S.Format == FormatState::Unformatted)
        return {{0x00, Cap - DefaultBdSpare(Cap), 0}, {0x32, Cap - DefaultBdSpare(Cap), 0}};
      return {};
  }
  return {};
}

bool Blankable(uint16_t Profile) {
  return Profile == kProfileCdRw || Profile == kProfileDdcdRw ||
         Profile == kProfileDvdRwSequential || Profile == kProfileDvdRwRestricted;
}

}  // namespace

ScsiResult CmdReadFormatCapacities(RecorderCore& C, const ScsiCommand& Cmd) {
  uint32_t Allocation = Get16(Cmd.Cdb + 7);
  const MediumState& S = C.State();
  std::vector<uint8_t> D(12);
  bool Formatted = S.Format != FormatState::Unformatted;
  uint32_t Current = Formatted ? S.FormattedBlocks : S.Capacity;
  if (EffectiveKind(S) == RecordingKind::Sequential) Current = LastPossibleLeadOut(S);
  Put32(D.data() + 4, Current);
  D[8] = Formatted || EffectiveKind(S) == RecordingKind::ReadOnly ? 0x02 : 0x01;
  Put24(D.data() + 9, kBlockSize);
  for (const FormatOption& O : FormatOptions(S)) {
    uint8_t E[8];
    Put32(E, O.Blocks);
    E[4] = uint8_t(O.Type << 2);
    Put24(E + 5, O.Parameter);
    D.insert(D.end(), E, E + 8);
  }
  D[3] = uint8_t(D.size() - 4);
  return DataIn(Cmd, D.data(), uint32_t(D.size()), Allocation);
}

ScsiResult CmdFormatUnit(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t Flags = Cmd.Cdb[1];
  bool FormatData = Flags & 0x10;
  uint8_t Code = Flags & 0x07;
  bool Legacy = Code == 7;  // old CD-RW form: a 16-byte list with the size at bytes 12-15
  if (!FormatData || (Flags & 0x08) || (Code != 1 && !Legacy))
    return Check(C, sense::kInvalidFieldInCdb);
  uint32_t ListLength = Legacy ? 16 : 12;
  if (Cmd.Direction != DataDirection::Out || Cmd.DataLength < ListLength)
    return Check(C, sense::kParameterLengthError);
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  const uint8_t* P = Cmd.Data;
  if (P[0] != 0 || (P[1] & 0x59)) return Check(C, sense::kInvalidFieldInParameters);
  bool Immediate = P[1] & 0x02;
  uint32_t Blocks;
  uint8_t Type, Subtype;
  uint32_t Parameter;
  if (Legacy) {
    if (S.Profile != kProfileCdRw) return Check(C, sense::kCannotFormatIncompatible);
    Blocks = Get32(P + 12);
    Type = 0x10;
    Subtype = 0;
    Parameter = 32;
  } else {
    if (Get16(P + 2) != 8) return Check(C, sense::kInvalidFieldInParameters);
    Blocks = Get32(P + 4);
    Type = P[8] >> 2;
    Subtype = P[8] & 0x03;
    Parameter = Get24(P + 9);
  }
  if (!I.Erasable && S.Profile != kProfileBdRSrm) return Check(C, sense::kCannotFormatIncompatible);
  const FormatOption* Option = nullptr;
  auto Options = FormatOptions(S);
  for (const FormatOption& O : Options)
    if (O.Type == Type) Option = &O;
  if (!Option) {
    return Check(C, S.Profile == kProfileBdRSrm ? sense::kCannotFormatIncompatible
                                                : sense::kInvalidFieldInParameters);
  }
  if (Blocks == 0xFFFFFFFF || (Blocks == 0 && Type == 0x26)) Blocks = Option->Blocks;
  if (Blocks == 0 || Blocks > Option->Blocks) return Check(C, sense::kInvalidFieldInParameters);
  if (Option->Parameter && Parameter != Option->Parameter && Type != 0x30 && Type != 0x32)
    return Check(C, sense::kInvalidFieldInParameters);

  uint64_t Now = RecorderNowMs();
  uint64_t Duration = FullDiscTimeMs(C, S.Capacity);
  bool Background = false;
  if (C.PendingFlush) FlushPacket(C);
  switch (S.Profile) {
    case kProfileCdRw:
    case kProfileDdcdRw:
      Blocks -= Blocks % 32;
      C.Disc->DiscardImage();
      S.Format = FormatState::Formatted;
      SetSingleTrackLayout(S, Blocks);
      S.Tracks[0].FixedPacket = 32;
      S.Tracks[0].TrackMode = 7;
      S.Tracks[0].DataMode = 2;
      break;
    case kProfileDvdRwSequential:
    case kProfileDvdRwRestricted:
      Blocks -= Blocks % 16;
      if (Type != 0x15) C.Disc->DiscardImage();
      else Duration = Duration / 50 + 1000;  // quick format writes only the lead-in
      C.Disc->ChangeProfile(kProfileDvdRwRestricted);
      S.Format = FormatState::Formatted;
      SetSingleTrackLayout(S, Blocks);
      S.Tracks[0].FixedPacket = 16;
      S.Tracks[0].TrackMode = 5;
      break;
    case kProfileDvdPlusRw:
      Background = true;
      if (S.Format == FormatState::Stopped) {
        S.Format = FormatState::Background;  // restart where it stopped
      } else {
        C.Disc->DiscardImage();
        S.Format = FormatState::Background;
        SetSingleTrackLayout(S, Blocks);
        S.Format = FormatState::Background;
        S.FormatDone = 0;
      }
      C.BackgroundFormatLastMs = Now;
      break;
    case kProfileBdRSrm:
      S.SpareBlocks = S.Capacity - Blocks;
      S.FormattedBlocks = Blocks;
      S.Format = FormatState::Formatted;
      if (Type == 0x32 && Subtype == 2) {  // random recording mode
        C.Disc->ChangeProfile(kProfileBdRRrm);
        SetSingleTrackLayout(S, Blocks);
      }
      Duration = 2000;
      break;
    default:  // DVD-RAM, BD-RE, HD DVD rewritables: defect-managed random media
      C.Disc->DiscardImage();
      S.Format = FormatState::Formatted;
      SetSingleTrackLayout(S, Blocks);
      S.SpareBlocks = S.Capacity - Blocks;
      break;
  }
  C.Write = WriteParameters{};
  if (Immediate && !Background) C.StartOperation(LongOperation::Format, Now, Duration);
  C.SaveDisc();
  return Good();
}

ScsiResult CmdBlank(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t Type = Cmd.Cdb[1] & 0x07;
  bool Immediate = Cmd.Cdb[1] & 0x10;
  MediumState& S = C.State();
  if (!Blankable(S.Profile)) return Check(C, sense::kIncompatibleMedium);
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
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
    case 5: {  // reopen the last session
      if (S.Disc != DiscStatus::Complete) return Check(C, sense::kCommandSequenceError);
      S.Sessions.back().Closed = false;
      S.Disc = DiscStatus::Incomplete;
      TrackRecord N;
      N.Number = S.Tracks.back().Number + 1;
      N.Session = S.Sessions.back().Number;
      N.Start = N.Next = RecordedEnd(S) + TrackGap(C.Disc->Info());
      if (N.Start < LastPossibleLeadOut(S)) S.Tracks.push_back(N);
      Duration = 5000;
      break;
    }
    case 6: {  // erase the last session that holds data
      if (S.Disc == DiscStatus::Empty) return Good();
      if (!S.Sessions.back().Closed && S.Sessions.size() > 1) {
        uint32_t Open = S.Sessions.back().Number;
        bool Empty = true;
        for (const TrackRecord& T : S.Tracks)
          if (T.Session == Open && !(T.State == TrackState::Invisible && T.Blank())) Empty = false;
        if (Empty) {
          while (!S.Tracks.empty() && S.Tracks.back().Session == Open) S.Tracks.pop_back();
          S.Sessions.pop_back();
        }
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
      S.Disc = S.Tracks.size() == 1 ? DiscStatus::Empty : DiscStatus::Incomplete;
      if (S.Disc == DiscStatus::Empty) SetBlankLayout(S);
      Duration = FullDiscTimeMs(C, 11400);
      break;
    }
    default:
      return Check(C, sense::kInvalidFieldInCdb);
  }
  if (S.Profile == kProfileDvdRwRestricted) C.Disc->ChangeProfile(kProfileDvdRwSequential);
  if (Immediate) C.StartOperation(LongOperation::Blank, RecorderNowMs(), Duration);
  C.SaveDisc();
  return Good();
}

}  // namespace storage
