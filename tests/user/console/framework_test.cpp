// The framework's main routine, its table of commands, its variables and its help.
#include <string>

#include "console_fixture.h"

namespace {

using test::ConsoleRun;

constexpr char kBanner[] = "Korvane Zorlane Command Line Utility\n";

TEST_F(ConsoleRun, MainRoutineAnswersItsProgramSwitches) {
  const struct {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Output;
  } cases[] = {
      {{}, 0, std::string(kBanner) + "run \"ZEV /?\" to see syntax\n"},
      {{"/Q", "ECHO", "hi"}, 0, "hi\n"},
      {{"/X", "ECHO", "hi"}, 255, std::string(kBanner) + "ERROR: invalid command line switch encountered\n"},
      {{"/q", "/h"}, 0,
       "syntax\n  ZEV [<switches>] [<command> [<args>]]\nvalid option switches are\r\n"
       "    /? or /h   show this help information\n    /q         don't display program banner\n"
       "to view list of valid commands type\n  ZEV HELP\n"},
      {{"/Q", "NOSUCH"}, 255, "Invalid command:\n   NOSUCH\n"},
      {{"/Q", "ECHO", std::string(console::kMaxLineLength, 'x')}, 255, "command line too long\n"},
  };
  for (const auto& c : cases) {
    console::ConResetRun();
    const size_t before = Output().size();
    EXPECT_EQ(c.ExitCode, Main(c.Arguments)) << testing::PrintToString(c.Arguments);
    EXPECT_EQ(c.Output, Output().substr(before)) << testing::PrintToString(c.Arguments);
  }
}

TEST_F(ConsoleRun, ExitCodeIsErrorLevelModulo256) {
  for (const auto& [level, code] : {std::pair{"3", 3}, {"-1", 255}, {"256", 0}, {"not-a-number", 0}}) {
    console::ConResetRun();
    EXPECT_EQ(code, Main({"/Q", "SET", "ERRORLEVEL", "=", level})) << level;
  }
}

TEST_F(ConsoleRun, DriversNotLoadedRunsNoCommand) {
  console::ConSetDriversLoaded(false);
  EXPECT_EQ(255, Main({"/Q", "ECHO", "hi"}));
  console::ConSetDriversLoaded(true);
  EXPECT_EQ("ERROR: file system drivers are not loaded\n", Output());
}

TEST_F(ConsoleRun, HelpListsVisibleCommandsAndShowsAnyOneByName) {
  ASSERT_EQ(0, Main({"/Q", "HELP"}));
  // The framework's own commands are hidden from the list.
  for (const char* hidden : {"CALL", "ECHO", "EXIT", "GOTO", "HELP", "IF", "PAUSE", "SET"})
    EXPECT_EQ(std::string::npos, ("\n" + Output()).find("\n" + std::string(hidden) + " ")) << hidden;
  console::ConResetRun();
  const size_t before = Output().size();
  ASSERT_EQ(0, Main({"/Q", "help", "set"}));
  EXPECT_EQ(0u, Output().substr(before).rfind("SET <variable> = <value>\n   Sets value of named variable.", 0));
}

TEST_F(ConsoleRun, VariablesIgnoreCaseAndAnEmptyValueDeletes) {
  console::ConSetVar("a", "5");
  EXPECT_STREQ("5", console::ConGetVar("A"));
  console::ConSetVarInt("Count", -12);
  EXPECT_EQ(-12, console::ConGetVarInt("COUNT"));
  console::ConSetVar("A", "6");
  EXPECT_STREQ("6", console::ConGetVar("a"));
  console::ConSetVar("a", "");
  EXPECT_STREQ("", console::ConGetVar("a"));
  Main({"/Q", "SET"});
  EXPECT_EQ("\nCOUNT=-12\nPROMPT=:\n\n", Output());
}

TEST_F(ConsoleRun, FullVariableBlockRefusesTheNewValueAndKeepsTheRest) {
  const std::string value(90, 'v');
  int set = 0;
  for (; set < 40 && Output().empty(); ++set) console::ConSetVar(("V" + std::to_string(set)).c_str(), value.c_str());
  EXPECT_EQ("insufficient environment space\n", Output());
  EXPECT_STREQ("", console::ConGetVar(("V" + std::to_string(set - 1)).c_str()));
  for (int i = 0; i < set - 1; ++i) EXPECT_EQ(value, console::ConGetVar(("V" + std::to_string(i)).c_str())) << i;
  // Deleting one makes room again.
  console::ConSetVar("V0", "");
  console::ConSetVar("NEW", "fits");
  EXPECT_STREQ("fits", console::ConGetVar("new"));
}

int Nothing(int, char**) { return 7; }

TEST_F(ConsoleRun, TableKeepsFiftyCommandsSortedAndRefusesTheNext) {
  console::CommandTable table = {};
  static char names[console::kMaxCommands + 1][8];
  for (int i = console::kMaxCommands; i >= 0; --i) snprintf(names[i], sizeof names[i], "C%02d", i);
  for (int i = console::kMaxCommands - 1; i >= 0; --i) ASSERT_TRUE(table.Insert({names[i], nullptr, Nothing, 0}));
  EXPECT_FALSE(table.Insert({names[console::kMaxCommands], nullptr, Nothing, 0}));
  EXPECT_EQ("Too many commands, Increase MAX_COMMANDS in CONSOLE  and recompile.\n", Output());
  for (int i = 0; i < console::kMaxCommands; ++i) {
    EXPECT_STREQ(names[i], table.Records[i].Name);
    ASSERT_NE(nullptr, table.Find(names[i]));
  }
  EXPECT_EQ(nullptr, table.Find(names[console::kMaxCommands]));
  EXPECT_NE(nullptr, table.Find("c07"));
}

}  // namespace
