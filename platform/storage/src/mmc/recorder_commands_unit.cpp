// Commands about the unit rather than the medium: TEST UNIT READY, REQUEST SENSE, INQUIRY,
// START STOP UNIT, LOAD/UNLOAD MEDIUM, PREVENT ALLOW MEDIUM REMOVAL, GET EVENT STATUS
// NOTIFICATION and MECHANISM STATUS.
#include "recorder_core.h"

namespace storage {
namespace {

void PadCopy(uint8_t* Out, const std::string& Text, size_t Width) {
  for (size_t I = 0; I < Width; ++I) Out[I] = I < Text.size() ? uint8_t(Text[I]) : ' ';
}

// Closes the tray (the disc in it becomes ready anew) or opens it, unless removal is prevented
// or a long operation holds the disc.
ScsiResult MoveTray(RecorderCore& C, bool Load) {
  if (!Load) {
    if (C.Prevent || C.PersistentPrevent) return Check(C, sense::kRemovalPrevented);
    if (C.Operation != LongOperation::None) return Check(C, sense::kLongWriteInProgress);
    if (!C.TrayOpen) C.OpenTray();
    return Good();
  }
  if (C.TrayOpen) {
    C.TrayOpen = false;
    if (C.Disc) C.MediumLoaded();
  }
  return Good();
}

}  // namespace

ScsiResult CmdTestUnitReady(RecorderCore& C, const ScsiCommand&) {
  if (!C.RemovalRequested) return Good();
  C.RemovalRequested = false;
  return Check(C, sense::kOperatorRemovalRequest);
}

ScsiResult CmdRequestSense(RecorderCore& C, const ScsiCommand& Cmd) {
  // What a CHECK CONDITION would say now: a unit attention first, then a not-ready state
  // (with progress), else the last sense, which is then consumed.
  ScsiResult Now;
  uint64_t Ms = RecorderNowMs();
  if (!C.UnitAttentions.empty()) {
    Now = Check(C, C.UnitAttentions.front());
    C.UnitAttentions.pop_front();
  } else if (!C.Disc || C.TrayOpen) {
    Now = Check(C, sense::kNoMedium);
  } else if (Ms < C.NotReadyUntilMs) {
    Now = Check(C, {0x2, 0x04, C.NotReadyAscq});
  } else if (Ms < C.ReadyAtMs) {
    Now = Check(C, SenseFor(C, SenseCase::BecomingReady, sense::kBecomingReady));
  } else if (C.Operation != LongOperation::None) {
    Now = Check(C, C.Operation == LongOperation::Format ? sense::kFormatInProgress
                                                        : sense::kLongWriteInProgress,
                false, 0, C.OperationProgress(Ms));
  } else if (C.Vendor.RecoveryNeeded) {
    Now = Check(C, sense::kRecoveryNeeded);
  } else if (C.LastSense.Key == 0 && C.CurrentProfile() &&
             C.State().Format == FormatState::Background) {
    // A background format is no error: nothing to report but how far it got.
    Now = Check(C, sense::kNoSense, false, 0, BackgroundFormatProgress(C.State()));
  } else {
    Now = Check(C, C.LastSense, C.LastInformationValid, C.LastInformation);
  }
  C.LastSense = sense::kNoSense;
  C.LastInformationValid = false;
  return DataIn(Cmd, Now.Sense, sizeof Now.Sense, Cmd.Cdb[4]);
}

ScsiResult CmdInquiry(RecorderCore& C, const ScsiCommand& Cmd) {
  bool Evpd = Cmd.Cdb[1] & 1;
  uint8_t Page = Cmd.Cdb[2];
  uint32_t Allocation = Get16(Cmd.Cdb + 3);
  uint8_t Data[96] = {};
  const DeviceIdentity& Id = C.Model.Identity;
  if (!Evpd) {
    if (Page) return Check(C, sense::kInvalidFieldInCdb);
    Data[0] = Id.PeripheralType & 0x1F;
    Data[1] = Id.Removable ? 0x80 : 0;
    Data[2] = IsMmc(C) ? 0x05 : 0x02;  // SPC-3; the older recorders are SCSI-2 drives
    Data[3] = 0x02;                     // response data format 2
    Data[4] = 96 - 5;
    PadCopy(Data + 8, Id.Vendor, 8);
    PadCopy(Data + 16, Id.Product, 16);
    PadCopy(Data + 32, Id.Revision, 4);
    return DataIn(Cmd, Data, 96, Allocation);
  }
  // Vital product data: the list of pages and the unit serial number.
  Data[0] = Id.PeripheralType & 0x1F;
  Data[1] = Page;
  if (Page == 0x00) {
    Data[3] = 2;
    Data[4] = 0x00;
    Data[5] = 0x80;
    return DataIn(Cmd, Data, 6, Allocation);
  }
  if (Page == 0x80) {
    Data[3] = 8;
    PadCopy(Data + 4, "00000001", 8);
    return DataIn(Cmd, Data, 12, Allocation);
  }
  return Check(C, sense::kInvalidFieldInCdb);
}

ScsiResult CmdStartStopUnit(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t Power = Cmd.Cdb[4] >> 4;
  bool LoadEject = Cmd.Cdb[4] & 0x02;
  bool Start = Cmd.Cdb[4] & 0x01;
  if (Power || !LoadEject) return Good();  // spin up/down and power states are immediate here
  return MoveTray(C, Start);
}

// Byte 4: LoUnlo (bit 1) and Start (bit 0); byte 8: the slot. A drive without a changer has
// slot 0 only; with LoUnlo clear, Start clear aborts a changer's move (there is none) and Start
// set is reserved.
ScsiResult CmdLoadUnloadMedium(RecorderCore& C, const ScsiCommand& Cmd) {
  const bool LoUnlo = Cmd.Cdb[4] & 0x02;
  const bool Start = Cmd.Cdb[4] & 0x01;
  if (Cmd.Cdb[8] != 0 || (!LoUnlo && Start)) return Check(C, sense::kInvalidFieldInCdb);
  if (!LoUnlo) return Good();
  return MoveTray(C, Start);
}

ScsiResult CmdPreventAllow(RecorderCore& C, const ScsiCommand& Cmd) {
  bool Prevent = Cmd.Cdb[4] & 0x01;
  bool Persistent = Cmd.Cdb[4] & 0x02;
  if (Persistent) {
    if (C.PersistentPrevent != Prevent) C.OperationalEvent = 0x01;  // feature change
    C.PersistentPrevent = Prevent;
  } else {
    C.Prevent = Prevent;
  }
  return Good();
}

ScsiResult CmdGetEventStatus(RecorderCore& C, const ScsiCommand& Cmd) {
  if (!(Cmd.Cdb[1] & 0x01)) return Check(C, sense::kInvalidFieldInCdb);  // polled only
  uint8_t Request = Cmd.Cdb[4];
  uint32_t Allocation = Get16(Cmd.Cdb + 7);
  constexpr uint8_t kSupported = 0x02 | 0x04 | 0x10;  // operational change, power, media
  uint8_t Data[8] = {};
  Data[3] = kSupported;
  // The lowest requested class with an event, else the lowest requested class we support.
  int Class = -1;
  if ((Request & 0x02) && C.OperationalEvent) Class = 1;
  else if ((Request & 0x04) && C.PowerEvent) Class = 2;
  else if ((Request & 0x10) && C.MediaEvent) Class = 4;
  else if (Request & 0x02) Class = 1;
  else if (Request & 0x04) Class = 2;
  else if (Request & 0x10) Class = 4;
  if (Class < 0) {
    Data[2] = 0x80;  // no event available
    Put16(Data, 2);
    return DataIn(Cmd, Data, 4, Allocation);
  }
  Put16(Data, 6);
  Data[2] = uint8_t(Class);
  bool Present = C.Disc && !C.TrayOpen;
  switch (Class) {
    case 1:
      Data[4] = C.OperationalEvent;
      Data[5] = uint8_t((C.PersistentPrevent ? 0x80 : 0) | 0x00);
      if (Allocation >= 8) C.OperationalEvent = 0;
      break;
    case 2:
      Data[4] = C.PowerEvent;
      Data[5] = 0x01;  // active
      if (Allocation >= 8) C.PowerEvent = 0;
      break;
    case 4:
      Data[4] = C.MediaEvent;
      Data[5] = uint8_t((C.TrayOpen ? 0x01 : 0) | (Present ? 0x02 : 0));
      if (Allocation >= 8) C.MediaEvent = kMediaEventNone;  // reported events are consumed
      break;
  }
  return DataIn(Cmd, Data, 8, Allocation);
}

ScsiResult CmdMechanismStatus(RecorderCore& C, const ScsiCommand& Cmd) {
  uint32_t Allocation = Get16(Cmd.Cdb + 8);
  uint8_t Data[8] = {};
  Data[1] = uint8_t(C.TrayOpen ? 0x10 : 0x00);  // door open; mechanism idle
  Put24(Data + 2, C.HeadLba);
  Data[5] = 0;  // no changer slots
  return DataIn(Cmd, Data, 8, Allocation);
}

}  // namespace storage
