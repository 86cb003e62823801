// The fourth older command set: track definition (0xB3), session lists (0xC2), the link
// position query (0xE6), fixation (0xF0) and the first track's pregap, which the host may write
// itself. Layouts in vendor_commands.h.
#include <algorithm>

#include "vendor_commands.h"

namespace storage {
namespace {

constexpr int32_t kPregapStart = -150;
constexpr uint32_t kLinkBlocks = 7;   // run-out, link and run-in between two packets
constexpr uint32_t kRunIn = 5;        // from a link block to the data that follows it

SenseCode OutOfSequence(const RecorderCore& C) {
  return SenseFor(C, SenseCase::OutOfSequence, sense::kCommandSequenceError);
}

bool BlankFirstTrack(const MediumState& S, const TrackRecord* T) {
  return S.Disc == DiscStatus::Empty && T && T->Number == 1 && T->Blank();
}

// Block address of BCD minutes, seconds and frames (minutes 90 and up: the lead-in); false
// when a field is no BCD number of its range.
bool BcdMsfToBlock(const uint8_t* P, int64_t* Block) {
  for (int I = 0; I < 3; ++I)
    if ((P[I] >> 4) > 9 || (P[I] & 0x0F) > 9) return false;
  auto Bin = [](uint8_t V) { return (V >> 4) * 10 + (V & 0x0F); };
  int64_t M = Bin(P[0]), S = Bin(P[1]), F = Bin(P[2]);
  if (S >= 60 || F >= 75) return false;
  int64_t Frames = (M * 60 + S) * 75 + F;
  if (M >= 90) Frames -= 100 * 60 * 75;
  *Block = Frames - 150;
  return true;
}

// The session layout of a disc-at-once list: lead-in, the session's track and lead-out. The
// track must cover the open session from its first track on, no further than it is recorded.
bool LayoutFits(const MediumState& S, const uint8_t* P) {
  if (P[0] > S.Sessions.size() || P[1] != 3) return false;
  const uint8_t* Entry = P + 2;
  int64_t Start[3], End[3];
  for (int I = 0; I < 3; ++I, Entry += 7) {
    if (!BcdMsfToBlock(Entry + 1, &Start[I]) || !BcdMsfToBlock(Entry + 4, &End[I])) return false;
    if (End[I] < Start[I]) return false;
  }
  const uint8_t TrackPoint = P[2 + 7];
  if (P[2] != 0x00 || TrackPoint == 0 || TrackPoint > 99 || P[2 + 14] != 0xAA) return false;
  const TrackRecord* First = FirstTrackOf(S, S.Sessions.back().Number);
  return First && Start[1] == First->Start && End[1] <= RecordedEnd(S);
}

}  // namespace

// Bytes 2-5 start, 6-9 length of the track the host writes next.
ScsiResult CmdDefineTrack(RecorderCore& C, const ScsiCommand& Cmd) {
  const int64_t First = int32_t(Get32(Cmd.Cdb + 2));
  const uint32_t Length = Get32(Cmd.Cdb + 6);
  MediumState& S = C.State();
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  if (Length == 0 || Length > kMaxCapacity) return Check(C, sense::kInvalidFieldInCdb);
  const TrackRecord* T = OpenTrack(S);
  if (!T) return Check(C, OutOfSequence(C));
  if (First == kPregapStart) {
    // The pregap of the first track, on a disc that holds nothing yet.
    if (!BlankFirstTrack(S, T) || Length != uint32_t(-kPregapStart))
      return Check(C, OutOfSequence(C));
  } else if (First != T->Start) {
    return Check(C, OutOfSequence(C));
  }
  C.Vendor.TrackLimitSet = true;
  C.Vendor.TrackStart = First;
  C.Vendor.TrackLimit = First + Length;
  return Good();
}

// Bytes 7-8 the length of the list: 4 for the session parameters, 23 for the session layout.
ScsiResult CmdSessionList(RecorderCore& C, const ScsiCommand& Cmd) {
  const uint32_t Length = Get16(Cmd.Cdb + 7);
  if (Length != 4 && Length != 23) return Check(C, sense::kParameterLengthError);
  if (Cmd.Direction != DataDirection::Out || Cmd.DataLength < Length)
    return Check(C, sense::kInvalidFieldInCdb);
  const uint8_t* P = Cmd.Data;
  MediumState& S = C.State();
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  if (!OpenTrack(S)) return Check(C, OutOfSequence(C));
  if (Length == 4) {
    if (P[0] != 1 || P[1] != 0x71 || P[2] > 1 || P[3] > 99)
      return Check(C, sense::kInvalidFieldInParameters);
    C.Vendor.SessionListSet = true;
    C.Vendor.SessionFlag = P[2];
    C.Vendor.SessionValue = P[3];
    return Good();
  }
  if (!LayoutFits(S, P)) return Check(C, sense::kInvalidFieldInParameters);
  return Good();
}

// Bytes 2-5 from, 6-9 to: where the next link block goes, when that lies in the range.
ScsiResult CmdLinkPosition(RecorderCore& C, const ScsiCommand& Cmd) {
  const int64_t From = int32_t(Get32(Cmd.Cdb + 2));
  const int64_t To = int32_t(Get32(Cmd.Cdb + 6));
  if (From > To) return Check(C, sense::kInvalidFieldInCdb);
  const MediumState& S = C.State();
  const TrackRecord* T = OpenTrack(S);
  uint32_t Answer = 0;
  if (T) {
    int64_t Next = BlankFirstTrack(S, T) ? C.Vendor.PregapNext : int64_t(T->Next);
    int64_t Link = Next - kRunIn;
    if (Link >= From && Link <= To) Answer = uint32_t(Link);
  }
  uint8_t D[4];
  Put32(D, Answer);
  return DataIn(Cmd, D, sizeof D, sizeof D);
}

// Byte 5 = 1 finalises, 0 closes the session and leaves the disc open.
ScsiResult CmdFixateClass4(RecorderCore& C, const ScsiCommand& Cmd) {
  return VendorFixate(C, Cmd.Cdb[5] == 1);
}

bool PregapWrite(RecorderCore& C, const ScsiCommand& Cmd, ScsiResult* R) {
  const int64_t Lba = int32_t(Get32(Cmd.Cdb + 2));
  const uint32_t Count = Get16(Cmd.Cdb + 7);
  if (Lba >= 0 || Lba < kPregapStart) return false;
  MediumState& S = C.State();
  if (Cmd.Direction != DataDirection::Out || uint64_t(Count) * kBlockSize > Cmd.DataLength) {
    *R = Check(C, sense::kInvalidFieldInCdb);
  } else if (S.WriteProtected) {
    *R = Check(C, sense::kWriteProtected);
  } else if (!BlankFirstTrack(S, OpenTrack(S)) || Lba != C.Vendor.PregapNext) {
    *R = Check(C, SenseFor(C, SenseCase::NotWritable, sense::kInvalidAddressForWrite), true,
               uint32_t(Lba));
  } else if (Lba + Count > 0) {
    *R = Check(C, SenseFor(C, SenseCase::TrackFull, sense::kInvalidAddressForWrite), true,
               uint32_t(Lba));
  } else {
    // The pregap is no part of the image; what its first block declares is kept.
    const uint8_t* B = Cmd.Data;
    if (Lba == -145 && memcmp(B, "TDI\x01P\x01", 6) == 0) {
      uint32_t Packet = Get24(B + 6);
      C.Vendor.TdiPacket = (B[9] & 0x10) && Packet && Packet <= 0x10000 ? Packet : 0;
    }
    C.Vendor.PregapNext += int32_t(Count);
    C.Vendor.PregapPending = true;
    C.CachedBlocks += Count;
    C.AccountTransfer(uint32_t(Lba), Count, true);
    *R = Good(Count * kBlockSize);
  }
  return true;
}

void FlushPregap(RecorderCore& C) {
  VendorState& V = C.Vendor;
  if (!V.PregapPending || !C.Disc) return;
  V.PregapPending = false;
  V.PregapNext = std::min<int32_t>(V.PregapNext + int32_t(kLinkBlocks), 0);
  MediumState& S = C.State();
  if (V.PregapNext != 0 || !V.TdiPacket || S.Profile != kProfileCdRw || S.Disc != DiscStatus::Empty)
    return;
  // A complete pregap that declares fixed packets formats a CD-RW for them, as FORMAT UNIT
  // does on an MMC drive: one track over the disc, its packets with their link blocks.
  const uint32_t Packet = V.TdiPacket;
  C.Disc->DiscardImage();
  S.Format = FormatState::Formatted;
  SetSingleTrackLayout(S, S.Capacity / (Packet + kLinkBlocks) * Packet);
  S.Tracks[0].FixedPacket = Packet;
  S.Tracks[0].TrackMode = 7;
  S.Tracks[0].DataMode = 2;
  C.SaveDisc();
}

}  // namespace storage
