#include "medium_control.h"

#include <storage/medium.h>
#include <storage/recorder.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

MediumOutcome Fail(NTSTATUS Status, std::string Message) { return {Status, std::move(Message)}; }

// The disc files of a name: "<machine>/media/<name without .img>".
std::string BaseOf(const std::string& MachineFolder, const std::string& Name) {
  std::string stem = Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".img") == 0 ? Name.substr(0, Name.size() - 4) : Name;
  return MachineFolder + "/media/" + stem;
}

bool InAnyDrive(storage::MachineHardware* Hardware, const std::string& Base) {
  bool found = false;
  for (char letter = 'A'; letter <= 'Z' && !found; ++letter) {
    auto* recorder = dynamic_cast<storage::Recorder*>(Hardware->Device(letter));
    if (!recorder) continue;
    recorder->WithMedium([&](storage::Medium* Disc) { found = Disc && Disc->Base() == Base; });
  }
  return found;
}

// Writes the description beside the old one and renames it over, so a crash leaves one whole.
bool SaveDescription(const std::string& MachineFolder, const storage::HardwareDescription& Description) {
  const std::string path = MachineFolder + "/hardware.ini", temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << storage::FormatHardware(Description);
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

storage::DriveDescription* DriveOf(storage::HardwareDescription* Description, char Letter) {
  for (auto& d : Description->Drives)
    if (d.Letter == Letter) return &d;
  return nullptr;
}

}  // namespace

bool MediumNameAllowed(const std::string& Name) {
  if (Name.empty() || Name.size() > 64 || Name[0] == '.') return false;
  for (char c : Name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  const size_t dot = Name.find('.');
  return dot == std::string::npos || Name.substr(dot) == ".img";
}

MediumOutcome ControlMedium(storage::MachineHardware* Hardware, storage::HardwareDescription* Description,
                            const std::string& MachineFolder, char Letter, hostlink::MediumAction Action,
                            uint16_t Profile, const std::string& Name) {
  if (Letter >= 'a' && Letter <= 'z') Letter = static_cast<char>(Letter - 'a' + 'A');
  auto* recorder = Hardware ? dynamic_cast<storage::Recorder*>(Hardware->Device(Letter)) : nullptr;
  storage::DriveDescription* drive = DriveOf(Description, Letter);
  if (!recorder || !drive) return Fail(STATUS_NO_SUCH_DEVICE, std::string("no drive ") + Letter + ": takes discs");

  switch (Action) {
    case hostlink::MediumAction::EjectButton:
      recorder->PressEjectButton();
      return {STATUS_SUCCESS, std::string("eject button of ") + Letter + ": pressed"};
    case hostlink::MediumAction::Remove: {
      if (!recorder->HasMedium()) return Fail(STATUS_NO_MEDIA_IN_DEVICE, std::string("no disc in ") + Letter + ":");
      recorder->RemoveMedium();  // its state is saved as it goes
      drive->Medium.clear();
      drive->NewMedium.clear();
      SaveDescription(MachineFolder, *Description);
      return {STATUS_SUCCESS, std::string("disc taken out of ") + Letter + ":"};
    }
    case hostlink::MediumAction::Insert:
      break;
    default:
      return Fail(STATUS_INVALID_PARAMETER, "unknown action");
  }

  if (!MediumNameAllowed(Name))
    return Fail(STATUS_OBJECT_NAME_INVALID, "\"" + Name + "\" is not a file name of the media folder");
  if (recorder->HasMedium()) return Fail(STATUS_DEVICE_BUSY, std::string("the tray of ") + Letter + ": holds a disc");
  const std::string base = BaseOf(MachineFolder, Name);
  if (InAnyDrive(Hardware, base)) return Fail(STATUS_SHARING_VIOLATION, Name + " is in a drive already");
  std::string error;
  std::unique_ptr<storage::Medium> disc;
  if (Profile) {
    if (!storage::FindProfile(Profile)) return Fail(STATUS_INVALID_PARAMETER, "unknown medium kind");
    std::error_code ec;
    if (std::filesystem::exists(base + ".state", ec) || std::filesystem::exists(base + ".img", ec))
      return Fail(STATUS_OBJECT_NAME_COLLISION, Name + " exists; a new disc needs a new name");
    std::filesystem::create_directories(MachineFolder + "/media", ec);
    disc = storage::Medium::CreateBlank(base, Profile, 0, &error);
  } else {
    disc = storage::Medium::Load(base, &error);
  }
  if (!disc) return Fail(STATUS_UNRECOGNIZED_MEDIA, Name + " refused: " + error);
  const std::string kind = disc->Info().Name;
  recorder->InsertMedium(std::move(disc));
  drive->Medium = "media/" + base.substr(base.rfind('/') + 1) + ".img";
  drive->NewMedium.clear();
  SaveDescription(MachineFolder, *Description);
  return {STATUS_SUCCESS, std::string(kind) + " " + Name + " in " + Letter + ":"};
}
