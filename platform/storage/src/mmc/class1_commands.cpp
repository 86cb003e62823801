// The first older command set: blocks left (0x02), next writable address (0xE2), write setup
// and speed query (0xE3), track information (0xE5) and fixation (0xF2). Layouts in
// vendor_commands.h.
#include "vendor_commands.h"

namespace storage {
namespace {

// Each handler checks its command bytes, reads the medium state and returns either sense data
// through Check or a fixed-size reply through DataIn. Blocks left, next writable address and write
// setup start from OpenTrack, so they agree on where the next write goes. kNone is the address
// reported when no such place exists. Fixation is passed on to VendorFixate.
constexpr uint32_t kNone = 0xFFFFFFFF;

bool Writable(const MediumState& S, const TrackRecord& T) {
  return S.Disc != DiscStatus::Complete && !S.Sessions[T.Session - 1].Closed &&
         T.State != TrackState::Complete && T.Next < WriteLimit(S, T) &&
         EffectiveKind(S) == RecordingKind::Sequential;
}

// Bit 15 is a flag, so the speed saturates at 0x7FFF instead of running into it: 176 gives 0x80B0
// and 40000 gives 0xFFFF.
uint16_t Speed(uint32_t KBps) { return uint16_t(0x8000 | (KBps > 0x7FFF ? 0x7FFF : KBps)); }

// The third form of 0xE3: the drive's current speeds.
ScsiResult SpeedQuery(RecorderCore& C, const ScsiCommand& Cmd) {
  const uint8_t* B = Cmd.Cdb;
  if (B[3] || B[4] || B[5] || B[6] || B[7] || B[9] || B[10] || (B[11] & 0x07))
    return Check(C, sense::kInvalidFieldInCdb);
  uint8_t D[44] = {};
  Put16(D, sizeof D - 2);
  Put16(D + 6, Speed(C.SpeedKBps(false)));
  Put16(D + 14, Speed(C.SpeedKBps(true)));
  D[25] = uint8_t(C.SpeedKBps(true) / 176);
  return DataIn(Cmd, D, sizeof D, B[8]);
}

// The second form: byte 5 bit 7 switches the write cache.
ScsiResult WriteCacheSwitch(RecorderCore& C, const ScsiCommand& Cmd) {
  const uint8_t* B = Cmd.Cdb;
  // Byte 2 must be 0 here, so a 12-byte command whose byte 2 is neither 0 nor 1 is refused at this
  // point.
  if (B[2] || B[3] || B[4] || (B[5] & 0x7F) || B[6] || B[7] || B[8] || B[9] || B[10] ||
      (B[11] & 0x07))
    return Check(C, sense::kInvalidFieldInCdb);
  C.WriteCache = B[5] & 0x80;
  return Good();
}

// The first form: the host names the next writable address it is about to write at, the block
// length and whether the writes are a test.
ScsiResult WriteSetup(RecorderCore& C, const ScsiCommand& Cmd) {
  const uint8_t* B = Cmd.Cdb;
  const uint32_t BlockLength = Get16(B + 3);
  const uint32_t Address = Get32(B + 5);
  // Bit 7 of byte 2 is the test flag and is masked out, so 0x01 and 0x81 both pass. A block length
  // of 0 is accepted like kBlockSize.
  if ((B[2] & 0x7F) != 0x01 || (BlockLength != 0 && BlockLength != kBlockSize))
    return Check(C, sense::kInvalidFieldInCdb);
  ScsiResult Refusal;
  if (!MediumReady(C, RecorderNowMs(), &Refusal)) return Refusal;
  MediumState& S = C.State();
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  const TrackRecord* T = OpenTrack(S);
  if (!T) return Check(C, SenseFor(C, SenseCase::OutOfSequence, sense::kCommandSequenceError));
  if (T->Next != Address) return Check(C, sense::kInvalidAddressForWrite, true, Address);
  // Set only after every check has passed, so a refused setup leaves the earlier test mode in
  // force.
  C.Write.TestWrite = B[2] & 0x80;
  return Good();
}

}  // namespace

ScsiResult CmdBlocksLeft(RecorderCore& C, const ScsiCommand& Cmd) {
  const MediumState& S = C.State();
  const TrackRecord* T = OpenTrack(S);
  uint32_t Left = T ? WriteLimit(S, *T) - T->Next : 0;
  uint8_t D[3];
  // The field has three bytes, so larger counts are capped; without an open track the answer is 0,
  // not an error.
  Put24(D, Left > 0xFFFFFF ? 0xFFFFFF : Left);
  return DataIn(Cmd, D, sizeof D, Cmd.Cdb[4]);
}

ScsiResult CmdNextWritableQuery(RecorderCore& C, const ScsiCommand& Cmd) {
  if (Cmd.Cdb[2] != 1 || Cmd.Cdb[3] != 1) return Check(C, sense::kInvalidFieldInCdb);
  const TrackRecord* T = OpenTrack(C.State());
  uint8_t D[6] = {1};
  Put32(D + 1, T ? T->Next : kNone);
  return DataIn(Cmd, D, sizeof D, Cmd.Cdb[8]);
}

ScsiResult CmdWriteSetupOrSpeeds(RecorderCore& C, const ScsiCommand& Cmd) {
  // One opcode carries three forms: the command length singles out the setup, then byte 2
  // separates the other two.
  if (Cmd.CdbLength < 12) return WriteSetup(C, Cmd);
  return Cmd.Cdb[2] == 1 ? SpeedQuery(C, Cmd) : WriteCacheSwitch(C, Cmd);
}

ScsiResult CmdVendorTrackInfo(RecorderCore& C, const ScsiCommand& Cmd) {
  const MediumState& S = C.State();
  const uint8_t Number = Cmd.Cdb[5];
  // Track numbers count from 1, and 0 or 0xFF selects the last track. With three tracks, 3 is
  // accepted and 4 is refused.
  if (Number != 0 && Number != 0xFF && Number > S.Tracks.size())
    return Check(C, sense::kInvalidFieldInCdb);
  const TrackRecord& T = Number == 0 || Number == 0xFF ? S.Tracks.back() : S.Tracks[Number - 1];
  const bool Empty = T.State == TrackState::Invisible && T.Blank();
  uint8_t D[20] = {};
  Put16(D, sizeof D - 2);
  D[2] = uint8_t(T.Number);
  D[3] = Empty ? NextDataMode(C) : T.DataMode;
  Put32(D + 4, T.Start);
  // An invisible track reports what has been written so far: start 1000 and next 1500 give 500.
  Put32(D + 8, T.State == TrackState::Invisible ? T.Next - T.Start : T.Size);
  Put32(D + 12, Writable(S, T) ? T.Next : kNone);
  D[16] = uint8_t(S.Tracks.back().Number);
  D[17] = uint8_t(S.Sessions.size());
  D[18] = uint8_t(T.Session);
  D[19] = uint8_t((Empty ? 0x01 : 0) | (S.Sessions[T.Session - 1].Closed ? 0x02 : 0) |
                  (S.Disc == DiscStatus::Complete ? 0x04 : 0));
  return DataIn(Cmd, D, sizeof D, Cmd.Cdb[8]);
}

// Only the value 1 asks VendorFixate to finalise; any other value passes false.
ScsiResult CmdFixateClass1(RecorderCore& C, const ScsiCommand& Cmd) {
  return VendorFixate(C, Cmd.Cdb[5] == 1);
}

}  // namespace storage
