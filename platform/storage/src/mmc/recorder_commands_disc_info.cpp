// What the recorder tells about the disc: READ DISC INFORMATION, READ TRACK INFORMATION,
// READ TOC/PMA/ATIP (formats 0, 1, 2 and 4) and READ DISC STRUCTURE.
#include "recorder_core.h"

namespace storage {
namespace {

bool IsCd(const ProfileInfo& I) {
  return I.Family == MediumFamily::Cd || I.Family == MediumFamily::Ddcd;
}

void PutMsfField(uint8_t* P, int64_t Lba) {
  P[0] = 0;
  LbaToMsf(Lba, P + 1, P + 2, P + 3);
}

uint8_t SessionState(const MediumState& S) {
  if (S.Sessions.back().Closed) return 3;
  for (const TrackRecord& T : S.Tracks)
    if (T.Session == S.Sessions.back().Number && (!T.Blank() || T.State != TrackState::Invisible))
      return 1;
  return 0;
}

const TrackRecord* FindTrack(const MediumState& S, uint8_t Type, uint32_t Value) {
  switch (Type) {
    case 0:  // the track that holds this LBA
      for (const TrackRecord& T : S.Tracks) {
        uint32_t End = T.State == TrackState::Invisible ? LastPossibleLeadOut(S) : T.Start + T.Size;
        if (Value >= T.Start && Value < End) return &T;
      }
      return nullptr;
    case 1:
      if (Value == 0xFF) {
        for (const TrackRecord& T : S.Tracks)
          if (T.State == TrackState::Invisible) return &T;
        return nullptr;
      }
      if (Value >= 1 && Value <= S.Tracks.size()) return &S.Tracks[Value - 1];
      return nullptr;
    case 2:  // first track of the session
      for (const TrackRecord& T : S.Tracks)
        if (T.Session == Value) return &T;
      return nullptr;
  }
  return nullptr;
}

// Tracks that READ TOC reports: those that hold data. The older command sets read only the
// table of contents of closed sessions, not the program memory of an open one.
std::vector<const TrackRecord*> TocTracks(const RecorderCore& C, const MediumState& S) {
  std::vector<const TrackRecord*> Out;
  for (const TrackRecord& T : S.Tracks) {
    if (!IsMmc(C) && !S.Sessions[T.Session - 1].Closed) continue;
    if (T.State == TrackState::Complete || !T.Blank()) Out.push_back(&T);
  }
  return Out;
}

uint32_t TrackEnd(const TrackRecord& T) {
  return T.State == TrackState::Complete ? T.Start + T.Size : T.Next;
}

void PutAddress(uint8_t* P, uint32_t Lba, bool Msf) {
  if (Msf) PutMsfField(P, Lba);
  else Put32(P, Lba);
}

}  // namespace

ScsiResult CmdReadDiscInformation(RecorderCore& C, const ScsiCommand& Cmd) {
  if (Cmd.Cdb[1] & 0x07) return Check(C, sense::kInvalidFieldInCdb);  // standard data only
  uint32_t Allocation = Get16(Cmd.Cdb + 7);
  const MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  uint8_t D[34] = {};
  Put16(D, 32);
  D[2] = uint8_t((I.Erasable ? 0x10 : 0) | SessionState(S) << 2 | uint8_t(S.Disc));
  D[3] = 1;
  uint32_t Sessions = S.Sessions.size();
  const SessionRecord& Last = S.Sessions.back();
  const TrackRecord* First = FindTrack(S, 2, Last.Number);
  uint32_t FirstInLast = First ? First->Number : 1;
  uint32_t LastInLast = S.Tracks.back().Number;
  D[4] = uint8_t(Sessions);
  D[9] = uint8_t(Sessions >> 8);
  D[5] = uint8_t(FirstInLast);
  D[10] = uint8_t(FirstInLast >> 8);
  D[6] = uint8_t(LastInLast);
  D[11] = uint8_t(LastInLast >> 8);
  D[7] = uint8_t(0x20 | BackgroundFormatStatus(S));  // unrestricted use
  bool Xa = false;
  for (const TrackRecord& T : S.Tracks) Xa |= !T.Blank() && T.DataMode == 2;
  D[8] = IsCd(I) ? (Xa ? 0x20 : 0x00) : 0x00;
  if (S.Disc == DiscStatus::Complete) {
    memset(D + 16, 0xFF, 8);
  } else if (IsCd(I)) {
    const TrackRecord* Open = FindTrack(S, 1, 0xFF);
    if (S.Disc == DiscStatus::Empty || !Open) {
      D[17] = 97;  // lead-in of the disc as its ATIP gives it
      D[18] = 26;
      D[19] = 66;
    } else {
      PutMsfField(D + 16, int64_t(Open->Start) - 150 - 4500);
    }
    PutMsfField(D + 20, LastPossibleLeadOut(S));
  } else {
    const TrackRecord* Open = FindTrack(S, 1, 0xFF);
    Put32(D + 16, Open ? Open->Start : 0);
    Put32(D + 20, LastPossibleLeadOut(S));
  }
  return DataIn(Cmd, D, sizeof D, Allocation);
}

ScsiResult CmdReadTrackInformation(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t Type = Cmd.Cdb[1] & 0x03;
  uint32_t Value = Get32(Cmd.Cdb + 2);
  uint32_t Allocation = Get16(Cmd.Cdb + 7);
  const MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (Type == 3) return Check(C, sense::kInvalidFieldInCdb);
  const TrackRecord* T = FindTrack(S, Type, Value);
  if (!T) return Check(C, sense::kInvalidFieldInCdb);
  bool SessionOpen = !S.Sessions[T->Session - 1].Closed;
  bool Invisible = T->State == TrackState::Invisible;
  bool Writable = SessionOpen && T->State != TrackState::Complete &&
                  (Invisible || T->Next < T->Start + T->Size) &&
                  EffectiveKind(S) == RecordingKind::Sequential;
  uint32_t Limit = LastPossibleLeadOut(S);
  uint32_t Size = Invisible ? Limit - T->Start : T->Size;
  uint32_t Free = Writable ? (Invisible ? Limit - T->Next : T->Start + T->Size - T->Next) : 0;
  bool Recorded = TrackEnd(*T) > T->Start;
  bool Packet = T->FixedPacket || (Invisible && T->Blank() ? C.Write.WriteType == 0
                                                           : T->TrackMode & 0x01);
  uint8_t D[48] = {};
  Put16(D, 46);
  D[2] = uint8_t(T->Number);
  D[32] = uint8_t(T->Number >> 8);
  D[3] = uint8_t(T->Session);
  D[33] = uint8_t(T->Session >> 8);
  D[5] = uint8_t((Invisible && T->Blank() ? C.Write.TrackMode : T->TrackMode) & 0x0F);
  bool Blank = T->Blank() && T->State != TrackState::Complete;
  D[6] = uint8_t((T->State == TrackState::Reserved ? 0x80 : 0) | (Blank ? 0x40 : 0) |
                 (Packet ? 0x20 : 0) | (T->FixedPacket ? 0x10 : 0) |
                 (Blank ? 0x0F : (T->DataMode & 0x0F)));
  D[7] = uint8_t((Recorded ? 0x02 : 0) | (Writable ? 0x01 : 0));
  Put32(D + 8, T->Start);
  Put32(D + 12, Writable ? T->Next : 0);
  Put32(D + 16, Free);
  Put32(D + 20, T->FixedPacket ? T->FixedPacket : (IsCd(I) ? 0 : I.EccBlocks));
  Put32(D + 24, Size);
  Put32(D + 28, Recorded ? TrackEnd(*T) - 1 : 0);
  return DataIn(Cmd, D, sizeof D, Allocation);
}

ScsiResult CmdReadTocPmaAtip(RecorderCore& C, const ScsiCommand& Cmd) {
  bool Msf = Cmd.Cdb[1] & 0x02;
  uint8_t Format = Cmd.Cdb[2] & 0x0F;
  uint8_t Start = Cmd.Cdb[6];
  uint32_t Allocation = Get16(Cmd.Cdb + 7);
  if (Format == 0 && (Cmd.Cdb[9] >> 6)) Format = Cmd.Cdb[9] >> 6;  // old-style format field
  const MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  std::vector<uint8_t> D(4);
  auto Tracks = TocTracks(C, S);
  switch (Format) {
    case 0: {
      if (Tracks.empty()) return Check(C, SenseFor(C, SenseCase::NoToc, sense::kInvalidFieldInCdb));
      uint32_t LastNumber = Tracks.back()->Number;
      if (Start > LastNumber && Start != 0xAA) return Check(C, sense::kInvalidFieldInCdb);
      D[2] = uint8_t(Tracks.front()->Number);
      D[3] = uint8_t(LastNumber);
      for (const TrackRecord* T : Tracks) {
        if (Start == 0xAA || T->Number < Start) continue;
        uint8_t E[8] = {0, uint8_t(0x10 | (T->TrackMode & 0x0F)), uint8_t(T->Number), 0};
        PutAddress(E + 4, T->Start, Msf);
        D.insert(D.end(), E, E + 8);
      }
      uint8_t L[8] = {0, uint8_t(0x10 | (Tracks.back()->TrackMode & 0x0F)), 0xAA, 0};
      PutAddress(L + 4, TrackEnd(*Tracks.back()), Msf);
      D.insert(D.end(), L, L + 8);
      break;
    }
    case 1: {  // the first track of the last complete session
      const SessionRecord* LastClosed = nullptr;
      for (const SessionRecord& Sn : S.Sessions)
        if (Sn.Closed) LastClosed = &Sn;
      if (!LastClosed && Tracks.empty())
        return Check(C, SenseFor(C, SenseCase::NoToc, sense::kInvalidFieldInCdb));
      uint32_t Number = LastClosed ? LastClosed->Number : 1;
      const TrackRecord* T = FindTrack(S, 2, Number);
      D[2] = 1;
      D[3] = uint8_t(Number);
      uint8_t E[8] = {0, uint8_t(0x10 | (T->TrackMode & 0x0F)), uint8_t(T->Number), 0};
      PutAddress(E + 4, T->Start, Msf);
      D.insert(D.end(), E, E + 8);
      break;
    }
    case 2: {  // full TOC of the closed sessions, CD only
      if (!IsCd(I)) return Check(C, sense::kInvalidFieldInCdb);
      uint32_t Closed = 0;
      for (const SessionRecord& Sn : S.Sessions) Closed += Sn.Closed;
      if (!Closed) return Check(C, sense::kInvalidFieldInCdb);
      D[2] = 1;
      D[3] = uint8_t(Closed);
      for (const SessionRecord& Sn : S.Sessions) {
        if (!Sn.Closed) continue;
        std::vector<const TrackRecord*> In;
        for (const TrackRecord& T : S.Tracks)
          if (T.Session == Sn.Number) In.push_back(&T);
        auto Entry = [&](uint8_t Adr, uint8_t Point, int64_t MsfLba, bool UseMsf, uint8_t P0,
                         uint8_t P1, uint8_t P2) {
          uint8_t E[11] = {uint8_t(Sn.Number), uint8_t(Adr << 4 | 0x04), 0, Point};
          if (UseMsf) LbaToMsf(MsfLba, E + 4, E + 5, E + 6);
          E[8] = P0;
          E[9] = P1;
          E[10] = P2;
          D.insert(D.end(), E, E + 11);
        };
        uint8_t M, Sec, F;
        bool Xa = false;
        for (const TrackRecord* T : In) Xa |= T->DataMode == 2;
        Entry(1, 0xA0, 0, false, uint8_t(In.front()->Number), Xa ? 0x20 : 0x00, 0);
        Entry(1, 0xA1, 0, false, uint8_t(In.back()->Number), 0, 0);
        LbaToMsf(TrackEnd(*In.back()), &M, &Sec, &F);
        Entry(1, 0xA2, 0, false, M, Sec, F);
        for (const TrackRecord* T : In) {
          LbaToMsf(T->Start, &M, &Sec, &F);
          Entry(1, uint8_t(T->Number), 0, false, M, Sec, F);
        }
        const TrackRecord* Next = FindTrack(S, 2, Sn.Number + 1);
        if (Next && S.Disc != DiscStatus::Complete) {
          LbaToMsf(LastPossibleLeadOut(S), &M, &Sec, &F);
          Entry(5, 0xB0, Next->Start, true, M, Sec, F);
        }
      }
      break;
    }
    case 4: {  // ATIP of recordable CDs
      if (I.Family != MediumFamily::Cd || I.Kind == RecordingKind::ReadOnly)
        return Check(C, sense::kInvalidFieldInCdb);
      D.resize(28);
      D[4] = 0x40 | 0x01;                                      // writing power, reference speed
      D[5] = 0x40;                                             // unrestricted use
      D[6] = uint8_t(0x80 | (I.Erasable ? 0x40 : 0));          // disc type, subtype 0
      D[8] = 97;
      D[9] = 26;
      D[10] = 66;
      LbaToMsf(LastPossibleLeadOut(S), &D[12], &D[13], &D[14]);
      break;
    }
    default:
      return Check(C, sense::kInvalidFieldInCdb);
  }
  Put16(D.data(), uint32_t(D.size() - 2));
  return DataIn(Cmd, D.data(), uint32_t(D.size()), Allocation);
}

ScsiResult CmdReadDiscStructure(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t MediaType = Cmd.Cdb[1] & 0x0F;
  uint8_t Layer = Cmd.Cdb[6];
  uint8_t Format = Cmd.Cdb[7];
  uint32_t Allocation = Get16(Cmd.Cdb + 8);
  const MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  bool Dvd = I.Family == MediumFamily::Dvd || I.Family == MediumFamily::HdDvd;
  bool Bd = I.Family == MediumFamily::Bd;
  if (MediaType > 1) return Check(C, sense::kInvalidFieldInCdb);
  if ((MediaType == 0 && !Dvd) || (MediaType == 1 && !Bd))
    return Check(C, sense::kCannotReadIncompatible);
  bool DualLayer = S.Profile == kProfileDvdRDl || S.Profile == kProfileDvdRDlJump ||
                   S.Profile == kProfileDvdPlusRDl;
  if (Format < 0xC0 && Layer > (DualLayer ? 1 : 0)) return Check(C, sense::kInvalidFieldInCdb);
  std::vector<uint8_t> D(4);
  const bool Ram = S.Profile == kProfileDvdRam;
  if (Format == 0xFF) {
    // Structure, readable with READ DISC STRUCTURE, and its length.
    std::vector<std::pair<uint8_t, uint16_t>> List;
    if (Bd) List = {{0x00, 4096}, {0x0A, 12}, {0xFF, 0}};
    else if (Ram) List = {{0x00, 2048}, {0x01, 4}, {0x0A, 12}, {0xFF, 0}};
    else List = {{0x00, 2048}, {0x01, 4}, {0xFF, 0}};
    for (auto& E : List) {
      uint8_t R[4] = {E.first, 0x40, 0, 0};
      Put16(R + 2, E.second);
      D.insert(D.end(), R, R + 4);
    }
  } else if (!Bd && Format == 0x00) {
    D.resize(4 + 2048);
    uint8_t* P = D.data() + 4;
    P[0] = uint8_t(I.BookType << 4 | 0x01);
    P[1] = 0x0F;  // 120 mm, no maximum rate given
    P[2] = uint8_t((DualLayer ? 0x20 : 0) |
                   (I.Kind == RecordingKind::ReadOnly ? 0x01 : (I.Erasable ? 0x04 : 0x02)));
    P[3] = 0x10;
    Put32(P + 4, 0x030000);
    Put32(P + 8, 0x030000 + S.Capacity - 1);
    Put32(P + 12, DualLayer ? 0x030000 + S.Capacity / 2 - 1 : 0);
  } else if (!Bd && Format == 0x01) {
    D.resize(8);  // no copy protection, all regions
  } else if (Bd && Format == 0x00) {
    D.resize(4 + 4096);
    uint8_t* P = D.data() + 4;
    P[0] = 'D';
    P[1] = 'I';
    P[2] = 0x01;  // disc information format
    P[3] = 0x01;  // units in block
    P[8] = 'B';
    P[9] = 'D';
    P[10] = I.Erasable ? 'W' : (I.Kind == RecordingKind::ReadOnly ? 'O' : 'R');
  } else if (Bd && Format == 0x0A) {  // spare area: free and allocated spare blocks
    D.resize(16);
    Put32(D.data() + 8, FreeSpareBlocks(S));
    Put32(D.data() + 12, S.SpareBlocks);
  } else if (Ram && Format == 0x0A) {
    // Unused primary spares, unused supplementary spares, allocated supplementary spares. The
    // primary area is used up first.
    D.resize(16);
    uint32_t Primary = std::min(S.SpareBlocks, DvdRamPrimarySpare(S.Capacity));
    uint32_t Supplementary = S.SpareBlocks - Primary;
    uint32_t Used = uint32_t(S.ReplacedBlocks.size());
    uint32_t UsedPrimary = std::min(Used, Primary);
    Put32(D.data() + 4, Primary - UsedPrimary);
    Put32(D.data() + 8, Supplementary - (Used - UsedPrimary));
    Put32(D.data() + 12, Supplementary);
  } else {
    return Check(C, sense::kInvalidFieldInCdb);
  }
  Put16(D.data(), uint32_t(D.size() - 2));
  return DataIn(Cmd, D.data(), uint32_t(D.size()), Allocation);
}

}  // namespace storage
