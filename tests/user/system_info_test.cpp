// What a program learns of the system it runs on: the machine's version setting as each OS class
// the programs branch on (each read by a program of its own, as programs read it once), and the
// account with the administrator check the programs make.
#include <gtest/gtest.h>
#include <windows.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "machine_environment.h"
#include "program_runs.h"

namespace {

constexpr char kNtKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kWindowsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

void SetText(const char* Key, const char* Name, const char* Text) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  if (Text)
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Text),
                                            static_cast<DWORD>(std::strlen(Text) + 1)));
  else
    RegDeleteValueA(key, Name);
  RegCloseKey(key);
}

// The machine's version setting goes back to none (the default) after each test.
class MachineVersionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetText(kNtKey, "CurrentVersion", nullptr);
    SetText(kNtKey, "CurrentBuildNumber", nullptr);
    SetText(kWindowsKey, "VersionNumber", nullptr);
  }
};

TEST_F(MachineVersionTest, ProgramsSeeTheOsClassTheMachineIsSetTo) {
  struct Case {
    const char* NtVersion;
    const char* WindowsVersion;
    DWORD OsClass;
  };
  const Case cases[] = {
      {nullptr, nullptr, 5},  // the newest class by default
      {nullptr, "4.10.2222", 1}, {"4.0", nullptr, 2}, {"5.0", nullptr, 3},
      {"5.1", nullptr, 4},       {"5.2", nullptr, 4}, {"6.0", nullptr, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.NtVersion ? c.NtVersion : c.WindowsVersion ? c.WindowsVersion : "none");
    SetText(kNtKey, "CurrentVersion", c.NtVersion);
    SetText(kWindowsKey, "VersionNumber", c.WindowsVersion);
    EXPECT_EQ(c.OsClass, RunToEnd(TEST_PROGRAM_PATH, "test_program os-class"));
  }
}

TEST(SystemInfo, VersionRecordsOfAnotherSizeAreRefused) {
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v - 1;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(&v));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(0u, v.dwMajorVersion);
  EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(SystemInfo, UserNameIsTheAccountTheHostVouchesFor) {
  const std::string expected = geteuid() == 0 ? "Administrator" : getpwuid(geteuid())->pw_name;
  char name[514] = {};
  DWORD size = sizeof name;
  ASSERT_TRUE(GetUserNameA(name, &size));
  EXPECT_EQ(expected, name);
  EXPECT_EQ(expected.size() + 1, size);
  // Short of the terminator: the size needed, nothing written.
  char small[4] = "abc";
  size = static_cast<DWORD>(expected.size());
  SetLastError(0);
  EXPECT_FALSE(GetUserNameA(small, &size));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(expected.size() + 1, size);
}

// The administrator check as the programs make it: the group's SID, then the thread's token.
TEST(SystemInfo, TokenMembershipFollowsTheHostsAccountRecord) {
  struct Case {
    const char* Group;
    SID_IDENTIFIER_AUTHORITY Authority;
    BYTE Count;
    DWORD Rid0, Rid1;
    BOOL Member;
  };
  // The test's process owns its machine's folder: the host takes it for an administrator.
  const Case cases[] = {
      {"administrators", SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, TRUE},
      {"everyone", SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, TRUE},
      {"interactive users", SECURITY_NT_AUTHORITY, 1, SECURITY_INTERACTIVE_RID, 0, TRUE},
      {"local system", SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0, FALSE},
      {"another domain's group", SECURITY_NT_AUTHORITY, 2, 21, DOMAIN_ALIAS_RID_ADMINS, FALSE},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.Group);
    PSID sid = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&c.Authority, c.Count, c.Rid0, c.Rid1, 0, 0, 0, 0, 0, 0, &sid));
    BOOL member = !c.Member;
    EXPECT_TRUE(CheckTokenMembership(nullptr, sid, &member));
    EXPECT_EQ(c.Member, member);
    FreeSid(sid);
  }
  // A malformed SID or another token is refused, not answered.
  BYTE bad[12] = {7, 1};
  BOOL member = FALSE;
  EXPECT_FALSE(CheckTokenMembership(nullptr, bad, &member));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_FALSE(CheckTokenMembership(reinterpret_cast<HANDLE>(0x44), sid, &member));
  FreeSid(sid);
}

}  // namespace
