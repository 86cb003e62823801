// Accelerators from the test program's own table, as a program's message loop uses them.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <vector>

#include "dialog_ids.h"
#include "test_windows.h"

namespace {

// Feeds synthetic keys and text through a message loop like a program's, trying each message on
// the accelerator table before dispatching it, and checks which command reaches the window. Target
// logs the WPARAM of each WM_COMMAND in gCommands, which is cleared before a case's input and
// compared once the queue is drained.
std::vector<WPARAM> gCommands;

LRESULT Target(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_COMMAND) gCommands.push_back(WParam);
  return DefWindowProcA(Window, Message, WParam, LParam);
}

TEST(Accelerators, AKeyTheTableNamesBecomesItsCommand) {
  HWND window = MakeShownPopup("AcceleratorTarget", Target, 50, 50);
  SetFocus(window);
  HACCEL table = LoadAcceleratorsA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_KEYS));
  ASSERT_NE(nullptr, table);
  struct Case {
    std::vector<UINT> Held;
    UINT Key;         // a key pressed, or 0
    const char* Typed;  // or text typed
    WPARAM Command;   // 0: none
  };
  // The 1 in the high word is how WM_COMMAND marks an accelerator; a menu choice has 0 there.
  const Case cases[] = {
      {{}, VK_F5, nullptr, MAKEWPARAM(ID_REFRESH, 1)},
      {{VK_SHIFT}, VK_F5, nullptr, 0},  // the shift keys must be exactly those named
      {{VK_CONTROL}, 'R', nullptr, MAKEWPARAM(ID_RENAME, 1)},
      {{}, 'R', nullptr, 0},
      {{}, 0, "x", MAKEWPARAM(ID_EXTRA, 1)},
      {{}, 0, "X", 0},
  };
  for (const Case& k : cases) {
    gCommands.clear();
    for (UINT held : k.Held) InputKey(held, TRUE);
    if (k.Key) InputKey(k.Key, TRUE);
    if (k.Typed) InputText(k.Typed);
    MSG msg;
    // Runs while the held keys are still down, so Ctrl+R is translated as such. A message the
    // table takes is not dispatched as well.
    for (int n = 0; n < 100 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n)
      if (!TranslateAcceleratorA(window, table, &msg)) DispatchMessageA(&msg);
    if (k.Key) InputKey(k.Key, FALSE);
    for (UINT held : k.Held) InputKey(held, FALSE);
    // Clears away the key releases, so the next case starts with an empty queue.
    for (int n = 0; n < 100 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&msg);
    EXPECT_EQ(k.Command ? std::vector<WPARAM>{k.Command} : std::vector<WPARAM>{}, gCommands)
        << (k.Typed ? k.Typed : "key") << " " << k.Key;
  }
  DestroyAcceleratorTable(table);
  DestroyWindow(window);
}

}  // namespace
