// Asking a machine not yet booted for one of the outside components it has only on request
// (shared/outside_settings.h): the setting is added to the machine's first registry file, so
// that the host's first boot already has the component.
#pragma once
#include <shared/outside_settings.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace test {

// Call it after the registry file was begun (a test driver's install writes it first).
inline bool AskForOutsideComponent(const std::string& MachineFolder, const char* Value) {
  std::ofstream registry(std::filesystem::path(MachineFolder) / "registry.reg", std::ios::binary | std::ios::app);
  registry << "\n[HKEY_LOCAL_MACHINE\\" << outside_settings::kOutsideSettingsKey << "]\n\"" << Value
           << "\"=dword:" << std::hex << outside_settings::kInstalled << "\n";
  return static_cast<bool>(registry.flush());
}

}  // namespace test
