// Track and session commands of sequential recording: RESERVE TRACK, CLOSE TRACK/SESSION and
// SEND OPC INFORMATION.
#include "recorder_core.h"

namespace storage {
namespace {

// Recording a lead-out after a background format stops, or after a DVD-RW's intermediate state.
constexpr uint64_t kLeadOutMs = 20000;

// Sessions on these media stay open for appending unless the host asks for finalisation.
bool PlusFamily(uint16_t Profile) {
  return Profile == kProfileDvdPlusR || Profile == kProfileDvdPlusRDl ||
         Profile == kProfileBdRSrm || Profile == kProfileHdDvdR;
}

}  // namespace

ScsiResult CmdReserveTrack(RecorderCore& C, const ScsiCommand& Cmd) {
  if (Cmd.Cdb[1] & 0x01) return Check(C, sense::kInvalidFieldInCdb);  // by size only
  uint32_t Size = Get32(Cmd.Cdb + 5);
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (EffectiveKind(S) != RecordingKind::Sequential) return Check(C, sense::kIncompatibleMedium);
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  TrackRecord* T = InvisibleTrack(S);
  if (!T || !T->Blank() || S.Disc == DiscStatus::Complete)
    return Check(C, sense::kCommandSequenceError);
  if (Size == 0) return Check(C, sense::kInvalidFieldInCdb);
  uint64_t Rounded = (uint64_t(Size) + I.EccBlocks - 1) / I.EccBlocks * I.EccBlocks;
  if (T->Start + Rounded > LastPossibleLeadOut(S)) return Check(C, sense::kNoMoreReservations);
  T->State = TrackState::Reserved;
  T->Size = uint32_t(Rounded);
  T->TrackMode = C.Write.TrackMode;
  T->DataMode = C.Write.DataBlockType == 8 ? 1 : 2;
  T->FixedPacket = C.Write.FixedPacket ? C.Write.PacketSize : 0;
  uint64_t Next = T->Start + Rounded + TrackGap(I);
  if (Next < LastPossibleLeadOut(S)) {
    TrackRecord N;
    N.Number = T->Number + 1;
    N.Session = T->Session;
    N.Start = N.Next = uint32_t(Next);
    S.Tracks.push_back(N);
  }
  S.Disc = DiscStatus::Incomplete;
  C.SaveDisc();
  return Good();
}

ScsiResult CmdCloseTrackSession(RecorderCore& C, const ScsiCommand& Cmd) {
  bool Immediate = Cmd.Cdb[1] & 0x01;
  uint8_t Function = Cmd.Cdb[2] & 0x07;
  uint32_t Number = Get16(Cmd.Cdb + 4);
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  RecordingKind Kind = EffectiveKind(S);
  if (Kind == RecordingKind::ReadOnly) return Check(C, sense::kIncompatibleMedium);
  uint64_t Duration = 0;
  if (Kind != RecordingKind::Sequential) {
    // A background format stops here (quick stop, or with a compatible lead-out).
    if (Function != 0 && Function != 1 && Function != 2) return Check(C, sense::kInvalidFieldInCdb);
    if (S.Format == FormatState::Unformatted) return Check(C, sense::kCommandSequenceError);
    if (S.Format == FormatState::Background) {
      S.Format = FormatState::Stopped;
      Duration = Function == 2 ? kLeadOutMs : 1000;
    } else if (S.Format == FormatState::Stopped && S.Profile == kProfileDvdRwRestricted && Function == 2) {
      // A quick-formatted DVD-RW leaves its intermediate state: the lead-out is recorded.
      S.Format = FormatState::Formatted;
      S.FormatDone = S.FormattedBlocks;
      Duration = kLeadOutMs;
    }
  } else {
    switch (Function) {
      case 1: {
        if (Number == 0 || Number > S.Tracks.size()) return Check(C, sense::kInvalidFieldInCdb);
        TrackRecord& T = S.Tracks[Number - 1];
        if (T.State == TrackState::Complete || (T.State == TrackState::Invisible && T.Blank()))
          return Check(C, sense::kCommandSequenceError);
        CloseTrack(C, T);
        Duration = FullDiscTimeMs(C, 300);
        break;
      }
      case 2:
      case 5:
      case 6: {
        if (S.Disc == DiscStatus::Complete || !SessionHasData(S, S.Sessions.back().Number))
          return Check(C, sense::kCommandSequenceError);
        bool Finalise = Function != 2 || (!PlusFamily(S.Profile) && C.Write.MultiSession != 3);
        uint32_t Session = S.Sessions.back().Number;
        CloseSession(C, Finalise);
        Duration = FullDiscTimeMs(C, SessionGap(I, Session));
        break;
      }
      default:
        return Check(C, sense::kInvalidFieldInCdb);
    }
  }
  C.SaveDisc();
  C.BeginOperation(LongOperation::Close, Duration, Immediate);
  return Good();
}

ScsiResult CmdSendOpc(RecorderCore& C, const ScsiCommand& Cmd) {
  uint32_t Length = Get16(Cmd.Cdb + 7);
  if (Length && (Cmd.Direction != DataDirection::Out || Length > Cmd.DataLength))
    return Check(C, sense::kParameterLengthError);
  if (C.State().WriteProtected) return Check(C, sense::kWriteProtected);
  return Good();
}

}  // namespace storage
