// The framework's parsing as tables: switches and drive letters of a command's words, "%"
// expansion, and the split of a line into words.
#include <string>
#include <vector>

#include "console_fixture.h"
#include "script_line.h"

namespace {

using console::ConSwitch;
using console::Expansion;
using test::ConsoleRun;

struct SwitchCase {
  std::vector<std::string> Words;
  ULONGLONG Allowed;
  int Room;
  bool Parsed;
  ULONGLONG Switches;
  char Letter;
  std::vector<std::string> Positional;
  const char* Message;
};

TEST_F(ConsoleRun, SwitchParserTakesSwitchesLettersAndWordsAndRefusesTheRest) {
  const ULONGLONG fs = ConSwitch('F') | ConSwitch('S');
  const SwitchCase cases[] = {
      {{"FORMAT", "/f", "-S", "e:", "UDF", "label"}, fs, 2, true, fs, 'E', {"UDF", "label"}, ""},
      {{"X", "/1"}, 1ULL << 27, 0, true, 1ULL << 27, 0, {}, ""},
      // A later letter replaces an earlier one; "E:x" and "EE:" are words.
      {{"X", "D:", "E:", "E:x", "EE:"}, 0, 2, true, 0, 'E', {"E:x", "EE:"}, ""},
      // Longer words after "/" are words too.
      {{"X", "/FF"}, fs, 1, true, 0, 0, {"/FF"}, ""},
      {{"EJECT", "/Z"}, 0, 0, false, 0, 0, {}, "ERROR: invalid switch \"/Z\" for EJECT\n"},
      {{"FORMAT", "/Q", "UDF"}, fs, 2, false, 0, 0, {}, "ERROR: invalid switch \"/Q\" for FORMAT\n"},
      {{"X", "/!"}, ~0ULL, 1, false, 0, 0, {}, "ERROR: invalid switch \"/!\" for X\n"},
      {{"LABEL", "one", "two"}, 0, 1, false, 0, 0, {"one"}, "ERROR: too many arguments for LABEL\n"},
      // Where no word fits, a word that looks like a drive letter is said not to be one.
      {{"STATUS", "EE:"}, 0, 0, false, 0, 0, {}, "ERROR: \"EE:\" is not a drive letter (one letter and a colon, as E:)\n"},
  };
  for (const SwitchCase& c : cases) {
    std::vector<std::string> words = c.Words;
    std::vector<char*> pointers = console::WordPointers(words);
    ULONGLONG switches = 0;
    const char* positional[2] = {};
    int count = 0;
    char letter = 0;
    const size_t before = Output().size();
    EXPECT_EQ(c.Parsed, console::ConParseSwitches(static_cast<int>(words.size()), pointers.data(), c.Allowed,
                                                  &switches, positional, c.Room, &count, &letter))
        << words[1];
    EXPECT_EQ(c.Message, Output().substr(before)) << words[1];
    if (!c.Parsed) continue;
    EXPECT_EQ(c.Switches, switches) << words[1];
    EXPECT_EQ(c.Letter, letter) << words[1];
    ASSERT_EQ(c.Positional.size(), size_t(count)) << words[1];
    for (int i = 0; i < count; ++i) EXPECT_EQ(c.Positional[i], positional[i]);
  }
}

TEST_F(ConsoleRun, ExpansionReplacesParametersVariablesAndDoublePercent) {
  console::ConSetVar("a", "5");
  console::ConSetVar("Long", std::string(200, 'x').c_str());
  const std::vector<std::string> parameters = {"script.zev", "first"};
  const struct {
    std::string Line;
    Expansion Result;
    std::string Expanded;
  } cases[] = {
      {"ECHO plain", Expansion::Unchanged, "ECHO plain"},
      {"ECHO %A% %a%", Expansion::Expanded, "ECHO 5 5"},
      {"ECHO %0 %1 %2.", Expansion::Expanded, "ECHO script.zev first ."},
      {"ECHO 100%%", Expansion::Expanded, "ECHO 100%"},
      {"ECHO %never%!", Expansion::Expanded, "ECHO !"},
      {"ECHO %a", Expansion::Unbalanced, ""},
      {"ECHO %", Expansion::Unbalanced, ""},
      {"ECHO %LONG%%LONG%", Expansion::TooLong, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(c.Result, console::ExpandLine(c.Line, parameters, &out)) << c.Line;
    if (c.Result == Expansion::Expanded || c.Result == Expansion::Unchanged) {
      EXPECT_EQ(c.Expanded, out) << c.Line;
    }
  }
}

TEST(ScriptLine, WordsSplitAtBlanksWithQuotesGrouping) {
  const struct {
    std::string Line;
    std::vector<std::string> Words;
  } cases[] = {
      {"  SET  a =\t5 ", {"SET", "a", "=", "5"}},
      {"LABEL E: \"my disc\"", {"LABEL", "E:", "my disc"}},
      {"ECHO say\"\"hi\"\"", {"ECHO", "say\"hi\""}},
      {"ECHO \"open quote", {"ECHO", "open quote"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    EXPECT_TRUE(console::SplitWords(c.Line, &words)) << c.Line;
    EXPECT_EQ(c.Words, words) << c.Line;
  }
  std::string line;
  for (int i = 0; i < console::kMaxWords; ++i) line += "w ";
  std::vector<std::string> words;
  EXPECT_TRUE(console::SplitWords(line, &words));
  EXPECT_FALSE(console::SplitWords(line + "one-too-many", &words));
}

}  // namespace
