// The command processor's dispatcher in this process on the test machine's drives, with its
// message boxes answered by the responder; and the program itself, started twice.
#include <common/kernel_shell.h>
#include <common/registry.h>
#include <diag/wire/diag_ioctl.h>
#include <gtest/gtest.h>
#include <wait_until.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "command_processor.h"
#include "machine_environment.h"
#include "program_runs.h"
#include "processor_fixture.h"
#include "responder_transcript.h"

namespace {

// The drive the core knows in the test machine: its volume over the memory formatter.
constexpr char kDrive = 'M';

using CommandProcessor = test::ProcessorInProcess;

// The message boxes shown so far, one "caption|text" a line.
std::string Boxes() {
  std::istringstream lines(test::ResponderTranscript());
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("messagebox|", 0) != 0) continue;
    const size_t caption = line.find('|', line.find('|') + 1) + 1;
    out += line.substr(caption, line.rfind('|') - caption) + "\n";
  }
  return out;
}

TEST_F(CommandProcessor, OperationCommandsCheckTheirDrive) {
  struct Case {
    const char* Line;
    const char* Box;  // null: the operation starts without a word
  } cases[] = {
      {"REWIND m:", nullptr},
      {"rewind M:", nullptr},
      {"REWIND M", "Zorlane|Invalid arguments\n"},
      {"REWIND M: N:", "Zorlane|Invalid arguments\n"},
      {"RETENSION", "Zorlane|Invalid arguments\n"},
      {"REWIND Q:", "Zorlane|Not a supported drive\n"},
      {"NOSUCHCOMMAND M:", nullptr},
  };
  for (const Case& c : cases) {
    GuiResponderReset(TRUE);
    if (c.Box) GuiResponderQueueAnswer("messagebox", "caption=Zorlane", "ok", 0);
    KernelShellRunLine(c.Line);
    EXPECT_EQ(c.Box ? c.Box : "", Boxes()) << c.Line;
  }
}

// The availability check let its mutex go: every later command ran, and another program's
// check finds the name free.
TEST_F(CommandProcessor, AvailabilityMutexIsFreeAfterEachCommand) {
  for (int i = 0; i < 3; ++i) {
    KernelShellRunLine("REWIND M:");
    ASSERT_TRUE(DriveAvailable(kDrive, FALSE)) << "command " << i;
  }
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Local\\ZEVDriveAvailability");
  ASSERT_NE(nullptr, mutex);
  EXPECT_NE(ERROR_ALREADY_EXISTS, GetLastError());
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(CommandProcessor, OneAvailabilityCheckAtATime) {
  HANDLE held = CreateMutexA(nullptr, TRUE, "Local\\ZEVDriveAvailability");
  ASSERT_NE(nullptr, held);
  EXPECT_FALSE(DriveAvailable(kDrive, TRUE)) << "a check under way elsewhere";
  EXPECT_EQ("", Boxes()) << "refused without a word";
  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_TRUE(DriveAvailable(kDrive, TRUE));
}

TEST_F(CommandProcessor, ModelNameNamesOneKeyBelowTheComponentKey) {
  char key[MAX_PATH];
  ASSERT_TRUE(CmdModelKey("CDRW-4012", key, sizeof key));
  EXPECT_STREQ("SOFTWARE\\Brimlet\\Pellucid\\CurrentVersion\\ALL\\CDRW-4012", key);
  for (const char* model : {"", "..", ".", "..\\..\\Microsoft", "a/b", "tab\there"})
    EXPECT_FALSE(CmdModelKey(model, key, sizeof key)) << model;
  EXPECT_FALSE(CmdModelKey(std::string(MAX_PATH, 'x').c_str(), key, sizeof key)) << "too long";
}

// On the recorder, whose device configuration names its model.
TEST_F(CommandProcessor, DisableAndEnableKeepTheUsersChoicePerModel) {
  char model[64] = {};
  ASSERT_GT(MekGetConfigString(test::kRecorder, "ModelName", "", model, sizeof model), 0);
  char key[MAX_PATH];
  ASSERT_TRUE(CmdModelKey(model, key, sizeof key));
  DWORD value = 7;
  KernelShellRunLine("DISABLE e:");
  ASSERT_TRUE(RegistryReadDword(key, "UserEnabled", &value, HKEY_CURRENT_USER));
  EXPECT_EQ(0u, value);
  KernelShellRunLine("ENABLE E:");
  ASSERT_TRUE(RegistryReadDword(key, "UserEnabled", &value, HKEY_CURRENT_USER));
  EXPECT_EQ(1u, value);
  KernelShellRunLine("DISABLE E");  // not a drive argument: nothing happens
  ASSERT_TRUE(RegistryReadDword(key, "UserEnabled", &value, HKEY_CURRENT_USER));
  EXPECT_EQ(1u, value);
  RegistryDeleteTree(key, HKEY_CURRENT_USER);

  // A model name that climbs out of the component key writes nowhere.
  ASSERT_TRUE(MekSetConfigString(test::kRecorder, "ModelName", "..\\..\\Outside"));
  KernelShellRunLine("DISABLE E:");
  KernelShellRunLine("ENABLE E:");
  MekSetConfigString(test::kRecorder, "ModelName", model);
  EXPECT_FALSE(RegistryKeyExists("SOFTWARE\\Brimlet\\Pellucid\\Outside", HKEY_CURRENT_USER));
}

TEST_F(CommandProcessor, OnlyALaunchLineOfTheOwnFolderIsTrusted) {
  const char* folder = "C:\\Program Files\\ZEV\\";
  struct Case {
    const char* Line;
    bool Trusted;
  } cases[] = {
      {"\"C:\\Program Files\\ZEV\\MEKWTRAY.EXE\" /T", true},
      {"c:\\program files\\zev\\MEKWTRAY.EXE", false},  // unquoted, cut at the blank
      {"\"c:\\program files\\zev\\Tray.exe\"", true},
      {"C:\\Evil\\tray.exe", false},
      {"\"C:\\Program Files\\ZEV\\..\\..\\Evil\\tray.exe\"", false},
      {"\"C:\\Program Files\\ZEV\\sub\\tray.exe\"", false},
      {"tray.exe", false},
      {"\"C:\\Program Files\\ZEV\\tray.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Trusted, bool(CmdTrustedLaunchLine(c.Line, folder))) << c.Line;
}

// ---- The program itself ----

std::string LogText() {
  std::ifstream in(test::TestMachine() + "/host.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines the kernel's trace windows have had so far, all windows together. A mount attempt
// on the recorder shows there as its buffers come and go; a command that mounts nothing adds none.
ULONG TraceLinesSoFar() {
  HANDLE channel = CreateFileA("\\\\.\\BQDIAGV", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, channel);
  ULONG lines = 0;
  for (ULONG index = 0; channel != INVALID_HANDLE_VALUE && index < 100; ++index) {
    char name[DIAG_MAX_NAME + 1 + 4] = {};
    const DiagWindowNameRequest ask = {index, DIAG_MAX_NAME + 1, {}};
    std::memcpy(name, &ask, sizeof ask);
    DWORD returned = 0;
    ULONG block[4] = {};
    if (!DeviceIoControl(channel, DIAG_IOCTL_WINDOW_NAME, name, sizeof name, name, sizeof name, &returned, nullptr))
      break;
    std::memcpy(&block[0], name, 4);
    if (!block[0]) break;
    DeviceIoControl(channel, DIAG_IOCTL_OPEN_READER, block, sizeof block, block, sizeof block, &returned, nullptr);
    const ULONG reader = block[0];
    DiagReaderState state{};
    state.FirstLine = reader;  // the request's first word names the reader
    DeviceIoControl(channel, DIAG_IOCTL_READER_STATE, &state, sizeof state, &state, sizeof state, &returned, nullptr);
    lines += state.NextLine;
    ULONG close[4] = {reader};
    DeviceIoControl(channel, DIAG_IOCTL_CLOSE_READER, close, sizeof close, close, sizeof close, &returned, nullptr);
  }
  if (channel != INVALID_HANDLE_VALUE) CloseHandle(channel);
  return lines;
}

// FORMAT and MOUNT of a drive the core does not hold (the recorder's blank disc) have it mount
// that drive, after the drives it holds let go; other keywords, or a drive it holds, do not.
TEST_F(CommandProcessor, FormatAndMountOfAnUnheldDriveHaveTheCoreMountIt) {
  // What an earlier test did to the recorder (disabled and enabled it) has ended.
  ASSERT_TRUE(test::RecorderSettles("the recorder at rest"));
  ASSERT_FALSE(CmdAttached(char(test::kRecorder))) << "a blank disc";
  ASSERT_TRUE(CmdAttached(kDrive));
  struct Case {
    const char* Line;
    bool Mounts;
  } cases[] = {
      {"REWIND E:", false},
      {"MOUNT M:", false},
      {"MOUNT", false},
      {"mount e:", true},
      {"FORMAT E:", true},  // last: the recorder may go on after a mount
  };
  for (const Case& c : cases) {
    const ULONG before = TraceLinesSoFar();
    KernelShellRunLine(c.Line);
    EXPECT_EQ(c.Mounts, TraceLinesSoFar() > before) << c.Line;
    EXPECT_FALSE(CmdAttached(char(test::kRecorder))) << c.Line << ": a blank disc is not formatted";
  }
  EXPECT_EQ("", Boxes());
}

struct CommandProgram : ::testing::Test {
  void SetUp() override { test::StartMachine(); }
  // ZEVCMD_W.exe started RESIDENT, once its window is there.
  static PROCESS_INFORMATION StartResident() {
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION started = {};
    std::string line = "\"" ZEVCMD_W_PATH "\" RESIDENT";
    EXPECT_TRUE(CreateProcessA(ZEVCMD_W_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &started));
    EXPECT_TRUE(WaitUntil([] { return FindWindowA("MEK_COMMAND_32", nullptr) != nullptr; }, "the processor's window"));
    return started;
  }
};

TEST_F(CommandProgram, SecondStartHandsItsLineToTheFirst) {
  PROCESS_INFORMATION first = StartResident();
  ASSERT_NE(nullptr, first.hProcess);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first.hProcess, 200)) << "RESIDENT keeps it running";

  // The second start runs KILLALL in the first and ends at once; EXIT then ends the first.
  EXPECT_EQ(0u, RunToEnd(ZEVCMD_W_PATH, "\"" ZEVCMD_W_PATH "\" KILLALL"));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first.hProcess, 200)) << "still resident";
  EXPECT_EQ(0u, RunToEnd(ZEVCMD_W_PATH, "\"" ZEVCMD_W_PATH "\" EXIT"));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first.hProcess, test::kProgramLimitMs));
  DWORD code = ~0u;
  GetExitCodeProcess(first.hProcess, &code);
  EXPECT_EQ(0u, code);
  CloseHandle(first.hThread);
  CloseHandle(first.hProcess);
  EXPECT_EQ(nullptr, FindWindowA("MEK_COMMAND_32", nullptr));

  // KILLALL with no launch line configured: three programs asked to end, not four.
  EXPECT_TRUE(WaitUntil([] { return LogText().find("ZEVMon_W.EXE\" EXIT") != std::string::npos; }, "the last helper"));
  const std::string log = LogText();
  for (const char* helper : {"MEKWTRAY.EXE\" EXIT", "ZEVCTRLW.EXE\" EXIT", "ZEVMon_W.EXE\" EXIT"})
    EXPECT_NE(std::string::npos, log.find(helper)) << helper;
}

TEST_F(CommandProgram, EndsAfterItsLineWhenNothingHoldsIt) {
  EXPECT_EQ(0u, RunToEnd(ZEVCMD_W_PATH, "\"" ZEVCMD_W_PATH "\" REWIND M:"));
  EXPECT_EQ(nullptr, FindWindowA("MEK_COMMAND_32", nullptr));
}

// The end of the session ends a resident processor; a session that goes on does not.
TEST_F(CommandProgram, EndOfTheSessionEndsAResidentProcessor) {
  PROCESS_INFORMATION running = StartResident();
  ASSERT_NE(nullptr, running.hProcess);
  HWND window = FindWindowA("MEK_COMMAND_32", nullptr);
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeoutA(window, WM_ENDSESSION, FALSE, 0, SMTO_BLOCK, test::kProgramLimitMs, &result));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(running.hProcess, 200)) << "the session goes on";
  EXPECT_TRUE(SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, test::kProgramLimitMs, &result));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(running.hProcess, test::kProgramLimitMs));
  DWORD code = ~0u;
  GetExitCodeProcess(running.hProcess, &code);
  EXPECT_EQ(0u, code);
  if (WaitForSingleObject(running.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(running.hProcess, 1);
  CloseHandle(running.hThread);
  CloseHandle(running.hProcess);
}

}  // namespace
