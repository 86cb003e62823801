// The table of commands, the exit functions and the dispatcher.
#include <strings.h>

#include <cstdarg>

#include "console_state.h"

namespace console {

bool CommandTable::Insert(const CommandRecord& Record) {
  if (Count >= kMaxCommands) {
    ConPrint("Too many commands, Increase MAX_COMMANDS in CONSOLE  and recompile.\n");
    return false;
  }
  int at = Count;
  while (at > 0 && strcasecmp(Records[at - 1].Name, Record.Name) > 0) {
    Records[at] = Records[at - 1];
    --at;
  }
  Records[at] = Record;
  ++Count;
  return true;
}

const CommandRecord* CommandTable::Find(const char* Name) const {
  for (int i = 0; i < Count; ++i)
    if (strcasecmp(Records[i].Name, Name) == 0) return &Records[i];
  return nullptr;
}

void ConRegisterCommand(const char* Name, const char* Help, CommandHandler Handler, ULONG Flags) {
  if (!Name) {
    if (Handler) Handler(0, nullptr);
    return;
  }
  State().Commands.Insert({Name, Help, Handler, Flags});
}

const CommandTable& ConCommands() { return State().Commands; }

void ConRegisterExit(ExitFunction Function) {
  ConsoleState& s = State();
  if (s.ExitFunctionCount >= kMaxExitFunctions) {
    ConPrint("Too many exit functions, Increase MAX_EXIT_FUNCS in CONSOLE and recompile.\n");
    return;
  }
  s.ExitFunctions[s.ExitFunctionCount++] = Function;
}

void ConRunExitFunctions() {
  ConsoleState& s = State();
  for (int i = 0; i < s.ExitFunctionCount; ++i) s.ExitFunctions[i]();
  s.ExitFunctionCount = 0;
}

int ConDispatch(int Count, char** Words) {
  if (Count <= 0) return 0;
  const CommandRecord* command = State().Commands.Find(Words[0]);
  if (!command || !command->Handler) {
    ConPrint("Invalid command:\n   %s\n", Words[0]);
    ConSetErrorLevel(kFailure);
    return kFailure;
  }
  return command->Handler(Count, Words);
}

void ConPrint(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  std::vfprintf(ConOut(), Format, args);
  va_end(args);
}

}  // namespace console
