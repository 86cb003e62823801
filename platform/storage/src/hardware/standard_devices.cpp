// The standard device models of a machine's drives (the recorder its identity makes — MMC, or
// one of the older CD recorders — the tape drive and the disk drive) with the media their
// hardware description names, and the operator's changes of those media.
#include "standard_devices.h"

#include <storage/disk.h>
#include <storage/medium.h>
#include <storage/recorder.h>
#include <storage/tape.h>

#include <cstdio>
#include <filesystem>

#include "medium_paths.h"

namespace storage {
namespace {

// The medium on file at Base, or a new blank one of the NewMedium kind when there is none.
// Load(Base, Error) and Make(Error) are the medium type's own.
template <typename Load, typename Make>
auto OpenMedium(const std::string& Base, const std::string& NewMedium, std::string* Error, Load&& LoadFn,
                Make&& MakeFn) -> decltype(LoadFn(Base, Error)) {
  std::error_code ec;
  if (std::filesystem::exists(Base + ".state", ec)) return LoadFn(Base, Error);
  if (NewMedium.empty()) {
    *Error = "no medium files at " + Base;
    return nullptr;
  }
  std::filesystem::create_directories(std::filesystem::path(Base).parent_path(), ec);
  return MakeFn(Error);
}

std::unique_ptr<Medium> OpenDisc(const std::string& Base, const std::string& NewMedium, std::string* Error) {
  return OpenMedium(Base, NewMedium, Error, Medium::Load, [&](std::string* E) -> std::unique_ptr<Medium> {
    const ProfileInfo* profile = FindProfileByName(NewMedium);
    if (!profile) return *E = "unknown disc kind \"" + NewMedium + "\" (the kinds: " + ProfileNames() + ")", nullptr;
    return Medium::CreateBlank(Base, profile->Number, 0, E);
  });
}

std::unique_ptr<TapeCartridge> OpenCartridge(const std::string& Base, const std::string& NewMedium, std::string* Error) {
  return OpenMedium(Base, NewMedium, Error, TapeCartridge::Load, [&](std::string* E) -> std::unique_ptr<TapeCartridge> {
    const TapeFormat* format = FindTapeFormat(NewMedium);
    if (!format) return *E = "unknown tape format \"" + NewMedium + "\"", nullptr;
    return TapeCartridge::CreateBlank(Base, *format, 0, E);
  });
}

std::unique_ptr<DiskMedium> OpenDiskMedium(const std::string& Base, const std::string& NewMedium, std::string* Error) {
  return OpenMedium(Base, NewMedium, Error, DiskMedium::Load, [&](std::string* E) -> std::unique_ptr<DiskMedium> {
    DiskMediumState state;
    if (!ParseDiskMediumKind(NewMedium, &state)) return *E = "unknown disk medium \"" + NewMedium + "\"", nullptr;
    return DiskMedium::CreateBlank(Base, state, E);
  });
}

// The medium a drive starts with; a refused one leaves it empty with a word on stderr.
template <typename Open>
auto StartingMedium(const DriveDescription& Drive, Open&& OpenFn) -> decltype(OpenFn("", "", nullptr)) {
  if (Drive.Medium.empty()) return nullptr;
  std::string error, base;
  // Its files are checked as an operator's insert checks them: no link among them leads out.
  decltype(OpenFn("", "", nullptr)) medium;
  if (MediumBaseInside(Drive.MachineFolder, Drive.Medium, &base, &error))
    medium = OpenFn(base, Drive.NewMedium, &error);
  if (!medium)
    std::fprintf(stderr, "drive %c: medium %s refused: %s; the drive stays empty\n", Drive.Letter,
                 Drive.Medium.c_str(), error.c_str());
  return medium;
}

DeviceIdentity IdentityOf(const DriveDescription& Drive, uint8_t Type, bool Removable) {
  DeviceIdentity identity;
  identity.PeripheralType = Type;
  identity.Removable = Removable;
  identity.Vendor = Drive.Vendor;
  identity.Product = Drive.Product;
  identity.Revision = Drive.Revision;
  return identity;
}

std::unique_ptr<ScsiDevice> MakeRecorder(const DriveDescription& Drive) {
  // The identity chooses the model: the older CD recorders speak their own command sets.
  auto recorder = std::make_unique<Recorder>(RecorderModel::ForIdentity(IdentityOf(Drive, 5, true)));
  recorder->SetLongOperationSpeedup(Drive.LongOperationSpeedup);
  if (auto disc = StartingMedium(Drive, OpenDisc)) recorder->InsertMedium(std::move(disc));
  return recorder;
}

std::unique_ptr<ScsiDevice> MakeTape(const DriveDescription& Drive) {
  DeviceIdentity identity = IdentityOf(Drive, 1, true);
  auto tape = std::make_unique<TapeDrive>(Drive.CapabilitiesPage ? TapeModel::CapabilitiesTape(identity)
                                                                 : TapeModel::ScsiTape(identity));
  if (auto cartridge = StartingMedium(Drive, OpenCartridge)) tape->InsertCartridge(std::move(cartridge));
  return tape;
}

std::unique_ptr<ScsiDevice> MakeDisk(const DriveDescription& Drive) {
  DeviceIdentity identity = IdentityOf(Drive, 0, Drive.Removable);
  auto disk = std::make_unique<DiskDrive>(Drive.Removable ? DiskModel::RemovableDisk(identity)
                                                          : DiskModel::FixedDisk(identity));
  if (auto medium = StartingMedium(Drive, OpenDiskMedium)) disk->InsertMedium(std::move(medium));
  return disk;
}

// Takes the old medium out and puts the new one in, or only takes it out.
template <typename Device, typename Open, typename Insert, typename Remove>
bool Change(Device* D, const std::string& Base, const std::string& NewMedium, std::string* Error, Open&& OpenFn,
            Insert&& InsertFn, Remove&& RemoveFn) {
  if (!D) return *Error = "the drive's device is not a standard model", false;
  if (Base.empty()) {
    RemoveFn(*D);
    return true;
  }
  // A new medium never takes the place of one on file: the operator's existing disc would be
  // loaded in its place, or lost.
  std::error_code ec;
  if (!NewMedium.empty() && std::filesystem::exists(Base + ".state", ec))
    return *Error = std::filesystem::path(Base).filename().string() + " exists; insert it without --new, or choose another name", false;
  auto medium = OpenFn(Base, NewMedium, Error);
  if (!medium) return false;
  InsertFn(*D, std::move(medium));
  return true;
}

}  // namespace

void RegisterStandardDevices() {
  RegisterDeviceFactory(DriveKind::Recorder, MakeRecorder);
  RegisterDeviceFactory(DriveKind::Tape, MakeTape);
  RegisterDeviceFactory(DriveKind::Disk, MakeDisk);
}

bool ChangeStandardMedium(const DriveDescription& Drive, ScsiDevice& Device, const std::string& Base,
                          const std::string& NewMedium, std::string* Error) {
  switch (Drive.Kind) {
    case DriveKind::Recorder:
    case DriveKind::CdRom:
      return Change(
          dynamic_cast<Recorder*>(&Device), Base, NewMedium, Error, OpenDisc,
          [](Recorder& R, std::unique_ptr<Medium> M) { R.InsertMedium(std::move(M)); },
          [](Recorder& R) { R.RemoveMedium(); });
    case DriveKind::Tape:
      return Change(
          dynamic_cast<TapeDrive*>(&Device), Base, NewMedium, Error, OpenCartridge,
          [](TapeDrive& T, std::unique_ptr<TapeCartridge> C) { T.InsertCartridge(std::move(C)); },
          [](TapeDrive& T) { T.RemoveCartridge(); });
    case DriveKind::Disk:
      if (!Drive.Removable) return *Error = "a fixed disk's medium cannot be changed", false;
      return Change(
          dynamic_cast<DiskDrive*>(&Device), Base, NewMedium, Error, OpenDiskMedium,
          [](DiskDrive& D, std::unique_ptr<DiskMedium> M) { D.InsertMedium(std::move(M)); },
          [](DiskDrive& D) { D.RemoveMedium(); });
  }
  return *Error = "unknown kind of drive", false;
}

}  // namespace storage
