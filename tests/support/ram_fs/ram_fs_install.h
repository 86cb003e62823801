// Puts the RAM-disk file system into a machine not yet booted: its driver image in drive_c and
// its service key, so that the host loads it at boot and the machine has drive R:. Writes the
// machine's first registry file: call it before the machine's first boot.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace ramfs {

inline bool InstallInMachine(const std::string& MachineFolder, const std::string& DriverImage) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(MachineFolder) / "drive_c" / "ramfs";
  fs::create_directories(folder, ec);
  if (!fs::copy_file(DriverImage, folder / "TestRamFs.sys", fs::copy_options::overwrite_existing, ec)) return false;
  std::ofstream registry(fs::path(MachineFolder) / "registry.reg", std::ios::binary);
  registry << "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TestRamFs]\n"
              "\"Type\"=dword:00000002\n"
              "\"Start\"=dword:00000001\n"
              "\"ImagePath\"=\"C:\\\\ramfs\\\\TestRamFs.sys\"\n";
  return static_cast<bool>(registry.flush());
}

}  // namespace ramfs
