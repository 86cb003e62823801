// Helpers of the window tests: a shown top-level window of a class of the test's own (for
// controls, owners and key targets), the window tree dump and the responder's transcript as
// strings, and a dialog's messages handled as a modeless dialog's loop does.
#pragma once
#include <window_ui.h>

#include <string>

// The class is registered on first use (later calls find it there).
inline HWND MakeShownPopup(const char* ClassName, WNDPROC Procedure, int Width = 300, int Height = 200) {
  WNDCLASSA c = {};
  c.lpfnWndProc = Procedure;
  c.lpszClassName = ClassName;
  RegisterClassA(&c);
  return CreateWindowExA(0, ClassName, ClassName, WS_POPUP | WS_VISIBLE, 0, 0, Width, Height, nullptr, nullptr, nullptr,
                         nullptr);
}

inline std::string TreeOf(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.pop_back();
  return tree;
}

inline std::string Transcript() {
  std::string t(GuiResponderTranscript(nullptr, 0), '\0');
  GuiResponderTranscript(t.data(), static_cast<DWORD>(t.size()));
  t.pop_back();
  return t;
}

// Bounded: a window that keeps posting to itself ends no test.
inline void PumpDialog(HWND Dialog) {
  MSG msg;
  for (int n = 0; n < 10000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n)
    if (!IsDialogMessageA(Dialog, &msg)) DispatchMessageA(&msg);
}
