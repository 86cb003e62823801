// Puts the memory volume into a machine not yet booted: its driver image in drive_c and its
// service key, started after the file-system core, so that the machine has drive M: served by
// the core. Adds to the machine's first registry file: call it after that file is written.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace memvol {

inline bool AddToMachine(const std::string& MachineFolder, const std::string& DriverImage) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(MachineFolder) / "drive_c" / "memvol";
  fs::create_directories(folder, ec);
  if (!fs::copy_file(DriverImage, folder / "TestMemoryVolume.sys", fs::copy_options::overwrite_existing, ec))
    return false;
  std::ofstream registry(fs::path(MachineFolder) / "registry.reg", std::ios::binary | std::ios::app);
  // Automatic and in no group: it starts after the core, which is in a group.
  registry << "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TestMemoryVolume]\n"
              "\"Type\"=dword:00000001\n"
              "\"Start\"=dword:00000002\n"
              "\"ImagePath\"=\"C:\\\\memvol\\\\TestMemoryVolume.sys\"\n";
  return static_cast<bool>(registry.flush());
}

}  // namespace memvol
