// Commands about the unit rather than the data: TEST UNIT READY, REQUEST SENSE, INQUIRY,
// READ BLOCK LIMITS, LOAD UNLOAD and PREVENT ALLOW MEDIUM REMOVAL.
#include <algorithm>

#include "tape_core.h"

namespace storage {

ScsiResult CmdTestUnitReady(TapeCore&, const ScsiCommand&) { return Good(); }

ScsiResult CmdRequestSense(TapeCore& C, const ScsiCommand& Cmd) {
  // Bytes 18 to 25: the remaining capacity of the partition in kilobytes at 23 to 25, where
  // drives of the DAT kind report it.
  uint8_t Extra[8] = {};
  if (C.Loaded()) Put24(Extra + 5, std::min<uint32_t>(RemainingKB(C.State(), C.Current()), 0xFFFFFF));
  return C.Sense.Request(Cmd, C.NotReady(), Extra, sizeof Extra);
}

ScsiResult CmdInquiry(TapeCore& C, const ScsiCommand& Cmd) { return Inquiry(C.Model.Identity, Cmd); }

ScsiResult CmdReadBlockLimits(TapeCore&, const ScsiCommand& Cmd) {
  uint8_t Data[6] = {};
  Put24(Data + 1, kMaxTapeBlockSize);
  Put16(Data + 4, 1);
  return DataIn(Cmd, Data, sizeof Data, sizeof Data);
}

ScsiResult CmdLoadUnload(TapeCore& C, const ScsiCommand& Cmd) {
  const bool Immediate = Cmd.Cdb[1] & 0x01;
  const bool Load = Cmd.Cdb[4] & 0x01, Retension = Cmd.Cdb[4] & 0x02, EndOfTape = Cmd.Cdb[4] & 0x04;
  if (!C.Cartridge) return Check(sense::kNoMedium);
  if (!Load) {
    if (C.Ejected) return Good();
    if (C.Prevent) {
      C.Raise(kAlertNoRemoval);
      return Check(sense::kRemovalPrevented);
    }
    C.Unload();
    return Good();
  }
  if (EndOfTape) return Check(sense::kInvalidFieldInCdb);
  if (C.Ejected) {
    C.BeginLoad();
    C.HoldCommand = !Immediate;
  } else {
    C.Partition = C.Object = 0;
    C.HoldCommand = !Immediate && TapeNowMs() < C.ReadyAtMs;
  }
  if (Retension) C.BeginBusy(C.Model.RetensionMs, Immediate);
  return Good();
}

ScsiResult CmdPreventAllow(TapeCore& C, const ScsiCommand& Cmd) {
  C.Prevent = Cmd.Cdb[4] & 0x01;
  return Good();
}

}  // namespace storage
