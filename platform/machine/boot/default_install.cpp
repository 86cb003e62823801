#include "boot/default_install.h"

#include <filesystem>
#include <fstream>

#include <kcf/kcf_transform.h>
#include <nt/machine.h>

#include <storage/class_driver.h>
#include <storage/disk_class.h>
#include <storage/tape_class.h>
#include <strings.h>

#include "boot/host_paths.h"
#include "boot/registry_key.h"
#include "ob/object.h"

namespace fs = std::filesystem;

static const char16_t kServices[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\";
static const char16_t kCodePage[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
static const char16_t kClassIds[] = u"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\";
static const char16_t kGroupOrder[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder";

const std::vector<DefaultService>& DefaultServices() {
  static const std::vector<DefaultService> services = {
      // The channel before the drivers that trace into it from their start.
      {u"ZEVDiagM", 1, u"Base", 5},
      // The control-request monitor costs every engine request its decoding: installed
      // disabled, and started once an administrator sets the key's Start to 1. It attaches
      // above the engine's control device before the device manager opens that device.
      {u"ZEVPMonM", 4, u"Base", 6},
      // The interface trace hooks cost every traced call a line: installed disabled, and
      // started once an administrator sets the key's Start to 2.
      {u"ZEVDHK_M", 4, u"File System", 1, u"ZEV"},
  };
  return services;
}

// What the system's installer ships beside itself: the build's files of the drivers its install
// pass names, its own library and program, and the product configuration.
constexpr const char* kInstallerFiles[] = {"ZEVInstW.dll", "ZEVUninW.exe"};
constexpr const char* kSystemDriverFiles[] = {"ZEVRTL_M.sys", "ZEVCDBHM.sys", "ZEVIFS_M.sys", "ZEVPoolM.sys",
                                              "ZEVOPIOM.sys", "ZEVBOIOM.sys", "ZEVUDF_M.sys", "ZEVUDFAM.sys",
                                              "ZEVBMFSM.sys", "cdbport.sys",  "edmcore.sys"};

// The system's runtime, which the diagnostics drivers link.
constexpr char16_t kSystemRuntimeService[] = u"ZEVRTL_M";

fs::path InstallerFolder() {
  fs::path folder = fs::path(NtMachineDriveC()) / "Program Files" / "Common Files" / "Korvane Shared" / "9.0" / "DLLShared";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

static void WriteGroupOrder() {
  auto key = RegistryKey::Create(kGroupOrder);
  if (!key || !key->MultiString(u"List").empty()) return;
  key->SetMultiString(u"List", {u"Boot Bus Extender", u"System Bus Extender", u"SCSI miniport",
                                u"Port", u"Primary Disk", u"SCSI Class", u"SCSI CDROM Class",
                                u"Filter", u"Boot File System", u"Base", u"Pointer Port",
                                u"Keyboard Port", u"Video", u"File System", u"Event Log",
                                u"Extended Base"});
}

// Keys every Windows installation has, which installers add their values to and leave in place
// when they remove them: the device classes of the machine's drives, the shared files' counts
// and the Session Manager's.
static void WriteOsKeys() {
  for (const char16_t* key : {storage::kCdRomClassKey, storage::kDiskClassKey, storage::kTapeClassKey,
                              u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                              u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"})
    RegistryKey::Create(key);
}

// The ANSI code page programs' A calls name files in, where Windows keeps it; a machine's own
// choice stays.
static void WriteCodePage() {
  auto key = RegistryKey::Create(kCodePage);
  if (!key || key->String(u"ACP")) return;
  key->SetString(u"ACP", u"1252");
}

// The product configuration the installer ships: writing to media allowed. Written only where
// there is none, so that a machine's own settings stay.
static void WriteProductConfig(std::vector<std::string>* Lines) {
  fs::path file = InstallerFolder() / "PConfig.KCF";
  std::error_code ec;
  if (fs::exists(file, ec)) return;
  std::string text = ";KCF\r\nAllowWrite=1\r\n";
  kcf::Scramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  std::ofstream out(file, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  GiveToMachineOwner(file);
  Lines->push_back(out ? "installed PConfig.KCF" : "could not install PConfig.KCF");
}

// The entry of Folder named Name in any case; empty when there is none.
static fs::path EntryIgnoringCase(const fs::path& Folder, const std::string& Name) {
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    if (strcasecmp(it->path().filename().c_str(), Name.c_str()) == 0) return it->path();
  return {};
}

void InstallBuiltFile(const fs::path& From, const fs::path& To, const std::string& File,
                      std::vector<std::string>* Lines) {
  std::error_code ec;
  if (!fs::exists(From / File)) return;
  // C: ignores case: a file the machine already has keeps the name it was given there.
  fs::path target = EntryIgnoringCase(To, File);
  if (target.empty()) target = To / File;
  const bool fresh = !fs::exists(target) || fs::last_write_time(From / File) > fs::last_write_time(target, ec);
  if (!fresh) return;
  fs::copy_file(From / File, target, fs::copy_options::overwrite_existing, ec);
  // Only administrators replace the system's files, whatever the build's file modes.
  if (!ec) {
    fs::permissions(target, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    GiveToMachineOwner(target);
  }
  Lines->push_back((ec ? "could not install " : "installed ") + target.filename().string());
}

// The system's own COM classes, served by its libraries in system32: each class's
// InprocServer32 names its library, written where missing.
static void InstallSystemClasses(std::vector<std::string>* Lines) {
  struct SystemClass {
    const char16_t* Id;
    const char* Library;
  };
  static const SystemClass classes[] = {
      {u"{F8383852-FCD3-11D1-A6B9-006097DF5BD4}", "Shell32.dll"},  // the progress dialog
      {u"{00021401-0000-0000-C000-000000000046}", "Shell32.dll"},  // shell links
      {u"{079AA557-4A18-424A-8EEE-E39F0A8D41B9}", "SaxReader.dll"},  // the SAX XML reader
  };
  const fs::path system32 = MachineDriversFolder().parent_path();
  for (const SystemClass& c : classes) {
    InstallBuiltFile(HostProgramFolder(), system32, c.Library, Lines);
    auto server = RegistryKey::Create(std::u16string(kClassIds) + c.Id + u"\\InprocServer32");
    if (!server || server->String(u"")) continue;
    const std::string path = std::string("C:\\WINDOWS\\system32\\") + c.Library;
    server->SetString(u"", std::u16string(path.begin(), path.end()));
  }
}

// A system driver the machine has installed is refreshed from a newer build, under the name
// the installer gave it; the host never adds one.
static void RefreshInstalledDriver(const fs::path& From, const std::string& File, std::vector<std::string>* Lines) {
  const fs::path installed = EntryIgnoringCase(MachineDriversFolder(), File);
  std::error_code ec;
  if (installed.empty() || !fs::exists(From / File, ec)) return;
  if (fs::last_write_time(From / File, ec) <= fs::last_write_time(installed, ec)) return;
  fs::copy_file(From / File, installed, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    fs::permissions(installed, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    GiveToMachineOwner(installed);
  }
  Lines->push_back((ec ? "could not refresh " : "refreshed ") + installed.filename().string());
}

// The system's files programs load or start by name from the system folder.
constexpr const char* kSystemFiles[] = {"ADVAPI32.DLL", "WTSAPI32.DLL", "CONTROL.EXE", "HOTADDW.EXE"};

std::vector<std::string> InstallDefaults() {
  std::vector<std::string> lines;
  WriteGroupOrder();
  WriteOsKeys();
  WriteCodePage();
  WriteProductConfig(&lines);
  InstallSystemClasses(&lines);
  MachineTempFolder();
  fs::path from = HostProgramFolder();
  fs::path to = MachineDriversFolder();
  for (const char* file : kSystemFiles) InstallBuiltFile(from, to.parent_path(), file, &lines);
  const fs::path installer = InstallerFolder();
  for (const char* file : kInstallerFiles) InstallBuiltFile(from, installer, file, &lines);
  for (const char* file : kSystemDriverFiles) {
    InstallBuiltFile(from, installer, file, &lines);
    RefreshInstalledDriver(from, file, &lines);
  }
  return lines;
}

std::vector<std::string> InstallDiagnosticsDrivers() {
  std::vector<std::string> lines;
  // They trace the system's drivers and link its runtime: without the system, none.
  if (!RegistryKey::Open(std::u16string(kServices) + kSystemRuntimeService)) return lines;
  fs::path from = HostProgramFolder();
  fs::path to = MachineDriversFolder();
  for (const auto& service : DefaultServices()) {
    const std::u16string folder = service.Folder ? service.Folder : u"DRIVERS";
    fs::path into = service.Folder ? to.parent_path() / nt::Narrow(service.Folder) : to;
    std::error_code ec;
    fs::create_directories(into, ec);
    InstallBuiltFile(from, into, nt::Narrow(service.Name) + ".sys", &lines);
    std::u16string path = std::u16string(kServices) + service.Name;
    if (RegistryKey::Open(path)) continue;
    auto key = RegistryKey::Create(path);
    if (!key) {
      lines.push_back("could not write the service key of " + nt::Narrow(service.Name));
      continue;
    }
    key->SetDword(u"Type", 1);  // kernel driver
    key->SetDword(u"Start", service.Start);
    key->SetDword(u"ErrorControl", 1);
    key->SetString(u"ImagePath", u"System32\\" + folder + u"\\" + std::u16string(service.Name) + u".sys",
                   REG_EXPAND_SZ);
    if (service.Group[0]) key->SetString(u"Group", service.Group);
    if (service.Tag) key->SetDword(u"Tag", service.Tag);
    lines.push_back("registered service " + nt::Narrow(service.Name));
  }
  return lines;
}
