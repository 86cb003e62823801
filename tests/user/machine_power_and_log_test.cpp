// The machine as a whole as programs see it: its power, changed by the operator's command, the
// programs that keep it awake, and the machine's log that takes their debugger output.
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "handle_closer.h"
#include "machine_environment.h"
#include "program_runs.h"

namespace {

using test::Closer;

std::string HostCommand(const std::string& Arguments) {
  return std::string(MACHINE_HOST_PATH) + " --machine " + test::TestMachine() + " " + Arguments;
}

// What the operator reads from "machine_host power".
std::string PowerReport() {
  FILE* out = popen(HostCommand("power").c_str(), "r");
  if (!out) return "";
  std::string text;
  char line[256];
  while (std::fgets(line, sizeof line, out)) text += line;
  pclose(out);
  return text;
}

// The machine goes back on mains after each test.
class MachinePowerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::StartMachine(); }
  void TearDown() override { EXPECT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, HostCommand("power mains"))); }
};

TEST_F(MachinePowerTest, TheOperatorsCommandChangesWhatProgramsSee) {
  struct Case {
    const char* Command;
    BYTE Line, Flag, Percent;
    DWORD Seconds;
  };
  const Case cases[] = {
      {"power mains", AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY, BATTERY_PERCENTAGE_UNKNOWN, BATTERY_LIFE_UNKNOWN},
      {"power battery 80 90", AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 80, 90 * 60},
      {"power battery 20", AC_LINE_OFFLINE, BATTERY_FLAG_LOW, 20, BATTERY_LIFE_UNKNOWN},
      {"power battery 3 4", AC_LINE_OFFLINE, BATTERY_FLAG_LOW | BATTERY_FLAG_CRITICAL, 3, 4 * 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    ASSERT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, HostCommand(c.Command)));
    SYSTEM_POWER_STATUS s = {};
    ASSERT_TRUE(GetSystemPowerStatus(&s)) << GetLastError();
    EXPECT_EQ(c.Line, s.ACLineStatus);
    EXPECT_EQ(c.Flag, s.BatteryFlag);
    EXPECT_EQ(c.Percent, s.BatteryLifePercent);
    EXPECT_EQ(c.Seconds, s.BatteryLifeTime);
  }
  // Commands no machine could carry out are refused, and the state stays.
  for (const char* bad : {"power battery 101", "power battery x", "power solar", "power battery 5 -1"})
    EXPECT_NE(0u, RunToEnd(MACHINE_HOST_PATH, HostCommand(bad))) << bad;
  EXPECT_NE(std::string::npos, PowerReport().find("on battery, battery 3%, 4 minutes left"));
}

TEST_F(MachinePowerTest, AProgramKeepsTheMachineAwakeUntilItEnds) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "ZevTestAwakeReady");
  Closer readyCloser{ready};
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION info = {};
  std::string line = "test_program keep-awake ZevTestAwakeReady";
  ASSERT_TRUE(CreateProcessA(TEST_PROGRAM_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info));
  Closer process{info.hProcess}, thread{info.hThread};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, test::kProgramLimitMs));
  EXPECT_NE(std::string::npos, PowerReport().find("kept awake by program " + std::to_string(info.dwProcessId)));
  ASSERT_TRUE(TerminateProcess(info.hProcess, 0));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, test::kProgramLimitMs));
  EXPECT_TRUE(WaitUntil([] { return PowerReport().find("nothing keeps it awake") != std::string::npos; },
                        "the host to let the ended program's ask go"));
}

TEST(ExecutionState, EachThreadKeepsItsOwnAndAnswersThePrevious) {
  EXPECT_EQ(ES_CONTINUOUS, SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  EXPECT_EQ(ES_CONTINUOUS | ES_SYSTEM_REQUIRED, SetThreadExecutionState(ES_DISPLAY_REQUIRED));  // a nudge keeps it
  EXPECT_EQ(ES_CONTINUOUS | ES_SYSTEM_REQUIRED, SetThreadExecutionState(ES_CONTINUOUS));
  EXPECT_EQ(ES_CONTINUOUS, SetThreadExecutionState(ES_CONTINUOUS));
  EXPECT_EQ(0u, SetThreadExecutionState(0x100));
}

std::string LogText() {
  std::ifstream in(test::TestMachine() + "/host.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MachineLog, DebuggerOutputIsOneLineOfTheLogPerCall) {
  test::StartMachine();
  SetLastError(1234);
  OutputDebugStringA("zev log test: first\n");
  EXPECT_EQ(1234u, GetLastError());
  // A line break inside the text cannot start a line that passes for the host's own.
  OutputDebugStringA("zev log test: second\nhost: forged\r\n");
  OutputDebugStringA(std::string(10000, 'x').c_str());
  OutputDebugStringA(nullptr);
  const std::string log = LogText();
  const std::string prefix = "debug: program " + std::to_string(GetCurrentProcessId()) + " (";
  EXPECT_NE(std::string::npos, log.find("): zev log test: first\n"));
  EXPECT_NE(std::string::npos, log.find("): zev log test: second host: forged\n"));
  EXPECT_EQ(std::string::npos, log.find("\nhost: forged"));
  EXPECT_NE(std::string::npos, log.find(prefix));
  EXPECT_NE(std::string::npos, log.find(std::string(4096, 'x') + "\n"));
  EXPECT_EQ(std::string::npos, log.find(std::string(4097, 'x')));
}

// The helper programs the command processor starts, by bare name from the system folder and by
// their full path in double quotes, leave their command lines in the log.
TEST(MachineLog, HelperProgramsLeaveTheirCommandLines) {
  test::StartMachine();
  EXPECT_EQ(0u, RunToEnd(nullptr, "HOTADDW.EXE ADDNEWDRIVE"));
  EXPECT_EQ(0u, RunToEnd(nullptr, "CONTROL.EXE SYSDM.CPL Add New Hardware"));
  const std::string monitor = std::string("\"") + HELPER_PROGRAM_FOLDER + "/ZEVMon_W.EXE\" EXIT";
  EXPECT_EQ(0u, RunToEnd(nullptr, monitor));
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("helper program started: HOTADDW.EXE ADDNEWDRIVE\n"));
  EXPECT_NE(std::string::npos, log.find("helper program started: CONTROL.EXE SYSDM.CPL Add New Hardware\n"));
  EXPECT_NE(std::string::npos, log.find("helper program started: " + monitor + "\n"));
}

}  // namespace
