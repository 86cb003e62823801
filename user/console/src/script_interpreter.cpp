// The script interpreter: reads a script file (or the framework's input with a prompt) line by
// line, expands "%" references, follows GOTO to labels and dispatches each line as a command.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "console_state.h"
#include "script_line.h"

namespace console {
namespace {

enum class LineRead { Line, TooLong, End };

// One line without its end (a CR before the LF too). A longer line than a command may have is
// read to its end but not kept, so a file without line ends cannot make it grow.
LineRead ReadLine(FILE* In, std::string* Line) {
  Line->clear();
  bool any = false, tooLong = false;
  for (int c; (c = std::fgetc(In)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (Line->size() <= kMaxLineLength) Line->push_back(static_cast<char>(c));
    else tooLong = true;
  }
  if (!any) return LineRead::End;
  if (!tooLong && !Line->empty() && Line->back() == '\r') Line->pop_back();
  return tooLong || Line->size() > kMaxLineLength ? LineRead::TooLong : LineRead::Line;
}

bool LabelMatches(const std::string& Label, const char* Pending) {
  std::string upper;
  for (char c : Label) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.rfind(Pending, 0) == 0;
}

void Fail(const char* Message) {
  ConPrint("%s", Message);
  ConSetErrorLevel(kFailure);
}

}  // namespace

void ConExecuteLine(int Count, char** Words) {
  ConsoleState& s = State();
  const bool script = Count > 0;
  if (s.ScriptDepth >= kMaxScriptDepth) {
    Fail("ERROR: scripts nested too deeply\n");
    s.ScriptsAbandoned = true;
    return;
  }
  FILE* in = ConIn();
  FILE* file = nullptr;
  std::vector<std::string> parameters;
  if (script) {
    file = std::fopen(Words[0], "r");
    if (!file) {
      Fail("unable to open script\n");
      return;
    }
    in = file;
    parameters.assign(Words, Words + Count);
  }
  ++s.ScriptDepth;
  std::string line, expanded;
  std::vector<std::string> words;
  while (!s.ExitRequested && !s.ScriptsAbandoned && !ConBreakRequested()) {
    if (!script) {
      ConPrint("%s", ConGetVar("PROMPT"));
      std::fflush(ConOut());
    }
    const LineRead read = ReadLine(in, &line);
    // A line read while Ctrl+C came is not run.
    if (ConBreakRequested()) break;
    if (read == LineRead::End) {
      if (script && s.JumpPending) {
        ConPrint("unable to locate lable %s\n", s.JumpLabel);
        ConSetErrorLevel(kFailure);
        s.JumpPending = false;
      }
      break;
    }
    if (read == LineRead::TooLong) {
      Fail("command line too long\n");
      continue;
    }
    std::string text = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    bool echo = true;
    if (!text.empty() && text[0] == '@') {
      text.erase(0, 1);
      echo = false;
    }
    if (script && echo && !s.JumpPending) ConPrint("%s%s\n", ConGetVar("PROMPT"), text.c_str());
    switch (ExpandLine(text, parameters, &expanded)) {
      case Expansion::TooLong:
        Fail("command line too long after expanding arguments\n");
        s.ScriptsAbandoned = true;
        continue;
      case Expansion::Unbalanced:
        if (!s.JumpPending) Fail("unbalanced '%' in command line\n");
        continue;
      case Expansion::Expanded:
        if (echo && !s.JumpPending) ConPrint("=>%s\n", expanded.c_str());
        break;
      case Expansion::Unchanged:
        break;
    }
    if (!expanded.empty() && expanded[0] == ':') {
      if (s.JumpPending && LabelMatches(expanded.substr(1), s.JumpLabel)) s.JumpPending = false;
      continue;
    }
    if (s.JumpPending || (!expanded.empty() && expanded[0] == ';')) continue;
    if (!SplitWords(expanded, &words)) {
      Fail("too many command line arguments\n");
      continue;
    }
    if (words.empty()) continue;
    std::vector<char*> pointers = WordPointers(words);
    ConDispatch(static_cast<int>(words.size()), pointers.data());
    if (s.JumpPending && strcasecmp(words[0].c_str(), "GOTO") == 0) {
      if (script) std::rewind(file);
      else s.JumpPending = false;
    }
  }
  if (file) std::fclose(file);
  --s.ScriptDepth;
  s.ExitRequested = false;
  if (s.ScriptDepth == 0) s.ScriptsAbandoned = false;
}

}  // namespace console
