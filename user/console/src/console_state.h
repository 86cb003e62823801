// The framework's state for one run of the program; the one instance is in console_globals.cpp.
// The program has one thread of commands; only BreakFlag is written by the Ctrl+C handler's
// thread.
#pragma once
#include <atomic>

#include "console.h"

namespace console {

struct ConsoleState {
  CommandTable Commands;
  ExitFunction ExitFunctions[kMaxExitFunctions];
  int ExitFunctionCount;
  // Entries "NAME=value", each ended by a zero; the block ends with an empty entry.
  char Variables[kVariableBlockSize];
  bool Quiet;
  bool DriversLoaded;
  bool ExitRequested;
  // Set when a script went wrong in a way that must end every script that called it.
  bool ScriptsAbandoned;
  bool JumpPending;
  char JumpLabel[kMaxLineLength + 1];
  int ScriptDepth;
  bool BreakHandlerInstalled;
  std::atomic<bool> BreakFlag;
  FILE* Out;
  FILE* In;
};

ConsoleState& State();

}  // namespace console
