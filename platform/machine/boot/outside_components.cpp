/*
 * Brings the optional parts of the machine into line with its registry settings.
 * LayOutOutsideComponents goes through the class table and either installs a library and registers
 * its server or undoes both. StartOutsideDrivers and StopOutsideDrivers handle the driver and
 * share gRecorderDriverStarted, so that a stop without a successful start does nothing.
 */
#include "boot/outside_components.h"

#include <shared/outside_settings.h>
#include <storage/recorder_reservation_driver.h>

#include <cstdio>
#include <filesystem>

#include "boot/default_install.h"
#include "boot/host_paths.h"
#include "boot/registry_key.h"
#include "ob/object.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMachineRoot[] = "\\Registry\\Machine\\";
constexpr char kClassIds[] = "\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\";
// The folder as it is written into the registry; copying and removing work on a host path instead.
constexpr char kSystemFolder[] = "C:\\WINDOWS\\system32\\";

// A class served by a library of the system folder.
struct OptionalClass {
  const char* Setting;  // the value in outside_settings::kOutsideSettingsKey
  const char* ClassId;
  const char* Library;
};
constexpr OptionalClass kOptionalClasses[] = {
    {outside_settings::kPopupManagerValue, outside_settings::kPopupManagerClass,
     outside_settings::kPopupManagerLibrary},
};

bool gRecorderDriverStarted = false;

// Without the key the answer is false; a value that is missing or not a DWORD counts as 0 before
// the comparison.
bool Wanted(const char* Setting) {
  auto key = RegistryKey::Open(nt::Widen(std::string(kMachineRoot) + outside_settings::kOutsideSettingsKey));
  return key && key->Dword(nt::Widen(Setting)).value_or(0) == outside_settings::kInstalled;
}

void Install(const OptionalClass& C, const fs::path& System32, std::vector<std::string>* Lines) {
  // The library is put in place before the class is pointed at it, the reverse of the order in
  // Remove.
  InstallBuiltFile(HostProgramFolder(), System32, C.Library, Lines);
  auto server = RegistryKey::Create(nt::Widen(std::string(kClassIds) + C.ClassId + "\\InprocServer32"));
  const std::u16string path = nt::Widen(std::string(kSystemFolder) + C.Library);
  // The empty name means the key's default value. When it already holds the path there is nothing
  // to write or report.
  if (!server || server->String(u"") == path) return;
  Lines->push_back((server->SetString(u"", path) ? "registered " : "could not register ") + std::string(C.Library));
}

// The class's server goes first, so that no program finds a class whose library is gone.
void Remove(const OptionalClass& C, const fs::path& System32, std::vector<std::string>* Lines) {
  if (auto server = RegistryKey::Open(nt::Widen(std::string(kClassIds) + C.ClassId + "\\InprocServer32"))) {
    if (server->String(u"") && server->DeleteValue(u"")) Lines->push_back("unregistered " + std::string(C.Library));
  }
  std::error_code ec;
  // The call answers false for an absent file as well as for an error, so a component that was
  // never installed adds no line.
  if (fs::remove(System32 / C.Library, ec)) Lines->push_back("removed " + std::string(C.Library));
}

}  // namespace

std::vector<std::string> LayOutOutsideComponents() {
  std::vector<std::string> lines;
  const fs::path system32 = MachineDriversFolder().parent_path();
  for (const OptionalClass& c : kOptionalClasses) {
    if (Wanted(c.Setting))
      Install(c, system32, &lines);
    else
      Remove(c, system32, &lines);
  }
  return lines;
}

bool StartOutsideDrivers(std::vector<std::string>* Lines) {
  // A driver nobody asked for is not a failure.
  if (!Wanted(outside_settings::kRecorderDriverValue)) return true;
  const NTSTATUS s = storage::RecorderReservationDriver::Start();
  gRecorderDriverStarted = NT_SUCCESS(s);
  // The longest line needs 47 bytes: 30 of fixed text, 8 digits, 8 for " started" and the
  // terminator.
  char line[96];
  std::snprintf(line, sizeof line, "recorder reservation driver 0x%08X%s", static_cast<unsigned>(s),
                gRecorderDriverStarted ? " started" : " FAILED");
  Lines->push_back(line);
  return gRecorderDriverStarted;
}

void StopOutsideDrivers() {
  if (gRecorderDriverStarted) storage::RecorderReservationDriver::Stop();
  gRecorderDriverStarted = false;
}
