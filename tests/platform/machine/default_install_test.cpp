// The host's boot refresh of the build's files on C:, which ignores case as Windows does: a file
// an installer wrote under another case is refreshed where it is, never added beside.
#include <gtest/gtest.h>
#include <temp_folder.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/default_install.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, which matches no row's expected bytes.
std::string Read(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const fs::path& File, const std::string& Text) { std::ofstream(File, std::ios::binary) << Text; }

// Directory order is unspecified, which does no harm here because each row expects a single name.
std::vector<std::string> Names(const fs::path& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(InstallBuiltFile, TheMachinesCopyIsFoundInAnyCaseAndKeepsItsName) {
  struct Case {
    const char* What;
    const char* OnMachine;  // nullptr: the machine has none
    bool BuildIsNewer;
    std::vector<std::string> Names;
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"none yet", nullptr, true, {"ZEVDiagM.sys"}, "build", {"installed ZEVDiagM.sys"}},
      {"same case, older", "ZEVDiagM.sys", true, {"ZEVDiagM.sys"}, "build", {"installed ZEVDiagM.sys"}},
      {"other case, older", "ZEVDiagM.SYS", true, {"ZEVDiagM.SYS"}, "build", {"installed ZEVDiagM.SYS"}},
      {"other case, newer", "zevdiagm.SYS", false, {"zevdiagm.SYS"}, "machine", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    testtools::TempFolder build, machine;
    const fs::path built = fs::path(build.Path) / "ZEVDiagM.sys";
    Write(built, "build");
    // Both times are set by hand, since two files written one after the other could carry nearly
    // equal stamps. In the "other case, newer" row the machine's file gets now and the build's
    // file an hour earlier.
    if (c.OnMachine) {
      const fs::path mine = fs::path(machine.Path) / c.OnMachine;
      Write(mine, "machine");
      const auto now = fs::file_time_type::clock::now();
      fs::last_write_time(c.BuildIsNewer ? built : mine, now);
      fs::last_write_time(c.BuildIsNewer ? mine : built, now - std::chrono::hours(1));
    }
    std::vector<std::string> lines;
    InstallBuiltFile(build.Path, machine.Path, "ZEVDiagM.sys", &lines);
    // The whole listing is compared, not just one file looked up: a refresh that wrote
    // ZEVDiagM.sys beside ZEVDiagM.SYS would show as two names. The bytes are then read under the
    // name the row expects, so a copy refreshed under a changed name fails as well.
    EXPECT_EQ(c.Names, Names(machine.Path));
    EXPECT_EQ(c.Bytes, Read(fs::path(machine.Path) / c.Names[0]));
    EXPECT_EQ(c.Lines, lines);
  }
}

}  // namespace
