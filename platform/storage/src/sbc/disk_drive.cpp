// The disk drive device: command table, the gates of every command, the operator's side and
// the two drive models.
#include <nt/ke.h>

#include "disk_core.h"

namespace storage {
namespace {

// Runs SCSI commands against the drive and handles the operator's insert, remove and eject actions
// under one lock in DiskCore. Execute looks up the opcode's row, lets PassGates check the CDB
// shape, pending attentions and readiness, then calls the row's handler and records the result as
// sense. The medium is absent, loaded, or ejected but still in the slot; Medium and Ejected
// together encode this, and ReadyAtMs adds a loading delay. Medium changes queue attentions that a
// later command collects.
struct DiskCommand {
  CommandShape Shape;
  DiskHandler Run;
};

// Reserved bits per CDB byte 1 to Length-1 (byte 1 without the old LUN bits 5-7).
const DiskCommand kCommands[] = {
    {{scsiop::kTestUnitReady, 6, 0, {0x1F, 0xFF, 0xFF, 0xFF, kControl}}, DiskTestUnitReady},
    {{scsiop::kRequestSense, 6, kNoAttention | kWhenNotReady, {0x1F, 0xFF, 0xFF, 0x00, kControl}}, DiskRequestSense},
    {{scsiop::kInquiry, 6, kNoAttention | kWhenNotReady, {0x1E, 0x00, 0x00, 0x00, kControl}}, DiskInquiry},
    {{scsiop::kModeSelect6, 6, kWhenNotReady, {0x0E, 0xFF, 0xFF, 0x00, kControl}}, DiskModeSelect},
    {{scsiop::kModeSense6, 6, kWhenNotReady, {0x17, 0x00, 0xFF, 0x00, kControl}}, DiskModeSense},
    {{scsiop::kStartStopUnit, 6, kWhenNotReady, {0x1E, 0xFF, 0xFF, 0xFC, kControl}}, DiskStartStopUnit},
    {{scsiop::kPreventAllow, 6, kWhenNotReady, {0x1F, 0xFF, 0xFF, 0xFC, kControl}}, DiskPreventAllow},
    {{scsiop::kReadFormatCapacities, 10, 0, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}}, DiskReadFormatCapacities},
    {{scsiop::kReadCapacity, 10, 0, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}}, DiskReadCapacity},
    {{scsiop::kRead10, 10, 0, {0x07, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, kControl}}, DiskRead},
    {{scsiop::kWrite10, 10, 0, {0x07, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, kControl}}, DiskWrite},
    {{scsiop::kSynchronizeCache, 10, 0, {0x19, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, kControl}}, DiskSynchronizeCache},
    {{scsiop::kModeSelect10, 10, kWhenNotReady, {0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}}, DiskModeSelect},
    {{scsiop::kModeSense10, 10, kWhenNotReady, {0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}}, DiskModeSense},
};

// Null for an unknown opcode, which PassGates turns into an invalid-opcode refusal.
const DiskCommand* FindCommand(uint8_t Opcode) {
  for (const DiskCommand& C : kCommands)
    if (C.Shape.Opcode == Opcode) return &C;
  return nullptr;
}

}  // namespace

// Interrupt time counts 100 ns units, so 10000 of them make a millisecond.
uint64_t DiskNowMs() { return KeQueryInterruptTime() / 10000; }

SenseCode DiskCore::NotReady() const {
  // The missing medium is tested first because ReadyAtMs may still hold the deadline of a load
  // that an eject cut short.
  if (!Loaded()) return sense::kNoMedium;
  if (DiskNowMs() < ReadyAtMs) return sense::kBecomingReady;
  return sense::kNoSense;
}

void DiskCore::BeginLoad() {
  Ejected = false;
  // A fixed disk gets 0, a deadline already past, so it is ready at once.
  ReadyAtMs = Removable() ? DiskNowMs() + Model.LoadMs : 0;
}

// The medium stays owned by the drive, so a later BeginLoad can take it back; RemoveMedium is what
// hands it out.
void DiskCore::Eject() {
  if (Medium) Medium->SaveState();
  Ejected = true;
}

DiskDrive::DiskDrive(DiskModel Model) : Core_(std::make_unique<DiskCore>(std::move(Model))) {
  // Makes the first command whose row lacks kNoAttention fail once with the power-on attention.
  Core_->Sense.Attentions.push_back(sense::kPowerOnReset);
}

DiskDrive::~DiskDrive() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  if (Core_->Medium) Core_->Medium->SaveState();
}

std::mutex& DiskDrive::Mutex() { return Core_->Lock; }
// Takes no lock itself. Hold Mutex() around the call and the use of the pointer, since
// RemoveMedium or InsertMedium can otherwise take the medium away. The mutex is not recursive, so
// do not call Execute or HasMedium meanwhile.
DiskMedium* DiskDrive::LoadedMedium() { return Core_->Loaded() ? Core_->Medium.get() : nullptr; }
DeviceIdentity DiskDrive::Identity() const { return Core_->Model.Identity; }

void DiskDrive::Reset() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  // Older attentions are dropped, leaving just the reset one. The medium, its load deadline and
  // the write-cache setting survive.
  Core_->Sense.Attentions.clear();
  Core_->Sense.Attentions.push_back(sense::kPowerOnReset);
  Core_->Prevent = false;
}

ScsiResult DiskDrive::Execute(const ScsiCommand& Cmd) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  DiskCore& C = *Core_;
  const DiskCommand* Row = Cmd.Cdb && Cmd.CdbLength ? FindCommand(Cmd.Cdb[0]) : nullptr;
  ScsiResult R;
  if (PassGates(Cmd, Row ? &Row->Shape : nullptr, C.Sense, C.NotReady(), &R)) R = Row->Run(C, Cmd);
  // REQUEST SENSE is left out because it has just delivered and cleared the stored sense; its own
  // result must not be noted over that.
  if (!Row || Row->Run != DiskRequestSense) C.Sense.Note(R);
  // A parameter list is taken whole; writes count their bytes themselves.
  if (R.Status == SCSISTAT_GOOD && Cmd.Direction == DataDirection::Out && R.Transferred == 0 && Row &&
      Row->Run != DiskWrite)
    R.Transferred = Cmd.DataLength;
  return R;
}

void DiskDrive::InsertMedium(std::unique_ptr<DiskMedium> Medium) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  DiskCore& C = *Core_;
  // The outgoing medium is saved before the assignment below destroys it.
  if (C.Medium) C.Medium->SaveState();
  C.Medium = std::move(Medium);
  C.Prevent = false;
  C.Ejected = false;
  // Inserting null empties the drive without starting a load or queuing an attention.
  if (!C.Medium) return;
  C.BeginLoad();
  if (C.Removable()) C.Sense.Attentions.push_back(sense::kMediumChanged);
}

std::unique_ptr<DiskMedium> DiskDrive::RemoveMedium() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  DiskCore& C = *Core_;
  if (!C.Medium) return nullptr;
  // Must be read before Eject() sets Ejected, or the attention below would never be queued.
  bool WasLoaded = C.Loaded();
  C.Eject();
  // Ejected describes a medium in the slot, and the slot is about to be empty.
  C.Ejected = false;
  C.Prevent = false;
  if (WasLoaded) C.Sense.Attentions.push_back(sense::kMediumChanged);
  return std::move(C.Medium);
}

void DiskDrive::PressEjectButton() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  DiskCore& C = *Core_;
  if (!C.Removable() || !C.Medium) return;
  if (C.Ejected) {
    C.BeginLoad();
  } else if (!C.Prevent) {
    C.Eject();
  } else {
    // A press refused by the lock changes nothing, so it skips the attention that both other
    // branches queue.
    return;
  }
  C.Sense.Attentions.push_back(sense::kMediumChanged);
}

bool DiskDrive::HasMedium() const {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  return Core_->Loaded();
}

void DiskDrive::InjectMediumError(uint32_t Lba) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  // Reads and writes both stop at this block, through FirstBad. Adding the same address twice has
  // no further effect.
  Core_->MediumErrors.insert(Lba);
}

DiskModel DiskModel::RemovableDisk(const DeviceIdentity& Identity) {
  DiskModel M;
  M.Identity = Identity;
  M.Identity.PeripheralType = 0;
  M.Identity.Removable = true;
  return M;
}

DiskModel DiskModel::FixedDisk(const DeviceIdentity& Identity) {
  DiskModel M = RemovableDisk(Identity);
  M.Identity.Removable = false;
  // With Removable false BeginLoad ignores this value, so zero merely matches what the drive does.
  M.LoadMs = 0;
  return M;
}

}  // namespace storage
