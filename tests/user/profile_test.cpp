// Profile files of drive C as a program reads and writes them.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine_environment.h"

namespace {

namespace fs = std::filesystem;

fs::path WindowsFolder() { return fs::path(test::TestMachine()) / "drive_c" / "WINDOWS"; }

std::string Contents(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A profile of the Windows folder with the given text, removed when the test leaves.
struct Profile {
  Profile(const char* Name, const std::string& Text) : Path(WindowsFolder() / Name) {
    test::StartMachine();
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
  }
  ~Profile() {
    std::error_code ec;
    fs::remove(Path, ec);
  }
  fs::path Path;
};

TEST(Profiles, ReadAsWritten) {
  Profile ini("ZEVTEST.INI",
              "; settings\r\n[Preferences]\r\n  PauseForBackup = 1 \r\nTaskbarIconLaunch=\"C:\\x.exe\"\r\n"
              "Size=12;comment\r\n\r\n[Notifications]\r\nTip1=0\r\n");
  char buffer[64];
  struct Case {
    const char* Section;
    const char* Key;
    const char* Default;
    DWORD Size;
    std::string Expected;
  };
  const Case cases[] = {
      {"preferences", "pauseforbackup", "x", 64, "1"},
      {"Preferences", "TaskbarIconLaunch", "", 64, "C:\\x.exe"},  // its quotes taken off
      {"Preferences", "Size", "", 64, "12;comment"},
      {"Preferences", "Missing", "fallback  ", 64, "fallback"},
      {"Nowhere", "Tip1", nullptr, 64, ""},
      {"Notifications", "Tip1", "", 1, ""},  // no room but for the terminator
      {"Preferences", "TaskbarIconLaunch", "", 5, "C:\\x"},
  };
  for (const Case& c : cases) {
    const DWORD n = GetPrivateProfileStringA(c.Section, c.Key, c.Default, buffer, c.Size, "zevtest.ini");
    EXPECT_EQ(c.Expected, std::string(buffer)) << c.Key;
    EXPECT_EQ(c.Expected.size(), n) << c.Key;
  }
  // Lists: the sections, then a section's keys, each ended by a NUL and the list by another.
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, sizeof buffer, "ZEVTEST.INI");
  EXPECT_EQ(std::string("Preferences\0Notifications\0", 26), std::string(buffer, n));
  n = GetPrivateProfileStringA("Notifications", nullptr, nullptr, buffer, sizeof buffer, "C:\\WINDOWS\\ZEVTEST.INI");
  EXPECT_EQ(std::string("Tip1\0", 5), std::string(buffer, n));
  n = GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, 8, "ZEVTEST.INI");
  EXPECT_EQ(6u, n) << "a list cut short";
  EXPECT_EQ(std::string("Prefer\0\0", 8), std::string(buffer, 8));

  EXPECT_EQ(1u, GetPrivateProfileIntA("Preferences", "PauseForBackup", 7, "ZEVTEST.INI"));
  EXPECT_EQ(12u, GetPrivateProfileIntA("Preferences", "Size", 7, "ZEVTEST.INI"));
  EXPECT_EQ(0u, GetPrivateProfileIntA("Preferences", "TaskbarIconLaunch", 7, "ZEVTEST.INI"));
  EXPECT_EQ(7u, GetPrivateProfileIntA("Preferences", "Missing", 7, "ZEVTEST.INI"));
  EXPECT_EQ(7u, GetPrivateProfileIntA("Preferences", "Missing", 7, "D:\\ELSEWHERE.INI")) << "only drive C";
}

// A name in the file holding a NUL is a name of its own, not the part before the NUL.
TEST(Profiles, NamesWithANulInTheFileAreNotTheirPrefix) {
  Profile ini("ZEVNUL.INI", std::string("[Prefs\0junk]\r\nKey=wrong\r\nOther\0x=wrong\r\n[Prefs]\r\nKey=right\r\n", 60));
  char buffer[16];
  GetPrivateProfileStringA("Prefs", "Key", "", buffer, sizeof buffer, "ZEVNUL.INI");
  EXPECT_STREQ("right", buffer);
  GetPrivateProfileStringA("Prefs", "Other", "none", buffer, sizeof buffer, "ZEVNUL.INI");
  EXPECT_STREQ("none", buffer);
}

TEST(Profiles, WritesChangeOnlyWhatTheyMust) {
  Profile ini("ZEV/ZEV.INI", "; kept\r\n[Preferences]\r\nA=1\r\n\r\n[Other]\r\nB=2\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("Preferences", "a", "5", "C:\\WINDOWS\\ZEV\\ZEV.INI"));
  ASSERT_TRUE(WritePrivateProfileStringA("Preferences", "New", "x y", "C:\\WINDOWS\\ZEV\\ZEV.INI"));
  ASSERT_TRUE(WritePrivateProfileStringA("Other", "B", nullptr, "ZEV\\ZEV.INI"));
  ASSERT_TRUE(WritePrivateProfileStringA("Added", "C", "3", "ZEV\\ZEV.INI"));
  EXPECT_EQ("; kept\r\n[Preferences]\r\na=5\r\nNew=x y\r\n\r\n[Other]\r\n[Added]\r\nC=3\r\n", Contents(ini.Path));
  ASSERT_TRUE(WritePrivateProfileStringA("Other", nullptr, nullptr, "ZEV\\ZEV.INI"));
  EXPECT_EQ("; kept\r\n[Preferences]\r\na=5\r\nNew=x y\r\n\r\n[Added]\r\nC=3\r\n", Contents(ini.Path));

  // A value that would add lines of its own is refused, the file as it was.
  EXPECT_FALSE(WritePrivateProfileStringA("Preferences", "a", "1\r\n[Injected]", "ZEV\\ZEV.INI"));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(WritePrivateProfileStringA("Preferences", "a=b", "1", "ZEV\\ZEV.INI"));
  EXPECT_EQ(5u, GetPrivateProfileIntA("Preferences", "A", 0, "ZEV\\ZEV.INI"));

  // A file that does not exist is made.
  Profile fresh("FRESH.INI", "");
  std::error_code ec;
  fs::remove(fresh.Path, ec);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "V", "FRESH.INI"));
  EXPECT_EQ("[S]\r\nK=V\r\n", Contents(fresh.Path));
}

}  // namespace
