// Environment variables and the temporary folder as a program of the machine sees them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "program_runs.h"

namespace {

std::string Variable(const char* Name) {
  char value[MAX_PATH] = {};
  return GetEnvironmentVariableA(Name, value, sizeof value) ? value : "<none>";
}

// What a test sets goes again, so that tests hold in any order.
class EnvironmentTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test early, so a setting cannot leak into the next
  // test.
  void TearDown() override {
    SetEnvironmentVariableA("ZEV_TEST_SETTING", nullptr);
    // The machine's own values back (a removal would stay removed for the tests after).
    for (const char* name : {"TMP", "TEMP"}) SetEnvironmentVariableA(name, "C:\\WINDOWS\\Temp");
  }
};

TEST_F(EnvironmentTest, TheMachinesFoldersNotTheHostSystems) {
  // Whatever the host system's TMP says, a program of the machine has the machine's.
  EXPECT_EQ("C:\\WINDOWS\\Temp", Variable("TEMP"));
  EXPECT_EQ("C:\\WINDOWS\\Temp", Variable("tmp"));
  EXPECT_EQ("C:\\WINDOWS", Variable("SystemRoot"));
  EXPECT_EQ("C:\\WINDOWS", Variable("WINDIR"));
  char path[MAX_PATH];
  // On success the count leaves out the terminator: 15 characters of the folder plus the added
  // backslash make 16. With too little room the count includes it, hence 17 below.
  EXPECT_EQ(16u, GetTempPathA(sizeof path, path));
  EXPECT_STREQ("C:\\WINDOWS\\Temp\\", path);
  EXPECT_EQ(17u, GetTempPathA(4, path));  // the size needed
}

TEST_F(EnvironmentTest, SetReadRemoveAndExpand) {
  ASSERT_TRUE(SetEnvironmentVariableA("ZEV_TEST_SETTING", "On"));
  EXPECT_EQ("On", Variable("zev_test_setting"));
  char small[2];
  // "On" needs three bytes with its terminator and the buffer has two, so the answer is the size
  // needed.
  EXPECT_EQ(3u, GetEnvironmentVariableA("ZEV_TEST_SETTING", small, sizeof small));

  struct Case {
    const char* Text;
    const char* Expected;
  };
  // A name that is not set keeps its percent signs, and a percent sign with no partner is plain
  // text.
  const Case cases[] = {
      {"%SystemRoot%\\Temp", "C:\\WINDOWS\\Temp"},
      {"[%zev_test_setting%]", "[On]"},
      {"%NO_SUCH_ZEV_VARIABLE% stays", "%NO_SUCH_ZEV_VARIABLE% stays"},
      {"100% and %%", "100% and %%"},
      {"%", "%"},
  };
  for (const Case& c : cases) {
    char out[MAX_PATH] = {};
    // Unlike the reads above, a successful expansion counts the terminator too.
    EXPECT_EQ(std::strlen(c.Expected) + 1, ExpandEnvironmentStringsA(c.Text, out, sizeof out)) << c.Text;
    EXPECT_STREQ(c.Expected, out);
  }
  char tooSmall[4] = "abc";
  EXPECT_EQ(16u, ExpandEnvironmentStringsA("%SystemRoot%\\Temp", tooSmall, sizeof tooSmall));
  EXPECT_STREQ("abc", tooSmall);  // left as it was

  ASSERT_TRUE(SetEnvironmentVariableA("ZEV_TEST_SETTING", nullptr));
  EXPECT_EQ(0u, GetEnvironmentVariableA("ZEV_TEST_SETTING", small, sizeof small));
  EXPECT_EQ(DWORD(ERROR_ENVVAR_NOT_FOUND), GetLastError());
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
  EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
}

TEST_F(EnvironmentTest, TheTemporaryFolderFollowsTmpThenTemp) {
  char path[MAX_PATH];
  ASSERT_TRUE(SetEnvironmentVariableA("TMP", "C:\\Mine"));
  GetTempPathA(sizeof path, path);
  EXPECT_STREQ("C:\\Mine\\", path);
  ASSERT_TRUE(SetEnvironmentVariableA("TMP", nullptr));
  // TMP had to be removed first, since it wins over TEMP. This value already ends in a backslash,
  // and no second one is added.
  ASSERT_TRUE(SetEnvironmentVariableA("TEMP", "C:\\Other\\"));
  GetTempPathA(sizeof path, path);
  EXPECT_STREQ("C:\\Other\\", path);
}

TEST_F(EnvironmentTest, ProgramsStartedInheritWhatWasSet) {
  ASSERT_TRUE(SetEnvironmentVariableA("ZEV_TEST_SETTING", "Inherited"));
  EXPECT_EQ(0u, RunToEnd(TEST_PROGRAM_PATH, "test_program environment-is ZEV_TEST_SETTING Inherited"));
  EXPECT_EQ(0u, RunToEnd(TEST_PROGRAM_PATH, "test_program environment-is TEMP C:\\WINDOWS\\Temp"));
  ASSERT_TRUE(SetEnvironmentVariableA("ZEV_TEST_SETTING", nullptr));
  // Exit code 1 is the program's answer for a mismatch, which shows that the 0 above was a real
  // comparison.
  EXPECT_EQ(1u, RunToEnd(TEST_PROGRAM_PATH, "test_program environment-is ZEV_TEST_SETTING Inherited"));

  // The written \0 and the literal's own terminator together form the double null that ends an
  // environment block. The variable was just removed from this process, so the child can find
  // "Given" only through this block.
  char block[] = "ZEV_TEST_SETTING=Given\0";
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION info = {};
  std::string line = "test_program environment-is ZEV_TEST_SETTING Given";
  ASSERT_TRUE(CreateProcessA(TEST_PROGRAM_PATH, line.data(), nullptr, nullptr, FALSE, 0, block, nullptr, &start, &info));
  // Starts as a nonzero value so that a failed query of the exit code cannot pass for success.
  DWORD code = ~0u;
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, test::kProgramLimitMs));
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  EXPECT_EQ(0u, code);
}

}  // namespace
