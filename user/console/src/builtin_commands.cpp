// The framework's own commands: CALL, ECHO, EXIT, GOTO, HELP, IF, PAUSE and SET, all left out
// of the general help list.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "console_state.h"

namespace console {
namespace {

// IF <string1> <op> <string2> <command>: the words IF needs at least.
constexpr int kIfWords = 5;
constexpr int kIfCommand = 4;

int InvalidFormat(const char* Command) {
  ConPrint("invalid format for %s command\n", Command);
  ConSetErrorLevel(kFailure);
  return kFailure;
}

std::string Upper(const char* Text) {
  std::string upper(Text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

int Call(int Count, char** Words) {
  ConExecuteLine(Count - 1, Words + 1);
  return 0;
}

int Echo(int Count, char** Words) {
  for (int i = 1; i < Count; ++i) ConPrint(i > 1 ? " %s" : "%s", Words[i]);
  ConPrint("\n");
  return 0;
}

int Exit(int, char**) {
  State().ExitRequested = true;
  return 0;
}

int Goto(int Count, char** Words) {
  if (Count != 2) return InvalidFormat("GOTO");
  ConsoleState& s = State();
  const std::string label = Upper(Words[1]).substr(0, kMaxLineLength);
  std::memcpy(s.JumpLabel, label.c_str(), label.size() + 1);
  s.JumpPending = true;
  return 0;
}

void PrintHelp(const CommandRecord& Command) { ConPrint("%s%s", Command.Name, Command.Help ? Command.Help : "\n"); }

int Help(int Count, char** Words) {
  const CommandTable& table = ConCommands();
  if (Count > 1) {
    const CommandRecord* command = table.Find(Words[1]);
    if (!command) {
      ConPrint("Invalid command:\n   %s\n", Words[1]);
      ConSetErrorLevel(kFailure);
      return kFailure;
    }
    PrintHelp(*command);
    return 0;
  }
  for (int i = 0; i < table.Count; ++i)
    if (table.Records[i].Help && !(table.Records[i].Flags & kCommandHidden)) PrintHelp(table.Records[i]);
  return 0;
}

int If(int Count, char** Words) {
  if (Count < kIfWords) return InvalidFormat("IF");
  const bool equal = std::strcmp(Words[2], "==") == 0;
  if (!equal && std::strcmp(Words[2], "!=") != 0) return InvalidFormat("IF");
  const bool same = Upper(Words[1]) == Upper(Words[3]);
  if (same == equal) return ConDispatch(Count - kIfCommand, Words + kIfCommand);
  return 0;
}

int Pause(int, char**) {
  ConPrint("<press return key to continue>\n");
  std::fflush(ConOut());
  for (int c; (c = std::fgetc(ConIn())) != EOF && c != '\n';) {
  }
  return 0;
}

int Set(int Count, char** Words) {
  if (Count == 1) {
    ConPrint("\n");
    ConPrintVars();
    ConPrint("\n");
    return 0;
  }
  // A name with "=" in it could never be read back as itself.
  if ((Count != 3 && Count != 4) || std::strcmp(Words[2], "=") != 0 || std::strchr(Words[1], '=') || !*Words[1])
    return InvalidFormat("SET");
  ConSetVar(Words[1], Count == 4 ? Words[3] : "");
  return 0;
}

const ConRegistration kCall("CALL",
                            " [<script file> [<param1>] [<param2>] ... ]\n"
                            "   Executes specified script file.  Script files support a subset of\n"
                            "   the functionality provided in DOS batch files.\n",
                            Call, kCommandHidden);
const ConRegistration kEcho("ECHO", " [<text> ...]\n   Displays <text> to screen.\n", Echo, kCommandHidden);
const ConRegistration kExit("EXIT", "   Exits command mode or terminates current script file execution.\n", Exit,
                            kCommandHidden);
const ConRegistration kGoto("GOTO",
                            " <label>\n"
                            "   Jumps to point of execution in script file.  Next line executed will\n"
                            "   be the line after the line of the specified label.  A label is a ':'\n"
                            "   character followed by a text name of one or more alphanumeric\n"
                            "   characters.\n",
                            Goto, kCommandHidden);
const ConRegistration kHelp("HELP",
                            " [<command>]\n"
                            "   Displays this help information.  If an optional <command> parameter\n"
                            "   is supplied only the help for the specified command will be\n"
                            "   displayed.\n",
                            Help, kCommandHidden);
const ConRegistration kIf("IF",
                          " <string1> (==|!=) <string2> [<command> [param] ... ]\n"
                          "   Conditionally executes <command> if <string1> is identical to\n"
                          "   <string2>.  Variables defined with SET command can be used for\n"
                          "   <string1> or <string2>.\n",
                          If, kCommandHidden);
const ConRegistration kPause("PAUSE", "   Stops processing of script file until enter key is hit by user.\n", Pause,
                             kCommandHidden);
const ConRegistration kSet("SET",
                           " <variable> = <value>\n"
                           "   Sets value of named variable.  Used primarily during script file\n"
                           "   processing.  If command parser encounters the variable name\n"
                           "   surrounded with '%' chars in later commands it will be replaced with\n"
                           "   the variables value.\n",
                           Set, kCommandHidden);

}  // namespace
}  // namespace console
