// Scripts as CALL runs them: variables, parameters, labels and jumps, the exit code, and the
// faults of a script that must end in a message and a failed ERRORLEVEL, never a hang.
#include <string>

#include "console_fixture.h"

namespace {

using test::ConsoleRun;

// The IF sees %1 expanded to three and jumps over the first ECHO. %N% finds the variable set as n,
// so case does not matter, and GOTO END lands on :ENDING, so the start of a label is enough. EXIT
// then makes the 3 in ERRORLEVEL the exit code.
TEST_F(ConsoleRun, ScriptSetsVariablesFollowsLabelsAndLeavesItsErrorLevel) {
  const std::string script = Script("count.zev",
                                    "@SET n = %1\n"
                                    "@IF %n% == three GOTO named\n"
                                    "@ECHO never\n"
                                    ":named\n"
                                    "@; a comment is not a command\n"
                                    "@ECHO got %N% from %0\n"
                                    "@IF %n% != three ECHO never either\n"
                                    "@GOTO END\n"
                                    "@ECHO skipped\n"
                                    ":ENDING\n"
                                    "@SET ERRORLEVEL = 3\n"
                                    "@EXIT\n"
                                    "@ECHO after exit\n");
  EXPECT_EQ(3, Main({"/Q", "CALL", script, "three"}));
  EXPECT_EQ("got three from " + script + "\n", Output());
}

// A line without @ is echoed after the prompt, here a colon, less its indent and carriage return.
// Only the ECHO line holds a variable, so only it gets a second line, after =>, with %A% replaced
// by 5.
TEST_F(ConsoleRun, ScriptLinesAreEchoedWithThePromptAndTheirExpansion) {
  const std::string script = Script("echo.zev", "  SET a = 5\r\nECHO %A%\r\n");
  EXPECT_EQ(0, Main({"/Q", "CALL", script}));
  EXPECT_EQ(":SET a = 5\n:ECHO %A%\n=>ECHO 5\n5\n", Output());
}

// The colon is the prompt before SET; the new prompt then shows before ECHO and before EXIT, and
// no third one follows.
TEST_F(ConsoleRun, CallWithoutScriptReadsCommandsWithThePrompt) {
  GiveInput("SET PROMPT = >\nECHO one\nEXIT\nECHO not read\n");
  EXPECT_EQ(0, Main({"/Q", "CALL"}));
  EXPECT_EQ(":>one\n>", Output());
}

TEST_F(ConsoleRun, PauseWaitsForALineOfInput) {
  GiveInput("\nECHO rest\n");
  EXPECT_EQ(0, Main({"/Q", "PAUSE"}));
  EXPECT_EQ("<press return key to continue>\n", Output());
  // PAUSE must take just the newline, leaving ECHO unread.
  EXPECT_EQ('E', fgetc(In));
}

TEST_F(ConsoleRun, FaultsOfScriptsEndInAMessageAndAFailedErrorLevel) {
  const std::string tooLong = std::string(console::kMaxLineLength + 1, 'x');
  // ECHO counts as a word too, so kMaxWords more words exceed the limit by one.
  const std::string manyWords = [] {
    std::string line = "@ECHO";
    for (int i = 0; i < console::kMaxWords; ++i) line += " w";
    return line;
  }();
  // After a long or unbalanced line the next one still runs, while a missing label or too long an
  // expansion ends the script. The code is 255 either way, as a later ECHO that works does not
  // clear the failure.
  const struct {
    const char* Name;
    std::string Text;
    std::string Output;
  } cases[] = {
      {"missing-label", "@GOTO nowhere\n@ECHO skipped\n", "unable to locate lable NOWHERE\n"},
      {"long-line", "@" + tooLong + "\n@ECHO next\n", "command line too long\nnext\n"},
      {"long-expansion", "@SET a = " + std::string(200, 'a') + "\n@ECHO %a%%a%\n@ECHO never\n",
       "command line too long after expanding arguments\n"},
      {"unbalanced", "@ECHO 100%\n@ECHO next\n", "unbalanced '%' in command line\nnext\n"},
      {"many-words", manyWords + "\n", "too many command line arguments\n"},
      {"bad-goto", "@GOTO\n", "invalid format for GOTO command\n"},
      {"bad-if", "@IF a = a ECHO x\n", "invalid format for IF command\n"},
      {"bad-set", "@SET a 5\n", "invalid format for SET command\n"},
      {"missing-script", "@CALL no-such-file.zev\n", "unable to open script\n"},
  };
  for (const auto& c : cases) {
    console::ConResetRun();
    // Output accumulates over the cases, so each compares only what it added.
    const size_t before = Output().size();
    EXPECT_EQ(255, Main({"/Q", "CALL", Script(c.Name, c.Text)})) << c.Name;
    EXPECT_EQ(c.Output, Output().substr(before)) << c.Name;
  }
}

TEST_F(ConsoleRun, ScriptThatCallsItselfStopsAtTheNestingLimit) {
  const std::string script = Folder + "/self.zev";
  // If the limit ended just the innermost script, its caller's GOTO would call again without end;
  // the fault has to stop all levels.
  Script("self.zev", ":again\n@CALL " + script + "\n@GOTO again\n");
  EXPECT_EQ(255, Main({"/Q", "CALL", script}));
  EXPECT_NE(std::string::npos, Output().find("ERROR: scripts nested too deeply\n"));
  // The run is over: a later script runs normally.
  console::ConResetRun();
  EXPECT_EQ(0, Main({"/Q", "CALL", Script("after.zev", "@ECHO fine\n")}));
}

TEST_F(ConsoleRun, BinaryFileAsScriptEndsWithoutHarm) {
  std::string junk;
  // As 37 is odd, each 256 steps give every byte value once, NUL, newline and percent included.
  for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 37) % 256);
  const int code = Main({"/Q", "CALL", Script("junk.bin", junk)});
  EXPECT_TRUE(code == 0 || code == 255);
}

}  // namespace
