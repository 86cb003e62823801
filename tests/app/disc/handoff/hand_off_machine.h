// The maker's other applications on the test machine: a program that records its arguments,
// installed under an application's file name and registered in the system's App Paths.
#pragma once
#include <disc/app_launch.h>
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "machine_environment.h"
#include "machine_files.h"
#include "../drop_block.h"
#include "../registry_keys.h"

namespace test {

constexpr char kAppPathsFolder[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr char kAppsFolder[] = "C:\\Program Files\\Maker Apps";
constexpr const char* kMakerPrograms[] = {"Fabrin9.exe", "Vidora9.exe",  "Dupliva9.exe",
                                          "Tovanel.exe", "Pictalo9.exe", "Cantrel9.exe"};

// Installs and removes the stand-ins; everything it put on the machine goes when it ends.
class MakerApps {
 public:
  MakerApps() { Clear(); }
  ~MakerApps() { Clear(); }
  MakerApps(const MakerApps&) = delete;
  MakerApps& operator=(const MakerApps&) = delete;

  // The stand-in installed as Executable; answers its machine path.
  std::string Install(const std::string& Executable) {
    std::filesystem::create_directories(HostFolder());
    std::filesystem::copy_file(ARGUMENT_RECORDER_PATH, HostFolder() / Executable,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string path = std::string(kAppsFolder) + "\\" + Executable;
    StoreText(HKEY_LOCAL_MACHINE, kAppPathsFolder + Executable, "", path);
    Installed_.push_back(Executable);
    return path;
  }

  // The arguments the program at Path was started with, once it has recorded them.
  static std::vector<std::string> ArgumentsOf(const std::string& Path) {
    const std::string record = Path + ".args";
    std::string text;
    // The record may be there a moment before it can be opened, and gone a moment after.
    if (!WaitUntil([&] { return (text = ReadText(record)) != "<missing>"; }, "the started program's arguments"))
      return {"<not started>"};
    EXPECT_TRUE(WaitUntil([&] { return DeleteFileA(record.c_str()) || !Exists(record); }, "the record's removal"));
    std::vector<std::string> arguments;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) arguments.push_back(line);
    return arguments;
  }

  static bool WasStarted(const std::string& Path) { return Exists(Path + ".args"); }

 private:
  static std::filesystem::path HostFolder() {
    return std::filesystem::path(TestMachine()) / "drive_c" / "Program Files" / "Maker Apps";
  }
  void Clear() {
    for (const char* program : kMakerPrograms) RemoveTree(HKEY_LOCAL_MACHINE, kAppPathsFolder + std::string(program));
    for (const std::string& program : Installed_) RemoveTree(HKEY_LOCAL_MACHINE, kAppPathsFolder + program);
    std::error_code ignored;
    std::filesystem::remove_all(HostFolder(), ignored);
    Installed_.clear();
  }
  std::vector<std::string> Installed_;
};

}  // namespace test
