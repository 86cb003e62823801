// The standard device models of a machine's drives: the recorder its identity makes (MMC, or
// one of the older CD recorders) with the medium its hardware description names.
#include <storage/hardware.h>
#include <storage/medium.h>
#include <storage/recorder.h>

#include <cstdio>
#include <filesystem>

namespace storage {
namespace {

std::string MediumBase(const DriveDescription& Drive) {
  std::string base = Drive.MachineFolder + "/" + Drive.Medium;
  const std::string ending = ".img";
  if (base.size() > ending.size() && base.compare(base.size() - ending.size(), ending.size(), ending) == 0)
    base.resize(base.size() - ending.size());
  return base;
}

// The disc in the drive at start: the one on file, or a new blank one, or none.
std::unique_ptr<Medium> StartingMedium(const DriveDescription& Drive) {
  if (Drive.Medium.empty()) return nullptr;
  std::string base = MediumBase(Drive);
  std::string error;
  std::error_code ec;
  std::unique_ptr<Medium> disc;
  if (std::filesystem::exists(base + ".state", ec)) {
    disc = Medium::Load(base, &error);
  } else if (const ProfileInfo* profile = FindProfileByName(Drive.NewMedium)) {
    std::filesystem::create_directories(std::filesystem::path(base).parent_path(), ec);
    disc = Medium::CreateBlank(base, profile->Number, 0, &error);
  } else if (!Drive.NewMedium.empty()) {
    error = "unknown medium kind \"" + Drive.NewMedium + "\"";
  } else {
    error = "no medium files at " + base;
  }
  if (!disc)
    std::fprintf(stderr, "drive %c: medium %s refused: %s; the tray stays empty\n", Drive.Letter,
                 Drive.Medium.c_str(), error.c_str());
  return disc;
}

std::unique_ptr<ScsiDevice> MakeRecorder(const DriveDescription& Drive) {
  DeviceIdentity identity;
  identity.PeripheralType = 5;
  identity.Removable = true;
  identity.Vendor = Drive.Vendor;
  identity.Product = Drive.Product;
  identity.Revision = Drive.Revision;
  // The identity chooses the model: the older CD recorders speak their own command sets.
  auto recorder = std::make_unique<Recorder>(RecorderModel::ForIdentity(identity));
  if (auto disc = StartingMedium(Drive)) recorder->InsertMedium(std::move(disc));
  return recorder;
}

}  // namespace

void RegisterStandardDevices() { RegisterDeviceFactory(DriveKind::Recorder, MakeRecorder); }

}  // namespace storage
