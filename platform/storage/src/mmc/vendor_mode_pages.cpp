// The vendor mode pages of the older command sets (layouts in vendor_commands.h) and their
// block descriptor. The pages are views of the recorder's write parameters and of the disc:
// what a host selects there lands in the same settings MMC's page 5 keeps.
#include "vendor_commands.h"

namespace storage {
namespace {

constexpr uint32_t kMaxSpeedFactor = 48;

uint8_t SpeedFactor(const RecorderCore& C) {
  uint32_t F = C.SpeedKBps(true) / 176;
  return uint8_t(F < 1 ? 1 : F > kMaxSpeedFactor ? kMaxSpeedFactor : F);
}

uint8_t Method(const WriteParameters& W) { return W.WriteType == 1 ? 1 : 2; }

uint32_t SessionCount(const RecorderCore& C) {
  return C.CurrentProfile() ? uint32_t(C.Disc->State().Sessions.size()) : 0;
}

// Class 2, page 0x22: the session selected (the last one unless the host chose another).
void BuildClass2Session(const RecorderCore& C, uint8_t* P) {
  P[2] = uint8_t(C.Vendor.WriteMode << 6);
  P[3] = C.Write.TestWrite ? 1 : 0;
  P[18] = C.Vendor.TrackToWrite;
  if (!C.CurrentProfile()) return;
  const MediumState& S = C.Disc->State();
  uint32_t Count = uint32_t(S.Sessions.size());
  uint32_t Session = C.Vendor.SessionSelector ? C.Vendor.SessionSelector : Count;
  if (Session > Count) Session = Count;
  P[2] |= uint8_t(Session & 0x3F);
  P[4] = S.Sessions[Session - 1].Closed ? 2 : SessionHasData(S, Session) ? 1 : 0;
  const TrackRecord* Open = OpenTrack(S);
  P[5] = Open ? uint8_t(Open->Number) : 0;
  P[6] = uint8_t(Count);
  P[7] = uint8_t((C.Disc->Info().Erasable ? 0x01 : 0) | (Open && !Open->Blank() ? 0x08 : 0));
  const TrackRecord* First = FirstTrackOf(S, Session);
  Put32(P + 8, First->Start);
  P[12] = uint8_t(First->Number);
  LbaToMsf(LastPossibleLeadOut(S), P + 13, P + 14, P + 15);
  P[16] = S.Disc == DiscStatus::Complete ? 0x90 : 0x00;
  P[17] = uint8_t(S.Tracks.back().Number);
}

// Class 2, page 0x23: the track that takes the next write.
void BuildClass2Track(const RecorderCore& C, uint8_t* P) {
  const WriteParameters& W = C.Write;
  P[4] = NextDataMode(C) == 2 ? 0x20 : 0x10;
  P[5] = Method(W);
  Put32(P + 12, 0xFFFFFFFF);
  Put32(P + 19, W.PacketSize);
  P[23] = W.FixedPacket ? 1 : 0;
  if (!C.CurrentProfile()) return;
  const MediumState& S = C.Disc->State();
  const TrackRecord* T = OpenTrack(S);
  if (!T) return;
  uint32_t Limit = WriteLimit(S, *T);
  P[2] = uint8_t(T->Number);
  P[3] = uint8_t(T->Session);
  P[7] = T->Blank() ? 1 : 2;
  Put32(P + 8, T->Start);
  Put32(P + 12, T->Next);
  Put32(P + 24, Limit > T->Next ? Limit - T->Next : 0);
}

// Bytes a host may change, per page and set, for MODE SENSE's changeable values.
void BuildMask(CommandSet Set, uint8_t Code, uint8_t* P) {
  switch (Code) {
    case 0x21:
      P[2] = 0xFF;
      if (Set == CommandSet::Class1) P[3] = P[4] = 0xFF;
      break;
    case 0x22:
      if (Set == CommandSet::Class4) {
        P[2] = 0xFF;
        P[4] = 0x01;
      } else {
        P[2] = 0xFF;
        P[3] = 0x01;
        P[18] = 0xFF;
      }
      break;
    case 0x23:
      P[4] = P[5] = 0xFF;
      memset(P + 19, 0xFF, 4);
      P[23] = 0x01;
      break;
  }
}

bool ValidSpeed(uint8_t F) { return F >= 1 && F <= kMaxSpeedFactor; }
bool ValidMethod(uint8_t M) { return M == 1 || M == 2; }
bool ValidDataMode(uint8_t M) { return M == 1 || M == 2; }

void SetMethod(WriteParameters& W, uint8_t M) {
  W.WriteType = M == 1 ? 1 : 0;
  if (M == 1) W.FixedPacket = false;
}
void SetDataMode(WriteParameters& W, uint8_t M) { W.DataBlockType = M == 2 ? 10 : 8; }

}  // namespace

uint32_t BuildVendorPage(const RecorderCore& C, uint8_t Code, uint8_t Control, uint8_t* P) {
  const CommandSet Set = C.Model.Commands;
  uint32_t Length = 0;
  if (Code == 0x21 && Set == CommandSet::Class1) Length = 16;
  else if (Code == 0x21 && Set == CommandSet::Class4) Length = 3;
  else if (Code == 0x22 && Set == CommandSet::Class4) Length = 9;
  else if ((Code == 0x22 || Code == 0x23) && Set == CommandSet::Class2) Length = 32;
  if (!Length) return 0;
  memset(P, 0, Length);
  P[0] = Code;
  P[1] = uint8_t(Length - 2);
  if (Control == 1) {
    BuildMask(Set, Code, P);
    return Length;
  }
  // The defaults are those of a drive just switched on: track at once, Mode 1, full speed.
  const WriteParameters Defaults{};
  const WriteParameters& W = Control == 2 ? Defaults : C.Write;
  switch (Code) {
    case 0x21:
      P[2] = Control == 2 ? uint8_t(kMaxSpeedFactor) : SpeedFactor(C);
      if (Set == CommandSet::Class1) {
        P[3] = Method(W);
        P[4] = W.DataBlockType == 10 ? 2 : 1;
      }
      break;
    case 0x22:
      if (Set == CommandSet::Class4) {
        P[2] = Method(W);
        P[4] = W.TestWrite ? 1 : 0;
      } else if (Control == 2) {
        P[2] = 0;  // the session part describes no disc
      } else {
        BuildClass2Session(C, P);
      }
      break;
    case 0x23:
      if (Control == 2) {
        P[4] = 0x10;
        P[5] = 1;
        Put32(P + 12, 0xFFFFFFFF);
      } else {
        BuildClass2Track(C, P);
      }
      break;
  }
  return Length;
}

bool ApplyVendorPage(RecorderCore& C, const uint8_t* P) {
  const CommandSet Set = C.Model.Commands;
  WriteParameters W = C.Write;
  switch (P[0] & 0x3F) {
    case 0x21:
      if (!ValidSpeed(P[2])) return false;
      if (Set == CommandSet::Class1) {
        if (!ValidMethod(P[3]) || !ValidDataMode(P[4])) return false;
        SetMethod(W, P[3]);
        SetDataMode(W, P[4]);
      }
      C.WriteSpeed = P[2] * 176u;
      break;
    case 0x22:
      if (Set == CommandSet::Class4) {
        if (!ValidMethod(P[2]) || (P[4] & 0xFE)) return false;
        SetMethod(W, P[2]);
        W.TestWrite = P[4] & 1;
        break;
      }
      {
        // The session part is information: the host sends back what it read.
        uint8_t Session = P[2] & 0x3F;
        uint8_t Track = P[18];
        MediumState* S = C.CurrentProfile() ? &C.Disc->State() : nullptr;
        const TrackRecord* Open = S ? OpenTrack(*S) : nullptr;
        if (P[3] & 0xFE) return false;
        if (Session > SessionCount(C)) return false;
        if (Track && !(Open && Open->Number == Track)) return false;
        W.TestWrite = P[3] & 1;
        C.Vendor.SessionSelector = Session;
        C.Vendor.WriteMode = P[2] >> 6;
        C.Vendor.TrackToWrite = Track;
      }
      break;
    case 0x23: {
      const uint32_t Packet = Get32(P + 19);
      const bool Fixed = P[23] & 1;
      if ((P[4] != 0x10 && P[4] != 0x20) || !ValidMethod(P[5]) || (P[23] & 0xFE)) return false;
      if (Fixed ? (P[5] != 2 || Packet == 0 || Packet > 0x10000) : Packet != 0) return false;
      SetMethod(W, P[5]);
      SetDataMode(W, P[4] == 0x20 ? 2 : 1);
      W.FixedPacket = Fixed;
      W.PacketSize = Packet;
      break;
    }
    default:
      return false;
  }
  C.Write = W;
  return true;
}

void BuildBlockDescriptor(const RecorderCore& C, uint8_t* D) {
  memset(D, 0, 8);
  D[0] = NextDataMode(C);
  uint32_t Blocks = 0;
  if (C.CurrentProfile()) {
    const MediumState& S = C.Disc->State();
    Blocks = EffectiveKind(S) == RecordingKind::Sequential ? RecordedEnd(S)
             : S.Format == FormatState::Unformatted        ? 0
                                                           : S.FormattedBlocks;
  }
  Put24(D + 1, Blocks > 0xFFFFFF ? 0xFFFFFF : Blocks);
  Put24(D + 5, kBlockSize);
}

bool ApplyBlockDescriptor(RecorderCore& C, const uint8_t* D, uint8_t Reported) {
  // Density 0 keeps the data mode, and so does the density the drive reported: a page sent
  // with it may have chosen the mode. The number of blocks is the disc's and is not set here.
  if (D[0] > 2 || Get24(D + 5) != kBlockSize) return false;
  if (D[0] && D[0] != Reported) SetDataMode(C.Write, D[0]);
  return true;
}

}  // namespace storage
