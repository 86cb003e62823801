// Files of the test machine's drive C, made and read from outside the machine, for the tests
// of the file wrappers and the profile reader.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine_environment.h"

namespace test {

inline std::filesystem::path DriveCFolder(const std::string& Folder) {
  StartMachine();
  auto path = std::filesystem::path(TestMachine()) / "drive_c" / Folder;
  std::filesystem::create_directories(path);
  return path;
}

inline std::string Contents(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Write(const std::filesystem::path& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

// A folder of drive C of a test's own ("C:\<Name>"), emptied when the test leaves.
struct DriveCTestFolder {
  explicit DriveCTestFolder(std::string Name) : Dos("C:\\" + Name), Host(DriveCFolder(Name)) {}
  ~DriveCTestFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Host, ec);
  }
  std::string DosFile(const std::string& File) const { return Dos + "\\" + File; }
  std::filesystem::path HostFile(const std::string& File) const { return Host / File; }
  std::string Dos;
  std::filesystem::path Host;
};

}  // namespace test
