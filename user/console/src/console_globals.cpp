// The framework's globals. Constant-initialised, so that static registrations made from other
// files before main find them ready.
#include "console_state.h"

namespace console {
namespace {
// Written only by the program's command thread, except BreakFlag (the Ctrl+C handler).
constinit ConsoleState gState{.Commands = {},
                              .ExitFunctions = {},
                              .ExitFunctionCount = 0,
                              .Variables = {},
                              .Quiet = false,
                              .DriversLoaded = true,
                              .ExitRequested = false,
                              .ScriptsAbandoned = false,
                              .JumpPending = false,
                              .JumpLabel = {},
                              .ScriptDepth = 0,
                              .BreakHandlerInstalled = false,
                              .BreakFlag = false,
                              .Out = nullptr,
                              .In = nullptr};
}  // namespace

ConsoleState& State() { return gState; }

FILE* ConOut() { return gState.Out ? gState.Out : stdout; }
FILE* ConIn() { return gState.In ? gState.In : stdin; }
void ConSetStreams(FILE* Out, FILE* In) {
  gState.Out = Out;
  gState.In = In;
}

bool ConQuiet() { return gState.Quiet; }
void ConSetDriversLoaded(bool Loaded) { gState.DriversLoaded = Loaded; }

void ConResetRun() {
  gState.Quiet = false;
  gState.ExitRequested = false;
  gState.ScriptsAbandoned = false;
  gState.JumpPending = false;
  gState.JumpLabel[0] = '\0';
  gState.ScriptDepth = 0;
  ConClearBreak();
  ConClearVars();
}

}  // namespace console
