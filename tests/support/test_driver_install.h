// Putting a test driver image into a machine not yet booted: the image in a folder of drive_c
// and its service key in the machine's first registry file, so that the host loads it at boot.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace test {

struct TestDriverService {
  const char* Name;    // the service key's name
  const char* Folder;  // the folder under drive_c that holds the image
  unsigned Type;       // 1 kernel driver, 2 file-system driver
  unsigned Start;      // 1 system, 2 automatic
};

// Copies the image to C:\<Folder>\<Name>.sys and writes the service key, either as the first
// key of a new registry file or added to the one there.
inline bool InstallTestDriver(const std::string& MachineFolder, const std::string& DriverImage,
                              const TestDriverService& Service, bool AddToRegistry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(MachineFolder) / "drive_c" / Service.Folder;
  const std::string file = std::string(Service.Name) + ".sys";
  fs::create_directories(folder, ec);
  if (!fs::copy_file(DriverImage, folder / file, fs::copy_options::overwrite_existing, ec)) return false;
  std::ofstream registry(fs::path(MachineFolder) / "registry.reg",
                         AddToRegistry ? std::ios::binary | std::ios::app : std::ios::binary);
  if (!AddToRegistry) registry << "REGEDIT4\n";
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "\"Type\"=dword:%08x\n\"Start\"=dword:%08x\n", Service.Type, Service.Start);
  registry << "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" << Service.Name << "]\n"
           << numbers << "\"ImagePath\"=\"C:\\\\" << Service.Folder << "\\\\" << file << "\"\n";
  return static_cast<bool>(registry.flush());
}

}  // namespace test
