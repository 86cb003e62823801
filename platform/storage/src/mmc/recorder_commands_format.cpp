// Formatting: READ FORMAT CAPACITIES and FORMAT UNIT with the format types of each medium
// (format_options.cpp): full formats, quick and growing formats of DVD-RW, background formats
// of DVD+RW and Mount Rainier media, spare areas of DVD-RAM and BD, and BD-R recording modes.
#include "recorder_core.h"

namespace storage {
namespace {

// One format request as FORMAT UNIT's parameter list gives it.
struct FormatRequest {
  uint8_t Type = 0;
  uint8_t Subtype = 0;
  uint32_t Blocks = 0;
  uint32_t Parameter = 0;
  bool Immediate = false;
  bool Defaults = false;  // format code 5 with an empty list: the medium's default format
};

// Reads the parameter list of format code 1 (header and one descriptor), 5 (header of an empty
// defect list) or 7 (the old CD-RW form: a 16-byte list with the size at bytes 12-15).
bool ParseFormatList(RecorderCore& C, const ScsiCommand& Cmd, uint8_t Code, FormatRequest* R,
                     ScsiResult* Refusal) {
  const uint32_t Need = Code == 7 ? 16 : Code == 5 ? 4 : 12;
  if (Cmd.Direction != DataDirection::Out || Cmd.DataLength < Need) {
    *Refusal = Check(C, sense::kParameterLengthError);
    return false;
  }
  const uint8_t* P = Cmd.Data;
  // Byte 1: FOV, DCRT, IP, try-out, immediate. We certify nothing (DCRT changes nothing) and
  // neither take an initialisation pattern nor try a format out. Without FOV the option bits
  // must be zero (the drive keeps its defaults and the command runs to its end): a host that
  // sets DCRT or IMMED alone is refused, as a drive refuses it.
  const bool Fov = P[1] & 0x80;
  if (P[0] != 0 || (P[1] & 0x5D) || (!Fov && (P[1] & 0x22))) {
    *Refusal = Check(C, sense::kInvalidFieldInParameters);
    return false;
  }
  R->Immediate = Fov && (P[1] & 0x02);
  const uint32_t ListLength = Get16(P + 2);
  switch (Code) {
    case 5:
      // A list of known defects to add: we keep the medium's own lists only.
      if (ListLength != 0) {
        *Refusal = Check(C, sense::kInvalidFieldInParameters);
        return false;
      }
      R->Defaults = true;
      return true;
    case 7:
      R->Type = 0x10;
      R->Blocks = Get32(P + 12);
      R->Parameter = 32;
      return true;
    default:
      if (ListLength != 8) {
        *Refusal = Check(C, sense::kInvalidFieldInParameters);
        return false;
      }
      R->Blocks = Get32(P + 4);
      R->Type = P[8] >> 2;
      R->Subtype = P[8] & 0x03;
      R->Parameter = Get24(P + 9);
      return true;
  }
}

// The option of a type with the most blocks; null when the medium has none.
const FormatOption* FindOption(const std::vector<FormatOption>& Options, uint8_t Type) {
  const FormatOption* Found = nullptr;
  for (const FormatOption& O : Options)
    if (O.Type == Type && (!Found || O.Blocks > Found->Blocks)) Found = &O;
  return Found;
}

// Formats that write the whole user area once.
uint64_t FormatFull(RecorderCore& C, uint32_t Blocks, uint32_t Spare) {
  MediumState& S = C.State();
  C.Disc->DiscardImage();
  S.Mrw = false;
  S.ReplacedBlocks.clear();
  S.Format = FormatState::Formatted;
  SetSingleTrackLayout(S, Blocks);
  S.SpareBlocks = Spare;
  return FullDiscTimeMs(C, S.Capacity);
}

// Changes the size of the user area and keeps the data in it.
void ResizeUserArea(MediumState& S, uint32_t Blocks) {
  S.FormattedBlocks = Blocks;
  S.Tracks[0].Size = S.Tracks[0].Next = Blocks;
  while (!S.ReplacedBlocks.empty() && S.ReplacedBlocks.back() >= Blocks)
    S.ReplacedBlocks.pop_back();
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
  const uint8_t Flags = Cmd.Cdb[1];
  const uint8_t Code = Flags & 0x07;
  // FmtData set, CmpList clear (the medium keeps its defect lists), format code 1, 5 or 7.
  if (!(Flags & 0x10) || (Flags & 0x08) || (Code != 1 && Code != 5 && Code != 7))
    return Check(C, sense::kInvalidFieldInCdb);
  FormatRequest R;
  ScsiResult Refusal;
  if (!ParseFormatList(C, Cmd, Code, &R, &Refusal)) return Refusal;
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  if (!I.Erasable && S.Profile != kProfileBdRSrm) return Check(C, sense::kCannotFormatIncompatible);
  // The two older forms belong to the media that had them: CD-RW and DVD-RAM.
  if ((Code == 7 && S.Profile != kProfileCdRw) ||
      (Code == 5 && S.Profile != kProfileDvdRam && S.Profile != kProfileHdDvdRam))
    return Check(C, sense::kInvalidFieldInCdb);

  const auto Options = FormatOptions(S);
  if (R.Defaults) {
    R.Type = 0x00;
    R.Blocks = 0xFFFFFFFF;
    R.Parameter = kBlockSize;
  }
  const FormatOption* Option = FindOption(Options, R.Type);
  if (!Option) {
    return Check(C, S.Profile == kProfileBdRSrm ? sense::kCannotFormatIncompatible
                                                : sense::kInvalidFieldInParameters);
  }
  const bool Mrw = R.Type == 0x24;
  const bool Restart = Mrw && (R.Parameter & 0x01);
  if (R.Blocks == 0xFFFFFFFF || (R.Blocks == 0 && R.Type == 0x26)) R.Blocks = Option->Blocks;
  if (R.Blocks == 0 || R.Blocks > Option->Blocks) return Check(C, sense::kInvalidFieldInParameters);
  // The Mount Rainier layout is fixed; its parameter holds only the restart bit.
  if (Mrw && R.Blocks != Option->Blocks) return Check(C, sense::kInvalidFieldInParameters);
  if (!Mrw && Option->Parameter && R.Parameter != Option->Parameter && R.Type != 0x30 &&
      R.Type != 0x32)
    return Check(C, sense::kInvalidFieldInParameters);

  uint64_t Duration = 0;
  if (C.PendingFlush) FlushPacket(C);
  switch (R.Type) {
    case 0x00:
    case 0x10:
    case 0x15:
      if (S.Profile == kProfileCdRw || S.Profile == kProfileDdcdRw) {
        Duration = FormatFull(C, R.Blocks - R.Blocks % 32, 0);
        S.Tracks[0].FixedPacket = 32;
        S.Tracks[0].TrackMode = 7;
        S.Tracks[0].DataMode = 2;
      } else if (S.Profile == kProfileDvdRwSequential || S.Profile == kProfileDvdRwRestricted) {
        uint32_t Blocks = R.Blocks - R.Blocks % 16;
        if (R.Type == 0x15) {
          // A quick format writes only the lead-in and keeps what was recorded; the disc
          // stays in the intermediate state until a session close records its lead-out.
          Duration = FullDiscTimeMs(C, S.Capacity) / 50 + 1000;
          S.Mrw = false;
          S.Format = FormatState::Stopped;
          S.FormatDone = 0;
          SetSingleTrackLayout(S, Blocks);
        } else {
          Duration = FormatFull(C, Blocks, 0);
        }
        C.Disc->ChangeProfile(kProfileDvdRwRestricted);
        S.Tracks[0].FixedPacket = 16;
        S.Tracks[0].TrackMode = 5;
      } else if (S.Profile == kProfileBdRSrm) {
        S.SpareBlocks = S.Capacity - R.Blocks;
        S.FormattedBlocks = R.Blocks;
        S.Format = FormatState::Formatted;
        Duration = 2000;
      } else {
        // DVD-RAM, BD-RE and HD DVD rewritables: what the user area does not take is spare.
        Duration = FormatFull(C, R.Blocks, S.Capacity - R.Blocks);
      }
      break;
    case 0x01: {  // DVD-RAM spare area expansion: the user area gives up its end
      uint32_t Blocks = R.Blocks - R.Blocks % 16;
      if (Blocks >= S.FormattedBlocks || Blocks < S.Capacity - DvdRamLargestSpare(S.Capacity))
        return Check(C, sense::kInvalidFieldInParameters);
      ResizeUserArea(S, Blocks);
      S.SpareBlocks = S.Capacity - Blocks;
      Duration = 5000;
      break;
    }
    case 0x13: {  // DVD-RW quick grow: the formatted area grows to the size asked
      uint32_t Blocks = R.Blocks - R.Blocks % 16;
      if (Blocks <= S.FormattedBlocks) return Check(C, sense::kInvalidFieldInParameters);
      Duration = FullDiscTimeMs(C, Blocks - S.FormattedBlocks) / 50 + 1000;
      ResizeUserArea(S, Blocks);
      break;
    }
    case 0x24:
    case 0x26: {
      // Background formats: the command ends once the format has started. A stopped format of
      // the same layout resumes where it stopped.
      bool Stopped = S.Format == FormatState::Stopped && S.Mrw == Mrw;
      if (Restart && !Stopped) {
        if (S.Format == FormatState::Background && S.Mrw) return Good();  // already running
        return Check(C, sense::kInvalidFieldInParameters);
      }
      StartBackgroundFormat(C, R.Blocks, Stopped);
      if (!Stopped) {
        S.Mrw = Mrw;
        S.SpareBlocks = Mrw ? MrwSpareBlocks(S) : 0;
        S.Tracks[0].FixedPacket = Mrw ? (S.Profile == kProfileCdRw ? 32 : 16) : 0;
        if (S.Profile == kProfileCdRw) S.Tracks[0].TrackMode = 7;
      }
      break;
    }
    case 0x30:
    case 0x31: {  // BD-RE with the spare area the size leaves, or without one
      uint32_t Blocks = R.Blocks - R.Blocks % 32;
      if (Blocks == 0 || S.Capacity - Blocks > BdReLargestSpare(S.Capacity))
        return Check(C, sense::kInvalidFieldInParameters);
      Duration = FormatFull(C, Blocks, R.Type == 0x30 ? S.Capacity - Blocks : 0);
      break;
    }
    case 0x32:  // BD-R with spares: sequential, or random recording (subtype 2)
      S.SpareBlocks = S.Capacity - R.Blocks;
      S.FormattedBlocks = R.Blocks;
      S.Format = FormatState::Formatted;
      if (R.Subtype == 2) {
        C.Disc->ChangeProfile(kProfileBdRRrm);
        SetSingleTrackLayout(S, R.Blocks);
      }
      Duration = 2000;
      break;
    default:
      return Check(C, sense::kInvalidFieldInParameters);
  }
  C.Write = WriteParameters{};
  C.SaveDisc();
  C.BeginOperation(LongOperation::Format, Duration, R.Immediate);
  return Good();
}

}  // namespace storage
