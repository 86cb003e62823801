// ZEV.exe run as a program against the test machine (the recorder E: with a blank disc, and
// the core's volume M: over the memory formatter): each command's text and exit code.
#include <api/zevapi.h>
#include <gtest/gtest.h>
#include <wait_until.h>

#include <string>
#include <vector>

#include "machine_environment.h"
#include "program_runs.h"
#include "zev_process.h"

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
  void SetUp() override { test::StartMachine(); }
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
      {{"/Q", "GETFORMATCAPS", "E:", "UDF"}, kFailed, {"ERROR: drivers not responding\n"}},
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
        "?.??.???   C:\\WINDOWS\\system32\\drivers\\ZEVIFS_M.sys\n", "---------------------------------------\n"},
       false},
  };
  for (const CommandCase& c : cases) Check(c);
}

}  // namespace
