/*
 * Finds the main window by class and title, and sends it messages with a time limit; no answer
 * gives 0.
 */
#include "disc/main_window.h"

namespace disc {

LRESULT AskMainWindow(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(Window, Message, WParam, LParam, SMTO_ABORTIFHUNG, kMainWindowAnswerLimitMs, &answer))
    return 0;
  return static_cast<LRESULT>(answer);
}

HWND FindMainWindow() { return FindWindowA(kMainWindowClass, kMainWindowTitle); }

}  // namespace disc
