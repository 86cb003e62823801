// ZEV.exe run as a program against the test machine (the recorder E: with a blank disc, and
// the core's volume M: over the memory formatter): each command's text and exit code.
#include <api/zevapi.h>
#include <gtest/gtest.h>
#include <wait_until.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "machine_environment.h"
#include "program_runs.h"
#include "zev_process.h"
#include "zev_version.h"

namespace {

using test::RunZev;
using test::ZevRun;

constexpr char kBanner[] = "Korvane Zorlane Command Line Utility\n";
constexpr int kFailed = 255;

struct CommandCase {
  std::vector<std::string> Arguments;
  int ExitCode;
  // The whole output, or, with Exact false, texts it holds in this order.
  std::vector<std::string> Texts;
  bool Exact = true;
};

// Whether Output holds Texts in order.
::testing::AssertionResult HoldsInOrder(const std::string& Output, const std::vector<std::string>& Texts) {
  size_t at = 0;
  for (const std::string& t : Texts) {
    const size_t found = Output.find(t, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "no \"" << t << "\" in:\n" << Output;
    at = found + t.size();
  }
  return ::testing::AssertionSuccess();
}

void Check(const CommandCase& C) {
  SCOPED_TRACE(::testing::PrintToString(C.Arguments));
  const ZevRun run = RunZev(C.Arguments);
  EXPECT_EQ(C.ExitCode, run.ExitCode);
  if (C.Exact) {
    std::string all;
    for (const std::string& t : C.Texts) all += t;
    EXPECT_EQ(all, run.Output);
  } else {
    EXPECT_TRUE(HoldsInOrder(run.Output, C.Texts));
  }
}

struct ZevOnMachine : ::testing::Test {
  // Each test starts with the recorder at rest: a disc put back by the test before may still be
  // mounting, and a status read then shows the mount, not the disc.
  void SetUp() override {
    test::StartMachine();
    ASSERT_TRUE(test::RecorderSettles("the recorder E: to be at rest"));
  }
};

TEST_F(ZevOnMachine, ProgramSwitchesHelpAndArgumentFaults) {
  const CommandCase cases[] = {
      {{}, 0, {kBanner, "run \"ZEV /?\" to see syntax\n"}},
      {{"/X"}, kFailed, {kBanner, "ERROR: invalid command line switch encountered\n"}},
      {{"/Q", "HELP", "eject"}, 0, {"EJECT    Ejects media from drive.\n"}},
      {{"/Q", "NOSUCH"}, kFailed, {"Invalid command:\n   NOSUCH\n"}},
      {{"/Q", "EJECT", "/Z", "E:"}, kFailed, {"ERROR: invalid switch \"/Z\" for EJECT\n"}},
      {{"/Q", "EJECT", "E:", "extra"}, kFailed, {"ERROR: too many arguments for EJECT\n"}},
      {{"/Q", "STATUS", "Q:"}, kFailed, {"ERROR: Unable to support specified drive letter.\n"}},
      {{"/Q", "STATUS", "EE:"}, kFailed, {"ERROR: \"EE:\" is not a drive letter (one letter and a colon, as E:)\n"}},
      {{"/Q", "LABEL", "M:"}, kFailed, {"ERROR: invalid arguments specified\n"}},
      {{"/Q", "ECHO", std::string(400, 'x')}, kFailed, {"command line too long\n"}},
  };
  for (const CommandCase& c : cases) Check(c);
}

TEST_F(ZevOnMachine, HelpListsTheDriveCommandsButNotTheHiddenOnes) {
  const ZevRun run = RunZev({"/Q", "HELP"});
  EXPECT_EQ(0, run.ExitCode);
  EXPECT_TRUE(HoldsInOrder(run.Output, {"CLOSESESSION    Closes", "FORMAT    Initiates", "STATUS    Displays",
                                        "VERSION    Display"}));
  for (const char* hidden : {"CALL", "ECHO", "EXIT", "GOTO", "HELP", "IF", "PAUSE", "SET", "FIXTAPE"})
    EXPECT_EQ(std::string::npos, ("\n" + run.Output).find("\n" + std::string(hidden) + " ")) << hidden;
}

TEST_F(ZevOnMachine, DriveCommands) {
  const CommandCase cases[] = {
      {{"/Q", "STATUS", "E:"}, 0,
       {"E:  ZEV VIRTUAL RECORDER\n\n  ---- Capabilities = 0x", "REMOVEABLEMEDIA", "\n  ---- MediaInstance = ",
        "\n  ---- Status1 = 0x", "ENABLED MEDIAPRESENT", "BLANK", "\n  ---- Status2 = 0x", "\n  ---- Status3 = 0x",
        "\n  ---- FileSystemStatus = 0x"},
       false},
      {{"/Q", "STATUS", "M:"}, 0, {"M:  ", "RECOGNIZED", "  ---- MediaStats\nCapacity  = ", "CompRatio = "}, false},
      {{"/Q", "FLUSH", "M:"}, 0, {"operation successful\n"}},
      {{"/Q", "EJECT"}, kFailed, {"ERROR: Must specify a drive letter.\n"}},
      // What deletes a disc's files is never sent to a drive the command picked by itself, even
      // where only one drive could be meant.
      {{"/Q", "FORMAT"}, kFailed, {"ERROR: FORMAT deletes what the disc holds: name its drive, as FORMAT E:\n",
                                   "    Initiates format"}, false},
      {{"/Q", "ERASE", "/Q"}, kFailed, {"ERROR: invalid switch \"/Q\" for ERASE\n"}},
      {{"/Q", "ERASE"}, kFailed, {"ERROR: ERASE deletes what the disc holds: name its drive, as ERASE E:\n"}, false},
      {{"/Q", "IMAGERESTORE", "/I", "image.bin"}, kFailed,
       {"ERROR: IMAGERESTORE deletes what the disc holds: name its drive, as IMAGERESTORE E:\n"}, false},
      {{"/Q", "FORMAT", "E:", "NOSUCHFORMAT"}, kFailed,
       {"ERROR: \"NOSUCHFORMAT\" is not a format; E: takes: ", "UDF"}, false},
      // The rewritable UDF formatter answers for the blank CD-RW.
      {{"/Q", "GETFORMATCAPS", "E:", "UDF"}, 0, {"  ---- FormatCaps = 0x403\nFORMATTABLE PHYSFORMATTABLE FILTERCOMP \n"}},
      {{"/Q", "ENABLEAUTOREWIND"}, 0, {}},
      {{"/Q", "ENABLEAUTOFLUSH", "M:"}, 0, {}},
      {{"/Q", "ENABLEAUTOMOUNT", "E:"}, 0, {}},
      {{"/Q", "COMMAND", "KILLALL"}, kFailed, {"ERROR: cannot load ZEV command processor\n"}},
      {{"/Q", "DUMP", "E:", "0x10", "2"}, kFailed, {"ERROR: direct IO not available for E:\n"}},
      {{"/Q", "DUMP", "E:", "1:zz"}, kFailed, {"ERROR: invalid arguments specified\n"}},
      {{"/Q", "IMAGECREATE", "/I", "E:"}, kFailed, {"ERROR: direct IO not available for E:\n"}},
      {{"/Q", "IMAGERESTORE", "E:"}, kFailed, {"ERROR: invalid arguments specified\n"}},
      {{"/Q", "FORMAT", "/Q", "E:"}, kFailed, {"ERROR: invalid switch \"/Q\" for FORMAT\n"}},
      {{"/Q", "VERSION"}, 0,
       {"Version    C:\\WINDOWS\n---------------------------------------\n",
        // Each driver with the build's version, padded to the column.
        (ZEV_VERSION_TEXT + std::string(11 - std::strlen(ZEV_VERSION_TEXT), ' ')) +
            "C:\\WINDOWS\\system32\\drivers\\ZEVIFS_M.SYS\n",
        "---------------------------------------\n"},
       false},
  };
  for (const CommandCase& c : cases) Check(c);
}

// Changes of a drive's state, each undone by the commands after it.
TEST_F(ZevOnMachine, CommandsThatChangeADriveAndUndoIt) {
  const CommandCase cases[] = {
      {{"/Q", "UNMOUNT", "M:"}, 0, {"operation successful\n"}},
      {{"/Q", "MOUNT", "M:"}, 0, {"operation successful\n"}},
      {{"/Q", "DISABLE", "M:"}, 0, {"operation successful\n"}},
      {{"/Q", "STATUS", "M:"}, 0, {"  ---- Status3 = 0x", "USERDISABLED"}, false},
      // Of the two drives only E: is enabled now: a command without a letter takes it.
      {{"/Q", "STATUS"}, 0, {"E:  ZEV VIRTUAL RECORDER\n"}, false},
      {{"/Q", "ENABLE", "M:"}, 0, {"operation successful\n"}},
      {{"/Q", "RESET", "M:"}, 0, {"operation successful\noperation successful\n"}},
      {{"/Q", "DISABLEAUTOMOUNT", "E:"}, 0, {}},
      {{"/Q", "STATUS", "E:"}, 0, {"  ---- Status3 = 0x", "AUTOMOUNTDISABLED"}, false},
      {{"/Q", "ENABLEAUTOMOUNT", "E:"}, 0, {}},
      {{"/Q", "DISABLEAUTOFLUSH", "M:"}, 0, {}},
      {{"/Q", "STATUS", "M:"}, 0, {"  ---- Status3 = 0x", "AUTOFLUSHDISABLED"}, false},
      {{"/Q", "ENABLEAUTOFLUSH", "M:"}, 0, {}},
      {{"/Q", "DISABLEAUTOREWIND"}, 0, {}},
      {{"/Q", "ENABLEAUTOREWIND"}, 0, {}},
      // The blank disc in E: has nothing to rewind or prepare; the core says so.
      {{"/Q", "REWIND", "E:"}, 1, {"ERROR: general failure\n"}},
      {{"/Q", "ENABLEWRITES", "E:"}, 0, {"operation successful\n"}},
      {{"/Q", "ERASE", "M:"}, kFailed, {"ERROR: unable to erase media\n"}},
      {{"/Q", "LABEL", "M:", "NEWNAME"}, 0, {}},
      // The write-once formatter answers for any drive, with no capability for a medium not its own.
      {{"/Q", "GETFORMATCAPS", "M:"}, 0, {"  ---- FormatCaps = 0x0\n"}},
  };
  for (const CommandCase& c : cases) Check(c);
  // Without /Q: the banner, and the spinner erased before the result.
  const ZevRun run = RunZev({"FLUSH", "M:"});
  EXPECT_EQ(0, run.ExitCode);
  EXPECT_TRUE(HoldsInOrder(run.Output, {kBanner, "-\b", "\boperation successful\n"}));
}

// The medium the machine's hardware has in E:, as the operator names it to put it back.
std::string MediumOfE() {
  std::ifstream hardware(test::TestMachine() + "/hardware.ini");
  std::string line;
  bool inE = false;
  while (std::getline(hardware, line)) {
    if (line.rfind("[", 0) == 0) inE = line == "[Drive E]";
    const std::string key = "Medium = media/";
    if (inE && line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "";
}

TEST_F(ZevOnMachine, EjectedDiscPutBackIsSeenAgain) {
  const std::string medium = MediumOfE();
  ASSERT_FALSE(medium.empty());
  Check({{"/Q", "EJECT", "E:"}, 0, {"operation successful\n"}});
  const ZevRun empty = RunZev({"/Q", "STATUS", "E:"});
  EXPECT_EQ(0, empty.ExitCode);
  EXPECT_EQ(std::string::npos, empty.Output.find("MEDIAPRESENT")) << empty.Output;
  // At once, as an operator who closes the tray again would: no poll of the drive need have
  // seen it empty.
  const std::string host = std::string(MACHINE_HOST_PATH) + " --machine " + test::TestMachine();
  ASSERT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, host + " insert E: " + medium));
  EXPECT_TRUE(WaitUntil([] { return RunZev({"/Q", "STATUS", "E:"}).Output.find("MEDIAPRESENT") != std::string::npos; },
                        "ZEV to show the disc in E: again", [] { Sleep(1000); }));
}

TEST_F(ZevOnMachine, FormatOfADriveAnotherProgramReservedStartsNothing) {
  ASSERT_EQ(1, MekInitInstance());
  ExclusiveAccessRecord reserve = {};
  reserve.SubCode = EXCLUSIVE_RESERVE_MODE1;
  // Another burning program (the desktop application's own name counts as no foreign owner).
  std::strcpy(reserve.Owner, "OtherBurner");
  ASSERT_EQ(1, MekGetExclusiveAccess('E', &reserve));
  Check({{"/Q", "FORMAT", "E:", "UDF"}, kFailed, {"ERROR: drive is already reserved by \"OtherBurner\"\n"}});
  ExclusiveAccessRecord release = {};
  release.SubCode = EXCLUSIVE_RELEASE;
  EXPECT_EQ(1, MekGetExclusiveAccess('E', &release));
  MekTermInstance();
}

TEST_F(ZevOnMachine, DirectMediaCommandsEndWithTheirErrors) {
  const CommandCase cases[] = {
      {{"/Q", "DUMP", "E:", "0x10", "2"}, kFailed, {"ERROR: direct IO not available for E:\n"}},
      {{"/Q", "DUMP", "E:", "1:zz"}, kFailed, {"ERROR: invalid arguments specified\n"}},
      {{"/Q", "DUMP", "E:", "-1"}, kFailed, {"ERROR: invalid switch \"-1\" for DUMP\n"}},
      {{"/Q", "IMAGECREATE", "/I", "E:"}, kFailed, {"ERROR: direct IO not available for E:\n"}},
      {{"/Q", "IMAGERESTORE", "E:"}, kFailed, {"ERROR: invalid arguments specified\n"}},
      {{"/Q", "IMAGERESTORE", "/I", "image.bin", "E:"}, kFailed, {"ERROR: direct IO not available for E:\n"}},
  };
  for (const CommandCase& c : cases) Check(c);
}

TEST_F(ZevOnMachine, ScriptUsesVariablesLabelsAndTheExitCode) {
  char folder[] = "/tmp/zev_script_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string script = std::string(folder) + "/flush.zev";
  std::ofstream(script) << "@SET drive = %1\n"
                           "@FLUSH %drive%\n"
                           "@IF %ERRORLEVEL% != 0 GOTO failed\n"
                           "@ECHO flushed %DRIVE%\n"
                           "@STATUS Q:\n"
                           "@IF %errorlevel% == -1 GOTO done\n"
                           "@ECHO not reached\n"
                           ":failed\n"
                           "@ECHO flush failed\n"
                           ":done\n"
                           "@SET ERRORLEVEL = 7\n";
  const ZevRun run = RunZev({"/Q", "CALL", script, "M:"});
  EXPECT_EQ(7, run.ExitCode);
  EXPECT_EQ("operation successful\nflushed M:\nERROR: Unable to support specified drive letter.\n", run.Output);
  std::remove(script.c_str());
  rmdir(folder);
}

TEST_F(ZevOnMachine, ControlCEndsTheCommandsItReadsWithoutEndingTheProgram) {
  test::ZevProcess zev({"/Q", "CALL"});
  ASSERT_TRUE(zev.ReadUntil(":"));
  zev.Interrupt();
  const ZevRun run = zev.Finish();
  EXPECT_EQ(0, run.ExitCode);
  EXPECT_EQ(":", run.Output);
}

}  // namespace
