// The program's main routine: program switches, the banner, one command, the exit functions
// and the exit code from ERRORLEVEL.
#include <cstring>
#include <string_view>

#include "console_state.h"

namespace console {
namespace {

constexpr unsigned kExitCodeMask = 0xFF;

constexpr char kBanner[] = "Korvane Zorlane Command Line Utility\n";
constexpr char kSyntax[] =
    "syntax\n  ZEV [<switches>] [<command> [<args>]]\nvalid option switches are\r\n"
    "    /? or /h   show this help information\n    /q         don't display program banner\n"
    "to view list of valid commands type\n  ZEV HELP\n";

// Whether the command's words fit what a script line may hold, as one line joined by blanks.
bool FitsOneLine(int Count, char** Words) {
  size_t length = 0;
  for (int i = 0; i < Count; ++i) length += std::strlen(Words[i]) + (i ? 1 : 0);
  return length <= kMaxLineLength;
}

}  // namespace

int ConMain(int Count, char** Arguments) {
  ConsoleState& s = State();
  ConBreakRequested();
  if (!*ConGetVar("PROMPT")) ConSetVar("PROMPT", ":");
  bool help = false, invalid = false;
  int first = 1;
  for (; first < Count && (Arguments[first][0] == '-' || Arguments[first][0] == '/'); ++first) {
    const char* word = Arguments[first] + 1;
    if (std::string_view(word) == "?" || std::string_view(word) == "h" || std::string_view(word) == "H") help = true;
    else if (std::string_view(word) == "q" || std::string_view(word) == "Q") s.Quiet = true;
    else invalid = true;
  }
  if (!s.Quiet) ConPrint("%s", kBanner);
  if (help) {
    ConPrint("%s", kSyntax);
  } else if (invalid) {
    ConPrint("ERROR: invalid command line switch encountered\n");
    ConSetErrorLevel(kFailure);
  } else if (first >= Count) {
    ConPrint("run \"ZEV /?\" to see syntax\n");
  } else if (Count - first > kMaxWords) {
    ConPrint("too many command line arguments\n");
    ConSetErrorLevel(kFailure);
  } else if (!FitsOneLine(Count - first, Arguments + first)) {
    ConPrint("command line too long\n");
    ConSetErrorLevel(kFailure);
  } else if (s.DriversLoaded) {
    ConDispatch(Count - first, Arguments + first);
  } else {
    ConPrint("ERROR: file system drivers are not loaded\n");
    ConSetErrorLevel(kFailure);
  }
  std::fflush(ConOut());
  ConRunExitFunctions();
  std::fflush(ConOut());
  return static_cast<int>(static_cast<unsigned long>(ConGetVarInt("ERRORLEVEL")) & kExitCodeMask);
}

}  // namespace console
