#include "boot/default_install.h"

#include <filesystem>
#include <fstream>

#include <kcf/kcf_transform.h>

#include <storage/class_driver.h>
#include <storage/disk_class.h>
#include <storage/tape_class.h>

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
      {u"cdbport", 0, u"Filter", 1, true},
      // Above the engine on CD-ROM stacks: its entry follows the engine's in LowerFilters.
      {u"ZEVCDBHM", 0, u"Filter", 1, false, true},
      {u"ZEVRTL_M", 1, u"Base", 4},
      // The channel before the drivers that trace into it from their start.
      {u"ZEVDiagM", 1, u"Base", 5},
      // The control-request monitor costs every engine request its decoding: installed
      // disabled, and started once an administrator sets the key's Start to 1. It attaches
      // above the engine's control device before the device manager opens that device.
      {u"ZEVPMonM", 4, u"Base", 6},
      {u"edmcore", 1, u"Base", 7},
      {u"ZEVIFS_M", 2, u"Base"},
      {u"ZEVPoolM", 2, u"Base"},
      // The optical layer of every optical drive: after the core and the device manager.
      {u"ZEVOPIOM", 2, u"Base"},
      // The block layer above it: its start tells the core the I/O layers are up, so it comes
      // in a later group, once the optical layer is there to hear it.
      {u"ZEVBOIOM", 2, u"File System"},
      // The rewritable UDF formatter mounts through the block layer: same group, after it
      // (untagged services of a group start in name order).
      {u"ZEVUDF_M", 2, u"File System"},
      // The write-once UDF formatter: also through the block layer, and ahead of the rewritable
      // one (by name in the group, as its place among the formatters has it).
      {u"ZEVUDFAM", 2, u"File System"},
      // The interface trace hooks cost every traced call a line: installed disabled, and
      // started once an administrator sets the key's Start to 2. Tagged, so that they start
      // first in their group: the block layer's start has the drives configured, and the
      // optical hook attaches then.
      {u"ZEVDHK_M", 4, u"File System", 1},
  };
  return services;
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

// The ANSI code page programs' A calls name files in, where Windows keeps it; a machine's own
// choice stays.
static void WriteCodePage() {
  auto key = RegistryKey::Create(kCodePage);
  if (!key || key->String(u"ACP")) return;
  key->SetString(u"ACP", u"1252");
}

// The product configuration an installation leaves: writing to media allowed. Written only
// where there is none, so that a machine's own settings stay.
static void WriteProductConfig(std::vector<std::string>* Lines) {
  fs::path file = MachineDriversFolder() / "PConfig.KCF";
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

void InstallBuiltFile(const fs::path& From, const fs::path& To, const std::string& File,
                      std::vector<std::string>* Lines) {
  std::error_code ec;
  if (!fs::exists(From / File)) return;
  const bool fresh = !fs::exists(To / File) || fs::last_write_time(From / File) > fs::last_write_time(To / File, ec);
  if (!fresh) return;
  fs::copy_file(From / File, To / File, fs::copy_options::overwrite_existing, ec);
  // Only administrators replace the system's files, whatever the build's file modes.
  if (!ec) {
    fs::permissions(To / File, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    GiveToMachineOwner(To / File);
  }
  Lines->push_back((ec ? "could not install " : "installed ") + File);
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

// Adds the service to a class's LowerFilters unless it is there in any case.
static void AddLowerFilter(const char16_t* ClassKey, const char* ClassName, const std::u16string& Service,
                           std::vector<std::string>* Lines) {
  auto key = RegistryKey::Create(ClassKey);
  if (!key) return;
  std::vector<std::u16string> filters = key->MultiString(u"LowerFilters");
  for (const auto& f : filters)
    if (nt::Upcase(f) == nt::Upcase(Service)) return;
  filters.push_back(Service);
  if (key->SetMultiString(u"LowerFilters", filters))
    Lines->push_back(std::string("lower filter of the ") + ClassName + " class: " + nt::Narrow(Service));
}

// The system's files programs load or start by name from the system folder.
constexpr const char* kSystemFiles[] = {"ADVAPI32.DLL", "WTSAPI32.DLL", "CONTROL.EXE", "HOTADDW.EXE"};

std::vector<std::string> InstallDefaults() {
  std::vector<std::string> lines;
  WriteGroupOrder();
  WriteCodePage();
  WriteProductConfig(&lines);
  InstallSystemClasses(&lines);
  MachineTempFolder();
  fs::path from = HostProgramFolder();
  fs::path to = MachineDriversFolder();
  for (const char* file : kSystemFiles) InstallBuiltFile(from, to.parent_path(), file, &lines);
  for (const auto& service : DefaultServices()) {
    InstallBuiltFile(from, to, nt::Narrow(service.Name) + ".sys", &lines);
    if (service.StorageLowerFilter) {
      AddLowerFilter(storage::kCdRomClassKey, "CD-ROM", service.Name, &lines);
      AddLowerFilter(storage::kDiskClassKey, "disk", service.Name, &lines);
      AddLowerFilter(storage::kTapeClassKey, "tape", service.Name, &lines);
    }
    if (service.CdRomLowerFilter) AddLowerFilter(storage::kCdRomClassKey, "CD-ROM", service.Name, &lines);
    std::u16string path = std::u16string(kServices) + service.Name;
    if (auto existing = RegistryKey::Open(path)) {
      // The load order is the product's, not a setting: a machine made by an earlier build
      // gets the group and tag this build starts the driver in (its start type stays as it was).
      if (service.Group[0] && existing->String(u"Group").value_or(u"") != service.Group &&
          existing->SetString(u"Group", service.Group))
        lines.push_back("service " + nt::Narrow(service.Name) + " moved to group " + nt::Narrow(service.Group));
      if (service.Tag && existing->Dword(u"Tag").value_or(0) != service.Tag && existing->SetDword(u"Tag", service.Tag))
        lines.push_back("service " + nt::Narrow(service.Name) + " moved to tag " + std::to_string(service.Tag));
      continue;
    }
    auto key = RegistryKey::Create(path);
    if (!key) {
      lines.push_back("could not write the service key of " + nt::Narrow(service.Name));
      continue;
    }
    key->SetDword(u"Type", 1);  // kernel driver
    key->SetDword(u"Start", service.Start);
    key->SetDword(u"ErrorControl", 1);
    key->SetString(u"ImagePath", u"System32\\DRIVERS\\" + std::u16string(service.Name) + u".sys",
                   REG_EXPAND_SZ);
    if (service.Group[0]) key->SetString(u"Group", service.Group);
    if (service.Tag) key->SetDword(u"Tag", service.Tag);
    lines.push_back("registered service " + nt::Narrow(service.Name));
  }
  return lines;
}
