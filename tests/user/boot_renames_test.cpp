// Renames and deletions a program leaves for the machine's next boot, as installers schedule the
// replacement of a file in use: recorded in order on the Session Manager's list, nothing moved now.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "machine_environment.h"

namespace {

// The fixture clears the pending list before and after each test, so a test sees just its own
// entries and leaves none for a later boot. Tests schedule through MoveFileExA, then List() reads
// the raw registry value back to check what was stored, or that refused calls stored nothing.
constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPending[] = "PendingFileRenameOperations";

class BootRenamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &Key, nullptr));
    RegDeleteValueA(Key, kPending);
  }
  void TearDown() override {
    RegDeleteValueA(Key, kPending);
    RegCloseKey(Key);
    DeleteFileA("C:\\in_use.dll");
  }
  // Every string of the list, empty targets included.
  std::vector<std::string> List() {
    // A missing value and one longer than this buffer both come back as an empty list.
    std::vector<char> data(4096);
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    if (RegQueryValueExA(Key, kPending, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
      return {};
    EXPECT_EQ(DWORD(REG_MULTI_SZ), type);
    std::vector<std::string> strings;
    std::string current;
    // The last byte ends the list itself and is skipped; written this way, a size of 0 runs no
    // pass. The bytes "a\0\0\0" give "a" and "": an empty string must survive, as it is a
    // deletion's target.
    for (DWORD i = 0; i + 1 < size; ++i) {
      if (data[i]) {
        current += data[i];
        continue;
      }
      strings.push_back(current);
      current.clear();
    }
    return strings;
  }
  HKEY Key = nullptr;
};

TEST_F(BootRenamesTest, SchedulesInOrderAndMovesNothingNow) {
  HANDLE f = CreateFileA("C:\\in_use.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  CloseHandle(f);
  // The installer's pattern: the old file goes, the new one takes its place.
  ASSERT_TRUE(MoveFileExA("C:\\in_use.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) << GetLastError();
  // The source is never created: scheduling succeeds without it.
  ASSERT_TRUE(MoveFileExA("c:\\dir\\..\\in_use.NEW", "C:\\in_use.dll",
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  // Entries go in pairs, source then target. The stored path has "dir\.." folded away and the
  // drive letter in upper case, while "NEW" keeps its case; "!" marks a target that may be
  // replaced.
  const std::vector<std::string> expected = {"\\??\\C:\\in_use.dll", "", "\\??\\C:\\in_use.NEW",
                                             "!\\??\\C:\\in_use.dll"};
  EXPECT_EQ(expected, List());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\in_use.dll"));
}

TEST_F(BootRenamesTest, RefusesWhatABootCannotCarryOut) {
  struct Case {
    const char* From;
    const char* To;
    DWORD Flags;
  };
  const Case cases[] = {
      {"E:\\file.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT},
      {"C:\\file.dll", "R:\\file.dll", MOVEFILE_DELAY_UNTIL_REBOOT},
      {"C:\\file.dll", "C:\\other.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED},
      {"file.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT},
      {nullptr, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.From ? c.From : "null");
    // Keeps the previous case's error from passing for this one's.
    SetLastError(0);
    EXPECT_FALSE(MoveFileExA(c.From, c.To, c.Flags));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  }
  EXPECT_TRUE(List().empty());
}

}  // namespace
