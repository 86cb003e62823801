/*
 * Gives installer tests a folder to install from, engines made by the library in it, and views of
 * drive C and the registry. The constructor copies the library through the host path and loads it
 * through the DOS path, so both must name the same directory. HostOf and RegistryText work without
 * that folder.
 */
#include "setup_fixtures.h"

#include <setup/installer_exports.h>

#include <fstream>
#include <vector>

#include "machine_environment.h"

namespace test {

EngineFolder::EngineFolder(const std::string& Name)
    : DriveCTestFolder(Name), DistDos(Dos + "\\Dist"), DistHost(Host / "Dist") {
  std::filesystem::create_directories(DistHost);
  std::filesystem::copy_file(ENGINE_PROBE_PATH, DistHost / "engine_probe.dll");
  Probe = LoadLibraryA((DistDos + "\\engine_probe.dll").c_str());
}

EngineFolder::~EngineFolder() {
  if (Probe) FreeLibrary(Probe);
}

void EngineFolder::Ship(const std::string& File, const std::string& Content) const { Write(DistHost / File, Content); }

SetupEngine* EngineFolder::Engine(LPCSTR Target) const {
  auto create = LibraryExport<CreateProbeEngineFunction>(Probe, "CreateProbeEngine");
  BOOL failed = FALSE;
  return create ? create(Target, &failed) : nullptr;
}

std::filesystem::path HostOf(const std::string& Dos) {
  // Drops the three characters of "C:\"; a shorter string throws out_of_range.
  std::string rest = Dos.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  // Names on C: match in any case.
  std::filesystem::path at = std::filesystem::path(TestMachine()) / "drive_c";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t slash = rest.find('/', start);
    const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string found = part;
    std::error_code ec;
    // A missing directory sets ec and skips the scan, so the part keeps its given spelling and a
    // path not yet created still comes back.
    for (std::filesystem::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
      if (strcasecmp(it->path().filename().c_str(), part.c_str()) == 0) found = it->path().filename();
    at /= found;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return at;
}

std::string RegistryText(HKEY Root, const std::string& Key, const std::string& Name) {
  std::vector<char> data(1 << 16);
  DWORD type = 0, size = 0;
  if (!RegistryReadValue(Key.c_str(), Name.c_str(), data.data(), static_cast<DWORD>(data.size()), &type, &size, Root))
    return "";
  if (type == REG_DWORD) return "dword:" + std::to_string(*reinterpret_cast<DWORD*>(data.data()));
  if (type == REG_MULTI_SZ) {
    std::string text = "multi:";
    for (DWORD at = 0; at < size && data[at];) {
      const std::string entry = data.data() + at;
      // "multi:" has six characters, so only later entries get a bar before them.
      text += (text.size() > 6 ? "|" : "") + entry;
      at += static_cast<DWORD>(entry.size()) + 1;
    }
    return text;
  }
  // Drops one closing NUL: "ab\0" with size 3 gives "sz:ab". Testing size first keeps size - 1
  // from wrapping at zero.
  return "sz:" + std::string(data.data(), size && !data[size - 1] ? size - 1 : size);
}

}  // namespace test
