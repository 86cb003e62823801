// Ctrl+C and Ctrl+Break: they set the break flag, which long-running commands and scripts poll,
// instead of ending the program in the middle of a drive operation.
#include "console_state.h"

namespace console {
namespace {

BOOL OnControlEvent(DWORD Type) {
  if (Type != CTRL_C_EVENT && Type != CTRL_BREAK_EVENT) return FALSE;
  State().BreakFlag.store(true);
  return TRUE;
}

}  // namespace

bool ConBreakRequested() {
  ConsoleState& s = State();
  if (!s.BreakHandlerInstalled) {
    s.BreakHandlerInstalled = SetConsoleCtrlHandler(OnControlEvent, TRUE);
    SetErrorMode(SEM_FAILCRITICALERRORS);
  }
  return s.BreakFlag.load();
}

void ConClearBreak() { State().BreakFlag.store(false); }

}  // namespace console
