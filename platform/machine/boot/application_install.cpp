/*
 * Puts the desktop application on the machine's C: drive: its program and resource library in
 * their own folder, the access library in the system folder, and the folder's location in the
 * registry. InstallBuiltFile does the copying and adds the report lines.
 */
#include "boot/application_install.h"

#include <nt/machine.h>

#include "boot/default_install.h"
#include "boot/host_paths.h"
#include "boot/registry_key.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kAppPaths[] =
    u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tovanel.exe";
constexpr const char* kApplicationFiles[] = {"Tovanel.exe", "TVLRes.dll"};
constexpr char kAccessLibrary[] = "ZEVAPI_W.dll";

}  // namespace

std::vector<std::string> InstallApplication(const fs::path& From) {
  std::vector<std::string> lines;
  std::error_code ec;
  // The program stands for the whole application: when the build lacks it, no folder, file or key
  // is made.
  if (!fs::exists(From / kApplicationFiles[0], ec)) return lines;
  const fs::path folder = fs::path(NtMachineDriveC()) / "Program Files" / "Tovanel";
  fs::create_directories(folder, ec);
  for (const char* file : kApplicationFiles) InstallBuiltFile(From, folder, file, &lines);
  // The drive access library the application loads by name from the system folder.
  InstallBuiltFile(From, MachineDriversFolder().parent_path(), kAccessLibrary, &lines);
  auto key = RegistryKey::Create(kAppPaths);
  // An existing Path value keeps both values as they are.
  if (key && !key->String(u"Path")) {
    const std::string path = kApplicationFolderDos;
    key->SetString(u"Path", std::u16string(path.begin(), path.end()));
    key->SetString(u"", std::u16string(path.begin(), path.end()) + u"Tovanel.exe");
  }
  return lines;
}
