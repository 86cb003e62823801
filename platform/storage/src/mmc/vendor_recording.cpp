// What the older command sets share when they record: their write path, writing out the
// buffer, closing the open track, recovery and fixation. Each ends in the MMC recorder's own
// track and session steps, so the disc they leave is the one an MMC drive leaves.
#include "vendor_commands.h"

namespace storage {
namespace {

// Refuses recording commands on a disc that takes none: protected, pressed or formatted for
// random writing, or finalised. True when the disc can be recorded.
bool Recordable(RecorderCore& C, ScsiResult* Refusal) {
  const MediumState& S = C.State();
  if (S.WriteProtected) {
    *Refusal = Check(C, sense::kWriteProtected);
  } else if (EffectiveKind(S) != RecordingKind::Sequential || S.Disc == DiscStatus::Complete) {
    *Refusal = Check(C, SenseFor(C, SenseCase::OutOfSequence, sense::kCommandSequenceError));
  } else {
    return true;
  }
  return false;
}

// Writes out the buffer, taking on the clock the time the drive needs for what it held.
ScsiResult FlushCommand(RecorderCore& C) {
  uint32_t Cached = C.CachedBlocks;
  VendorFlush(C);
  C.SaveDisc();
  C.BeginOperation(LongOperation::Flush, CacheFlushTimeMs(C, Cached), false);
  return Good();
}

}  // namespace

TrackRecord* OpenTrack(MediumState& S) {
  if (S.Disc == DiscStatus::Complete || EffectiveKind(S) != RecordingKind::Sequential)
    return nullptr;
  uint32_t Open = S.Sessions.back().Number;
  for (TrackRecord& T : S.Tracks) {
    if (T.Session != Open || T.State == TrackState::Complete) continue;
    if (T.State == TrackState::Invisible || T.Next < T.Start + T.Size) return &T;
  }
  return nullptr;
}

void VendorFlush(RecorderCore& C) {
  if (C.Model.Commands == CommandSet::Class4) FlushPregap(C);
  FlushPacket(C);
  C.CachedBlocks = 0;
}

ScsiResult VendorFixate(RecorderCore& C, bool Finalise) {
  ScsiResult Refusal;
  if (!Recordable(C, &Refusal)) return Refusal;
  MediumState& S = C.State();
  if (!SessionHasData(S, S.Sessions.back().Number))
    return Check(C, SenseFor(C, SenseCase::OutOfSequence, sense::kCommandSequenceError));
  VendorFlush(C);
  uint32_t Session = S.Sessions.back().Number;
  CloseSession(C, Finalise);
  C.Vendor.TrackLimitSet = false;
  C.Vendor.SessionListSet = false;
  C.BeginOperation(LongOperation::Close, FullDiscTimeMs(C, SessionGap(C.Disc->Info(), Session)),
                   false);
  return Good();
}

ScsiResult CmdVendorWrite(RecorderCore& C, const ScsiCommand& Cmd) {
  const uint32_t Lba = Get32(Cmd.Cdb + 2);
  const uint32_t Count = Get16(Cmd.Cdb + 7);
  // A write of no blocks is how these drives are told to write out their buffer.
  if (Count == 0) return FlushCommand(C);
  if (C.Model.Commands == CommandSet::Class4) {
    ScsiResult R;
    if (PregapWrite(C, Cmd, &R)) return R;
    const VendorState& V = C.Vendor;
    if (V.TrackLimitSet && int64_t(Lba) >= V.TrackStart && int64_t(Lba) + Count > V.TrackLimit)
      return Check(C, SenseFor(C, SenseCase::TrackFull, sense::kInvalidAddressForWrite), true, Lba);
  }
  return CmdWrite(C, Cmd);
}

// 0xE8 (first set) and 0xE9 (second set, byte 8 = 2, or 10 for the session's last track).
ScsiResult CmdCloseOpenTrack(RecorderCore& C, const ScsiCommand& Cmd) {
  if (Cmd.Cdb[0] == scsiop::kCloseOpenTrack2 && Cmd.Cdb[8] != 2 && Cmd.Cdb[8] != 10)
    return Check(C, sense::kInvalidFieldInCdb);
  ScsiResult Refusal;
  if (!Recordable(C, &Refusal)) return Refusal;
  MediumState& S = C.State();
  TrackRecord* T = OpenTrack(S);
  // Nothing written since the last close: there is nothing to close.
  if (!T || (T->State == TrackState::Invisible && T->Blank())) return Good();
  VendorFlush(C);
  CloseTrack(C, *T);
  C.SaveDisc();
  C.BeginOperation(LongOperation::Close, FullDiscTimeMs(C, 300), false);
  return Good();
}

// 0xEC, 10 or 12 bytes: writes out the buffer; on the first set it also ends the recovery a
// reset left pending.
ScsiResult CmdRecover(RecorderCore& C, const ScsiCommand& Cmd) {
  if (Cmd.CdbLength >= 12 && (Cmd.Cdb[10] || (Cmd.Cdb[11] & 0x07)))
    return Check(C, sense::kInvalidFieldInCdb);
  ScsiResult Refusal;
  if (!MediumReady(C, RecorderNowMs(), &Refusal, true)) return Refusal;
  C.Vendor.RecoveryNeeded = false;
  return FlushCommand(C);
}

// 0xE4 of the fourth set and 0xF2 of the second: the buffer goes to the disc.
ScsiResult CmdWriteOutBuffer(RecorderCore& C, const ScsiCommand&) { return FlushCommand(C); }

}  // namespace storage
