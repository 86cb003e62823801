#include "control/medium_control.h"

#include <storage/class_driver.h>
#include <storage/disc_images.h>
#include <storage/recorder.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

MediumOutcome Fail(NTSTATUS Status, std::string Message) { return {Status, std::move(Message)}; }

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

// Says why a medium's name was refused, and what a name may be.
std::string NameRefusal(const std::string& Name) {
  return "\"" + Name + "\" is not a file name of the media folder: a name has up to " +
         std::to_string(hostlink::kMaxMediumName) +
         " letters, digits, '-', '_' and '.', does not start with '.', and any extension is .img";
}

storage::DriveDescription* DriveOf(storage::HardwareDescription* Description, char Letter) {
  for (auto& d : Description->Drives)
    if (d.Letter == Letter) return &d;
  return nullptr;
}

// Writes the disc in the drive out as a new plain image in the media folder; refused while a
// program holds the drive for itself or the disc is being written.
MediumOutcome SaveImage(storage::MachineHardware* Hardware, const std::string& MachineFolder, char Letter,
                        const std::string& Name) {
  const std::string drive = std::string("drive ") + Letter + ": ";
  if (!MediumNameAllowed(Name))
    return Fail(STATUS_OBJECT_NAME_INVALID, NameRefusal(Name));
  auto* recorder = dynamic_cast<storage::Recorder*>(Hardware->Device(Letter));
  if (!recorder) return Fail(STATUS_INVALID_DEVICE_REQUEST, drive + "takes no discs");
  storage::CdRomState cls;
  if (storage::CdRomQueryState(Hardware->ClassDevice(Letter), &cls) && cls.ExclusivelyLocked)
    return Fail(STATUS_DEVICE_BUSY, drive + "a program holds the drive for itself (to write the disc)");
  std::error_code ec;
  std::filesystem::create_directories(MachineFolder + "/media", ec);
  std::string error;
  // Refused while the drive writes, saying what it waits for.
  if (!storage::WriteDiscImage(*recorder, MachineFolder + "/media/" + Name, &error))
    return Fail(recorder->DiscBeingWritten() ? STATUS_DEVICE_BUSY : STATUS_UNSUCCESSFUL, drive + error);
  return {STATUS_SUCCESS, std::string("image of the disc in ") + Letter + ": written to media/" + Name};
}

}  // namespace

bool MediumNameAllowed(const std::string& Name) {
  if (Name.empty() || Name.size() > hostlink::kMaxMediumName || Name[0] == '.') return false;
  for (char c : Name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  const size_t dot = Name.find('.');
  return dot == std::string::npos || Name.substr(dot) == ".img";
}

MediumOutcome ControlMedium(storage::MachineHardware* Hardware, storage::HardwareDescription* Description,
                            const std::string& MachineFolder, char Letter, hostlink::MediumAction Action,
                            const std::string& Name, const std::string& NewKind) {
  if (Letter >= 'a' && Letter <= 'z') Letter = static_cast<char>(Letter - 'a' + 'A');
  storage::DriveDescription* drive = DriveOf(Description, Letter);
  if (!Hardware || !drive || !Hardware->Device(Letter)) return Fail(STATUS_NO_SUCH_DEVICE, std::string("no drive ") + Letter + ":");

  std::string error;
  switch (Action) {
    case hostlink::MediumAction::EjectButton: {
      auto* recorder = dynamic_cast<storage::Recorder*>(Hardware->Device(Letter));
      if (!recorder) return Fail(STATUS_INVALID_DEVICE_REQUEST, std::string("drive ") + Letter + ": has no eject button");
      recorder->PressEjectButton();
      return {STATUS_SUCCESS, std::string("eject button of ") + Letter + ": pressed"};
    }
    case hostlink::MediumAction::Remove: {
      NTSTATUS s = Hardware->ChangeMedium(Letter, "", "", &error);
      if (!NT_SUCCESS(s)) return Fail(s, error);
      drive->Medium.clear();
      drive->NewMedium.clear();
      SaveDescription(MachineFolder, *Description);
      return {STATUS_SUCCESS, std::string("medium taken out of ") + Letter + ":"};
    }
    case hostlink::MediumAction::Insert: {
      if (!MediumNameAllowed(Name))
        return Fail(STATUS_OBJECT_NAME_INVALID, NameRefusal(Name));
      NTSTATUS s = Hardware->ChangeMedium(Letter, Name, NewKind, &error);
      if (!NT_SUCCESS(s)) return Fail(s, error);
      drive->Medium = "media/" + Name;
      drive->NewMedium.clear();
      SaveDescription(MachineFolder, *Description);
      return {STATUS_SUCCESS, Name + " in " + Letter + ":"};
    }
    case hostlink::MediumAction::AdoptClosed:
    case hostlink::MediumAction::AdoptOpen: {
      if (!MediumNameAllowed(Name))
        return Fail(STATUS_OBJECT_NAME_INVALID, NameRefusal(Name));
      const auto session = Action == hostlink::MediumAction::AdoptOpen ? storage::AdoptedSession::Open
                                                                       : storage::AdoptedSession::Closed;
      NTSTATUS s = Hardware->AdoptMedium(Letter, Name, NewKind, session, &error);
      if (!NT_SUCCESS(s)) return Fail(s, error);
      drive->Medium = "media/" + Name;
      drive->NewMedium.clear();
      SaveDescription(MachineFolder, *Description);
      return {STATUS_SUCCESS, Name + " in " + Letter + ": as " +
                                  (session == storage::AdoptedSession::Open ? "an appendable " : "a ") + NewKind + " disc"};
    }
    case hostlink::MediumAction::SaveImage:
      return SaveImage(Hardware, MachineFolder, Letter, Name);
  }
  return Fail(STATUS_INVALID_PARAMETER, "unknown action");
}
