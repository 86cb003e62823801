// The recorder device: command table, CDB checks, unit attention and not-ready states, the
// tray and the operator's side, fault injection and counters.
#include <nt/ke.h>

#include "recorder_core.h"

namespace storage {
namespace {

// Gates a command passes before its handler runs.
enum : uint8_t {
  kNoAttention = 1,  // neither reports nor clears a unit attention
  kWhenNotReady = 2, // runs without a ready medium
};

struct CommandRow {
  uint8_t Opcode;
  uint8_t Length;
  uint8_t Flags;
  Handler Run;
  // Reserved bits of CDB bytes 1 to Length-1 (byte 1 without the old LUN bits 5-7; the
  // control byte keeps its vendor bits 6-7).
  uint8_t Reserved[11];
};

constexpr uint8_t kControl = 0x07;  // NACA, flag and link: we support none

const CommandRow kCommands[] = {
    {0x00, 6, 0, CmdTestUnitReady, {0x1F, 0xFF, 0xFF, 0xFF, kControl}},
    {0x03, 6, kNoAttention | kWhenNotReady, CmdRequestSense, {0x1F, 0xFF, 0xFF, 0x00, kControl}},
    {0x04, 6, 0, CmdFormatUnit, {0x00, 0x00, 0xFF, 0xFF, kControl}},
    {0x12, 6, kNoAttention | kWhenNotReady, CmdInquiry, {0x1E, 0x00, 0x00, 0x00, kControl}},
    {0x15, 6, kWhenNotReady, CmdModeSelect, {0x0E, 0xFF, 0xFF, 0x00, kControl}},
    {0x1A, 6, kWhenNotReady, CmdModeSense, {0x17, 0x00, 0x00, 0x00, kControl}},
    {0x1B, 6, kWhenNotReady, CmdStartStopUnit, {0x1E, 0xFF, 0xF0, 0x0C, kControl}},
    {0x1E, 6, kWhenNotReady, CmdPreventAllow, {0x1F, 0xFF, 0xFF, 0xFC, kControl}},
    {0x23, 10, 0, CmdReadFormatCapacities,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {0x25, 10, 0, CmdReadCapacity, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
    {0x28, 10, 0, CmdRead, {0x07, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {0x2A, 10, 0, CmdWrite, {0x07, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {0x2F, 10, 0, CmdVerify, {0x0D, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {0x35, 10, 0, CmdSynchronizeCache, {0x1D, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {0x43, 10, 0, CmdReadTocPmaAtip, {0x1D, 0xF0, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, kControl}},
    {0x46, 10, kNoAttention | kWhenNotReady, CmdGetConfiguration,
     {0x1C, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {0x4A, 10, kNoAttention | kWhenNotReady, CmdGetEventStatus,
     {0x1E, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {0x51, 10, 0, CmdReadDiscInformation,
     {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {0x52, 10, 0, CmdReadTrackInformation,
     {0x18, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {0x53, 10, 0, CmdReserveTrack, {0x1F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, kControl}},
    {0x54, 10, 0, CmdSendOpc, {0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {0x55, 10, kWhenNotReady, CmdModeSelect,
     {0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {0x5A, 10, kWhenNotReady, CmdModeSense,
     {0x07, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {0x5B, 10, 0, CmdCloseTrackSession,
     {0x1E, 0xF8, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, kControl}},
    {0xA1, 12, 0, CmdBlank,
     {0x08, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
    {0xA8, 12, 0, CmdRead, {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, kControl}},
    {0xAA, 12, 0, CmdWrite,
     {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, kControl}},
    {0xAC, 12, kWhenNotReady, CmdGetPerformance,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, kControl}},
    {0xAD, 12, 0, CmdReadDiscStructure,
     {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, kControl}},
    {0xBB, 12, kWhenNotReady, CmdSetCdSpeed,
     {0x1C, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
    {0xBD, 12, kWhenNotReady, CmdMechanismStatus,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, kControl}},
};

const CommandRow* FindCommand(uint8_t Opcode) {
  for (const CommandRow& R : kCommands)
    if (R.Opcode == Opcode) return &R;
  return nullptr;
}

}  // namespace

uint64_t RecorderNowMs() { return KeQueryInterruptTime() / 10000; }

// ---- core helpers ----

bool RecorderCore::DriveSupports(uint16_t Profile) const {
  for (uint16_t P : Model.Profiles)
    if (P == Profile) return true;
  return false;
}

uint16_t RecorderCore::CurrentProfile() const {
  if (!Disc || TrayOpen) return 0;
  uint16_t P = Disc->State().Profile;
  return DriveSupports(P) ? P : 0;
}

void RecorderCore::MediumLoaded() {
  ReadyAtMs = RecorderNowMs() + Model.BecomingReadyMs;
  UnitAttentions.push_back(sense::kMediumChanged);
  MediaEvent = kMediaEventNewMedia;
  Write = WriteParameters{};
  PendingFlush = false;
  CachedBlocks = 0;
  Operation = LongOperation::None;
  HeadLba = 0;
  BackgroundFormatLastMs = RecorderNowMs();
  if (Disc && Disc->State().Format == FormatState::Background) {
    // A drive resumes a background format only when told to.
    Disc->State().Format = FormatState::Stopped;
  }
}

void RecorderCore::SaveDisc() {
  if (Disc) Disc->SaveState();
}

void RecorderCore::OpenTray() {
  if (Disc) {
    if (PendingFlush) FlushPacket(*this);
    FinishOperationIfDue(UINT64_MAX);
    SaveDisc();
  }
  TrayOpen = true;
  MediaEvent = kMediaEventRemoval;
  Prevent = false;
  PersistentPrevent = false;
}

uint32_t RecorderCore::SpeedKBps(bool IsWrite) const {
  const ProfileInfo* I = Info();
  if (!I) return 176;
  uint32_t Max = I->OneXKBps * I->MaxSpeedX;
  uint32_t Asked = IsWrite ? WriteSpeed : ReadSpeed;
  if (Asked == 0 || Asked > Max) return Max;
  return Asked < I->OneXKBps ? I->OneXKBps : Asked;
}

void RecorderCore::AccountTransfer(uint32_t Lba, uint32_t Blocks, bool IsWrite) {
  const ProfileInfo* I = Info();
  if (Lba != HeadLba) {
    ++Counters.Seeks;
    Counters.DeviceTimeUs += 80000;  // average access time of an optical drive
  }
  HeadLba = Lba + Blocks;
  uint32_t SectorBytes = I && (I->Family == MediumFamily::Cd || I->Family == MediumFamily::Ddcd)
                             ? 2352 : 2048;
  uint64_t BytesPerSecond = uint64_t(SpeedKBps(IsWrite)) * 1000;
  Counters.DeviceTimeUs += uint64_t(Blocks) * SectorBytes * 1000000 / BytesPerSecond;
  (IsWrite ? Counters.BlocksWritten : Counters.BlocksRead) += Blocks;
}

// ---- the device ----

Recorder::Recorder(RecorderModel Model) : Core_(std::make_unique<RecorderCore>(std::move(Model))) {
  Core_->UnitAttentions.push_back(sense::kPowerOnReset);
}

Recorder::~Recorder() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  if (Core_->Disc) {
    if (Core_->PendingFlush) FlushPacket(*Core_);
    Core_->FinishOperationIfDue(UINT64_MAX);
    Core_->SaveDisc();
  }
}

std::mutex& Recorder::Mutex() { return Core_->Lock; }
Medium* Recorder::LoadedMedium() { return Core_->TrayOpen ? nullptr : Core_->Disc.get(); }

DeviceIdentity Recorder::Identity() const { return Core_->Model.Identity; }

void Recorder::Reset() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  C.UnitAttentions.clear();
  C.UnitAttentions.push_back(sense::kPowerOnReset);
  C.Prevent = false;  // a reset clears prevention except the persistent kind
  C.BusyCommands = 0;
}

ScsiResult Recorder::Execute(const ScsiCommand& Cmd) {
  std::unique_lock<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  ++C.Counters.Commands;
  if (C.BusyCommands) {
    --C.BusyCommands;
    ScsiResult R;
    R.Status = kStatusBusy;
    return R;
  }
  if (!Cmd.Cdb || Cmd.CdbLength == 0) return Check(C, sense::kInvalidOpcode);
  const CommandRow* Row = FindCommand(Cmd.Cdb[0]);
  if (!Row) return Check(C, sense::kInvalidOpcode);
  if (Cmd.CdbLength < Row->Length || Cmd.CdbLength > 16) return Check(C, sense::kInvalidFieldInCdb);
  if (Cmd.Cdb[1] & 0xE0) return Check(C, sense::kLunNotSupported);
  for (uint32_t I = 1; I < Row->Length; ++I)
    if (Cmd.Cdb[I] & Row->Reserved[I - 1]) return Check(C, sense::kInvalidFieldInCdb);
  if (Cmd.Direction != DataDirection::None && Cmd.DataLength && !Cmd.Data)
    return Check(C, sense::kInvalidFieldInCdb);

  // Sense data belongs to the command that failed; the next one (other than REQUEST SENSE
  // itself) makes it stale.
  if (Row->Run != CmdRequestSense) {
    C.LastSense = sense::kNoSense;
    C.LastInformationValid = false;
  }
  uint64_t Now = RecorderNowMs();
  C.FinishOperationIfDue(Now);
  C.AdvanceBackgroundFormat(Now);

  if (!(Row->Flags & kNoAttention) && !C.UnitAttentions.empty()) {
    SenseCode Ua = C.UnitAttentions.front();
    C.UnitAttentions.pop_front();
    return Check(C, Ua);
  }
  if (!(Row->Flags & kWhenNotReady)) {
    if (!C.Disc || C.TrayOpen) return Check(C, sense::kNoMedium);
    if (Now < C.NotReadyUntilMs) return Check(C, {0x2, 0x04, C.NotReadyAscq});
    if (Now < C.ReadyAtMs) return Check(C, sense::kBecomingReady);
    if (C.Operation == LongOperation::Format)
      return Check(C, sense::kFormatInProgress, false, 0, C.OperationProgress(Now));
    if (C.Operation != LongOperation::None)
      return Check(C, sense::kLongWriteInProgress, false, 0, C.OperationProgress(Now));
    if (!C.CurrentProfile()) return Check(C, {0x2, 0x30, 0x00});  // a disc this drive cannot use
  }
  ScsiResult R = AwaitOperation(C, Lock, Row->Run(C, Cmd));
  // A command that accepts a parameter list (MODE SELECT, FORMAT UNIT ...) takes all of it;
  // only the writes count their blocks themselves.
  if (R.Status == kStatusGood && Cmd.Direction == DataDirection::Out && R.Transferred == 0)
    R.Transferred = Cmd.DataLength;
  return R;
}

// ---- the operator's side ----

void Recorder::InsertMedium(std::unique_ptr<Medium> Disc) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  if (C.Disc) C.OpenTray();
  C.Disc = std::move(Disc);
  C.TrayOpen = false;
  if (C.Disc) C.MediumLoaded();
}

std::unique_ptr<Medium> Recorder::RemoveMedium() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  if (!C.Disc) return nullptr;
  C.OpenTray();
  C.UnitAttentions.push_back(sense::kMediumChanged);
  return std::move(C.Disc);
}

void Recorder::PressEjectButton() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  if (C.Prevent || C.PersistentPrevent) {
    C.MediaEvent = kMediaEventEjectRequest;  // the host decides
    return;
  }
  if (C.TrayOpen) {
    C.TrayOpen = false;
    if (C.Disc) C.MediumLoaded();
    return;
  }
  C.OpenTray();
  if (C.Disc) C.UnitAttentions.push_back(sense::kMediumChanged);
}

bool Recorder::TrayOpen() const { return Core_->TrayOpen; }
bool Recorder::HasMedium() const { return Core_->Disc && !Core_->TrayOpen; }

void Recorder::InjectMediumError(uint32_t Lba) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->MediumErrors.insert(Lba);
}
void Recorder::ClearMediumErrors() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->MediumErrors.clear();
}
void Recorder::InjectNotReady(uint32_t Milliseconds, uint8_t Ascq) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->NotReadyUntilMs = RecorderNowMs() + Milliseconds;
  Core_->NotReadyAscq = Ascq;
}
void Recorder::InjectBusy(uint32_t Commands) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->BusyCommands = Commands;
}
void Recorder::InjectRemovalDuringWrite(uint32_t AfterBlocks) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->RemoveArmed = true;
  Core_->RemoveAfterBlocks = AfterBlocks;
}

RecorderCounters Recorder::Counters() const {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  return Core_->Counters;
}
void Recorder::ResetCounters() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->Counters = RecorderCounters{};
}

// ---- drive models ----

RecorderModel RecorderModel::CdRecorder(const DeviceIdentity& Identity) {
  return {Identity, {kProfileCdRw, kProfileCdR, kProfileCdRom}, 2048, 1500};
}

RecorderModel RecorderModel::DvdRecorder(const DeviceIdentity& Identity) {
  return {Identity,
          {kProfileDvdPlusRDl, kProfileDvdPlusR, kProfileDvdPlusRw, kProfileDvdRDl,
           kProfileDvdRDlJump, kProfileDvdRwSequential, kProfileDvdRwRestricted, kProfileDvdRam,
           kProfileDvdR, kProfileDvdRom, kProfileCdRw, kProfileCdR, kProfileCdRom},
          2048,
          1500};
}

RecorderModel RecorderModel::BdRecorder(const DeviceIdentity& Identity) {
  RecorderModel M = DvdRecorder(Identity);
  M.Profiles.insert(M.Profiles.begin(), {kProfileBdRe, kProfileBdRRrm, kProfileBdRSrm, kProfileBdRom});
  M.BufferKB = 4096;
  return M;
}

RecorderModel RecorderModel::AllMedia(const DeviceIdentity& Identity) {
  RecorderModel M = BdRecorder(Identity);
  M.Profiles.insert(M.Profiles.begin(), {kProfileHdDvdRw, kProfileHdDvdRam, kProfileHdDvdR,
                                         kProfileHdDvdRom});
  M.Profiles.insert(M.Profiles.end(), {kProfileDdcdRw, kProfileDdcdR, kProfileDdcdRom});
  return M;
}

}  // namespace storage
