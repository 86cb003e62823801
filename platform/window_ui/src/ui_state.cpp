// The layer's records, and where on the screen and in which surface a window is.
#include "ui_state.h"

namespace ui {

UiState& Ui() {
  static UiState* state = new UiState;  // outlives every window's end at process exit
  return *state;
}

HWND TopLevelOf(HWND Window) {
  HWND top = Window;
  while (top && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD)) {
    HWND parent = GetParent(top);
    if (!parent) break;
    top = parent;
  }
  return top;
}

RECT ScreenRectOf(HWND Window, bool Client) {
  RECT r = {0, 0, 0, 0};
  if (!Client) {
    GetWindowRect(Window, &r);
    return r;
  }
  GetClientRect(Window, &r);
  POINT origin = {0, 0};
  ClientToScreen(Window, &origin);
  return {origin.x, origin.y, origin.x + r.right, origin.y + r.bottom};
}

HFONT DefaultFont() {
  static HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  return font;
}

HFONT FontOf(HWND Window) {
  UiState& state = Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Fonts.find(Window);
  return it != state.Fonts.end() && it->second ? it->second : DefaultFont();
}

HBRUSH ControlColour(HWND Control, HDC Dc, UINT Message) {
  HWND parent = GetParent(Control);
  LRESULT brush = parent ? SendMessageA(parent, Message, reinterpret_cast<WPARAM>(Dc), reinterpret_cast<LPARAM>(Control)) : 0;
  if (!brush) brush = DefWindowProcA(Control, Message, reinterpret_cast<WPARAM>(Dc), reinterpret_cast<LPARAM>(Control));
  return reinterpret_cast<HBRUSH>(brush);
}

LPARAM PointParam(POINT P) { return MAKELPARAM(P.x, P.y); }

// The halves are signed: points left of or above a window are negative.
POINT PointOf(LPARAM L) { return {static_cast<int16_t>(LOWORD(L)), static_cast<int16_t>(HIWORD(L))}; }

}  // namespace ui
