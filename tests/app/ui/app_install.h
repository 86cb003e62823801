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

// Installs once per test process.
inline void InstallApplication() {
  static const bool installed = [] {
    StartMachine();
    const auto copy = std::filesystem::copy_options::overwrite_existing;
    const auto system = std::filesystem::path(TestMachine()) / "drive_c" / "WINDOWS" / "system32";
    std::filesystem::copy_file(ZEVAPI_PATH, system / disc::api::kLibrary, copy);
    const std::filesystem::path folder = HostPath(kAppFolder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(TOVANEL_PATH, folder / "Tovanel.exe", copy);
    std::filesystem::copy_file(TVLRES_PATH, folder / "TVLRes.dll", copy);
    StoreText(HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", kAppFolder);
    return true;
  }();
  (void)installed;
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
