// The command processor's dispatcher in this process on the test machine's drives, with its
// message boxes answered by the responder; and the program itself, started twice.
#include <common/kernel_shell.h>
#include <common/registry.h>
#include <gtest/gtest.h>
#include <wait_until.h>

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

struct CommandProgram : ::testing::Test {
  void SetUp() override { test::StartMachine(); }
};

TEST_F(CommandProgram, SecondStartHandsItsLineToTheFirst) {
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION first = {};
  std::string line = "\"" ZEVCMD_W_PATH "\" RESIDENT";
  ASSERT_TRUE(CreateProcessA(ZEVCMD_W_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &first));
  EXPECT_TRUE(WaitUntil([] { return FindWindowA("MEK_COMMAND_32", nullptr) != nullptr; }, "the processor's window"));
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

}  // namespace
