// The application installed on the test machine as the installer leaves it: the program and its
// resource library in its folder, which "App Paths\Tovanel.exe" names, and the drive access
// library in the system folder.
#pragma once
#include <disc/api_binding.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../disc/registry_keys.h"
#include "machine_environment.h"
#include "machine_host_path.h"

namespace test {

constexpr char kAppFolder[] = "C:\\Program Files\\Tovanel\\";
constexpr char kAppProgram[] = "C:\\Program Files\\Tovanel\\Tovanel.exe";
constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tovanel.exe";
constexpr char kUserKey[] = "Software\\Korvane\\Tovanel";
constexpr char kSettingsKey[] = "Software\\Korvane\\Tovanel\\Settings";

using testtools::HostPath;

// Puts a built file in the machine as a new file under the name: a library this process has
// loaded from there keeps its pages (a copy over it in place would change them under it).
inline void InstallFileAnew(const std::filesystem::path& From, const std::filesystem::path& To) {
  const std::filesystem::path fresh = To.string() + ".new";
  std::filesystem::copy_file(From, fresh, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(fresh, To);
}

// Installs the files once per test process.
inline void InstallApplication() {
  static const bool installed = [] {
    StartMachine();
    const auto system = std::filesystem::path(TestMachine()) / "drive_c" / "WINDOWS" / "system32";
    InstallFileAnew(ZEVAPI_PATH, system / disc::api::kLibrary);
    const std::filesystem::path folder = HostPath(kAppFolder);
    std::filesystem::create_directories(folder);
    InstallFileAnew(TOVANEL_PATH, folder / "Tovanel.exe");
    InstallFileAnew(TVLRES_PATH, folder / "TVLRes.dll");
    return true;
  }();
  (void)installed;
  // Stand-ins of the maker's other programs clear the App Paths entries when they go, this one's
  // among them: each test finds it again.
  StoreText(HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", kAppFolder);
}

// The stored DWORD setting, or Missing when there is none of that type.
inline DWORD StoredSetting(const char* Name, DWORD Missing = 0xDEADBEEF) {
  const StoredValue v = ReadStored(HKEY_CURRENT_USER, kSettingsKey, Name);
  if (!v.Found || v.Type != REG_DWORD || v.Bytes.size() != 4) return Missing;
  DWORD value = 0;
  std::memcpy(&value, v.Bytes.data(), 4);
  return value;
}

}  // namespace test
