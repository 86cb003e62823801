// A shown top-level window of a class of the test's own, for controls, owners and key targets.
#pragma once
#include <window_ui.h>

// The class is registered on first use (later calls find it there).
inline HWND MakeShownPopup(const char* ClassName, WNDPROC Procedure, int Width = 300, int Height = 200) {
  WNDCLASSA c = {};
  c.lpfnWndProc = Procedure;
  c.lpszClassName = ClassName;
  RegisterClassA(&c);
  return CreateWindowExA(0, ClassName, ClassName, WS_POPUP | WS_VISIBLE, 0, 0, Width, Height, nullptr, nullptr, nullptr,
                         nullptr);
}
