// The tape drive device: command table, CDB checks, unit attentions and not-ready states, the
// operator's side, fault injection and the drive models.
#include <nt/ke.h>

#include <algorithm>

#include "tape_core.h"

namespace storage {
namespace {

// Runs SCSI commands and the operator's actions against one TapeCore, whose Lock serialises both.
// Execute finds the opcode's row in the table, lets PassGates judge the CDB against that row and
// the drive's readiness, runs the handler, and waits in AwaitReady when the handler set
// HoldCommand. The operator's methods change the same cartridge, Ejected and Prevent fields and
// queue attentions in Sense. The TapeCore helpers take no lock themselves, so their callers must
// already hold it.
struct TapeCommand {
  CommandShape Shape;
  TapeHandler Run;
};

// Reserved bits per CDB byte 1 to Length-1 (byte 1 without the old LUN bits 5-7).
const TapeCommand kCommands[] = {
    {{scsiop::kTestUnitReady, 6, 0, {0x1F, 0xFF, 0xFF, 0xFF, kControl}}, CmdTestUnitReady},
    {{scsiop::kRewind, 6, 0, {0x1E, 0xFF, 0xFF, 0xFF, kControl}}, CmdRewind},
    {{scsiop::kRequestBlockAddress, 6, 0, {0x1F, 0xFF, 0xFF, 0x00, kControl}}, CmdRequestBlockAddress},
    {{scsiop::kRequestSense, 6, kNoAttention | kWhenNotReady, {0x1F, 0xFF, 0xFF, 0x00, kControl}}, CmdRequestSense},
    {{scsiop::kReadBlockLimits, 6, kWhenNotReady, {0x1F, 0xFF, 0xFF, 0xFF, kControl}}, CmdReadBlockLimits},
    {{scsiop::kRead6, 6, 0, {0x1C, 0x00, 0x00, 0x00, kControl}}, CmdRead},
    {{scsiop::kWrite6, 6, 0, {0x1E, 0x00, 0x00, 0x00, kControl}}, CmdWrite},
    {{scsiop::kSeekBlock, 6, 0, {0x1F, 0x00, 0x00, 0x00, kControl}}, CmdSeekBlock},
    {{scsiop::kWriteFilemarks, 6, 0, {0x1C, 0x00, 0x00, 0x00, kControl}}, CmdWriteFilemarks},
    {{scsiop::kSpace, 6, 0, {0x18, 0x00, 0x00, 0x00, kControl}}, CmdSpace},
    {{scsiop::kInquiry, 6, kNoAttention | kWhenNotReady, {0x1E, 0x00, 0x00, 0x00, kControl}}, CmdInquiry},
    {{scsiop::kModeSelect6, 6, kWhenNotReady, {0x0E, 0xFF, 0xFF, 0x00, kControl}}, CmdModeSelect},
    {{scsiop::kErase, 6, 0, {0x1C, 0xFF, 0xFF, 0xFF, kControl}}, CmdErase},
    {{scsiop::kModeSense6, 6, kWhenNotReady, {0x17, 0x00, 0xFF, 0x00, kControl}}, CmdModeSense},
    {{scsiop::kStartStopUnit, 6, kWhenNotReady, {0x1E, 0xFF, 0xFF, 0xF0, kControl}}, CmdLoadUnload},
    {{scsiop::kPreventAllow, 6, kWhenNotReady, {0x1F, 0xFF, 0xFF, 0xFC, kControl}}, CmdPreventAllow},
    {{scsiop::kLocate, 10, 0, {0x18, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, kControl}}, CmdLocate},
    {{scsiop::kReadPosition, 10, 0, {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}}, CmdReadPosition},
    {{scsiop::kLogSense, 10, kWhenNotReady, {0x1C, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, kControl}}, CmdLogSense},
};

const TapeCommand* FindCommand(uint8_t Opcode) {
  for (const TapeCommand& C : kCommands)
    if (C.Shape.Opcode == Opcode) return &C;
  return nullptr;
}

}  // namespace

// The kernel's interrupt time counts 100 ns units since boot, so 10000 of them make a millisecond.
// Setting the wall clock does not move it, which keeps ReadyAtMs meaningful.
uint64_t TapeNowMs() { return KeQueryInterruptTime() / 10000; }

// The warning zone is the last sixteenth, but at least one block: 8192 blocks give a zone of 512
// and a warning point of 7680, 10 blocks give 9. A one-block partition is all zone and yields 0.
uint32_t EarlyWarning(const TapePartition& P) {
  uint32_t Zone = std::max<uint32_t>(1, P.Size / 16);
  return P.Size > Zone ? P.Size - Zone : 0;
}

uint32_t RemainingKB(const TapeState& S, const TapePartition& P) {
  // Widened to 64 bits before multiplying. With size 8192, end of data 40 and 512-byte blocks,
  // 8152 * 512 / 1024 gives 4076. Relies on Eod never exceeding Size, which CheckTapeState
  // enforces for parsed states.
  return uint32_t(uint64_t(P.Size - P.Eod) * S.BlockSize / 1024);
}

uint32_t PartitionKB(const TapeState& S, const TapePartition& P) {
  return uint32_t(uint64_t(P.Size) * S.BlockSize / 1024);
}

// ---- core helpers ----

SenseCode TapeCore::NotReady() const {
  // Tested before the time, because ReadyAtMs can still lie ahead after the cartridge was ejected
  // or taken out.
  if (!Loaded()) return sense::kNoMedium;
  if (TapeNowMs() < ReadyAtMs) return sense::kBecomingReady;
  return sense::kNoSense;
}

// Needs a cartridge in the slot, since State() dereferences it. The block length set by an earlier
// MODE SELECT is replaced here.
void TapeCore::BeginLoad() {
  Ejected = false;
  Partition = Object = 0;
  Mode.BlockLength = Cartridge->State().BlockSize;
  ReadyAtMs = TapeNowMs() + Model.LoadMs;
}

// Tolerates an empty slot, but sets Ejected even then, so callers that empty the slot must clear
// it afterwards.
void TapeCore::Unload() {
  Partition = Object = 0;
  Save();
  Ejected = true;
}

void TapeCore::Save() {
  if (Cartridge) Cartridge->SaveState();
}

void TapeCore::BeginBusy(uint64_t Ms, bool Immediate) {
  // Adds to a wait still running instead of replacing it: with 3000 ms of loading left, a 5000 ms
  // retension ends 8000 ms from now.
  ReadyAtMs = std::max(ReadyAtMs, TapeNowMs()) + Ms;
  HoldCommand = !Immediate;
}

// Must be entered with Lock held and returns with it held. Every pass checks the cartridge and
// ReadyAtMs afresh, because either may have changed while the lock was released for the sleep.
ScsiResult TapeCore::AwaitReady(std::unique_lock<std::mutex>& Lock, ScsiResult Result) {
  const TapeCartridge* Was = Cartridge.get();
  for (;;) {
    if (Cartridge.get() != Was || !Loaded()) return Check(sense::kNoMedium);
    uint64_t Now = TapeNowMs();
    if (Now >= ReadyAtMs) return Result;
    LARGE_INTEGER Delay;
    // A negative delay is relative to now, in 100 ns units: 5 ms becomes -50000.
    Delay.QuadPart = -int64_t(ReadyAtMs - Now) * 10000;
    Lock.unlock();
    KeDelayExecutionThread(KernelMode, FALSE, &Delay);
    Lock.lock();
  }
}

// ---- the device ----

TapeDrive::TapeDrive(TapeModel Model) : Core_(std::make_unique<TapeCore>(std::move(Model))) {
  Core_->Sense.Attentions.push_back(sense::kPowerOnReset);
}

TapeDrive::~TapeDrive() {
  // The guard ends with the body, before Core_ and the mutex inside it are destroyed.
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->Save();
}

std::mutex& TapeDrive::Mutex() { return Core_->Lock; }
// Takes no lock, so the caller should hold Mutex() while using the pointer; otherwise
// RemoveCartridge could take the cartridge away meanwhile.
TapeCartridge* TapeDrive::LoadedCartridge() { return Core_->Loaded() ? Core_->Cartridge.get() : nullptr; }

DeviceIdentity TapeDrive::Identity() const { return Core_->Model.Identity; }

void TapeDrive::Reset() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  // Older attentions are dropped so that only the reset one is left pending.
  Core_->Sense.Attentions.clear();
  Core_->Sense.Attentions.push_back(sense::kPowerOnReset);
  Core_->Prevent = false;
}

ScsiResult TapeDrive::Execute(const ScsiCommand& Cmd) {
  std::unique_lock<std::mutex> Lock(Core_->Lock);
  TapeCore& C = *Core_;
  // A missing or empty CDB and an unknown opcode both give a null row, which PassGates receives as
  // a null shape.
  const TapeCommand* Row = Cmd.Cdb && Cmd.CdbLength ? FindCommand(Cmd.Cdb[0]) : nullptr;
  ScsiResult R;
  if (PassGates(Cmd, Row ? &Row->Shape : nullptr, C.Sense, C.NotReady(), &R)) R = Row->Run(C, Cmd);
  if (C.HoldCommand) {
    // Cleared before waiting, since AwaitReady releases the lock and another command running then
    // would otherwise see the flag and wait too.
    C.HoldCommand = false;
    R = C.AwaitReady(Lock, R);
  }
  // REQUEST SENSE reports the pending sense; any other command replaces it.
  if (!Row || Row->Run != CmdRequestSense) C.Sense.Note(R);
  // A parameter list is taken whole; the writes count their bytes themselves.
  if (R.Status == SCSISTAT_GOOD && Cmd.Direction == DataDirection::Out && R.Transferred == 0 &&
      Row && Row->Run != CmdWrite)
    R.Transferred = Cmd.DataLength;
  return R;
}

// ---- the operator's side ----

void TapeDrive::InsertCartridge(std::unique_ptr<TapeCartridge> Cartridge) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  TapeCore& C = *Core_;
  // Saves the old cartridge's state before the assignment below destroys it.
  if (C.Cartridge) C.Unload();
  C.Cartridge = std::move(Cartridge);
  // Unload has just set this for the old cartridge. BeginLoad would clear it too, but does not run
  // when a null cartridge is inserted.
  C.Ejected = false;
  C.Prevent = false;
  if (C.Cartridge) {
    C.BeginLoad();
    C.Sense.Attentions.push_back(sense::kMediumChanged);
  }
}

std::unique_ptr<TapeCartridge> TapeDrive::RemoveCartridge() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  TapeCore& C = *Core_;
  if (!C.Cartridge) return nullptr;
  // Read before Unload, which makes Loaded() false. A cartridge that was already ejected leaves
  // without a further attention.
  bool WasLoaded = C.Loaded();
  C.Unload();
  C.Ejected = false;
  C.Prevent = false;
  if (WasLoaded) C.Sense.Attentions.push_back(sense::kMediumChanged);
  // Moving out of the member leaves it null, so the slot is empty afterwards.
  return std::move(C.Cartridge);
}

// Works as a toggle: an ejected cartridge is loaded again, a loaded one is ejected unless the host
// prevents removal, which raises a TapeAlert flag instead.
void TapeDrive::PressEjectButton() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  TapeCore& C = *Core_;
  if (!C.Cartridge) return;
  if (C.Ejected) {  // pushed back in
    C.BeginLoad();
    C.Sense.Attentions.push_back(sense::kMediumChanged);
    return;
  }
  if (C.Prevent) {
    C.Raise(kAlertNoRemoval);
    return;
  }
  C.Unload();
  C.Sense.Attentions.push_back(sense::kMediumChanged);
}

bool TapeDrive::HasCartridge() const {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  // A cartridge lying ejected in the slot counts as absent.
  return Core_->Loaded();
}

void TapeDrive::InjectMediumError(uint32_t Partition, uint32_t Block) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->MediumErrors.insert({Partition, Block});
}

void TapeDrive::SetTapeAlert(uint8_t Flag) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  // Flag n is bit n-1 of a 64-bit word, so 0 or 65 would shift by -1 or 64, which is undefined.
  if (Flag >= 1 && Flag <= 64) Core_->Raise(Flag);
}

// ---- drive models ----

TapeModel TapeModel::ScsiTape(const DeviceIdentity& Identity) {
  TapeModel M;
  M.Identity = Identity;
  // Peripheral type 1 is a sequential-access device; it overrides whatever type the caller's
  // identity carries.
  M.Identity.PeripheralType = 1;
  M.Identity.Removable = true;
  return M;
}

TapeModel TapeModel::CapabilitiesTape(const DeviceIdentity& Identity) {
  TapeModel M = ScsiTape(Identity);
  M.CapabilitiesPage = true;
  return M;
}

}  // namespace storage
