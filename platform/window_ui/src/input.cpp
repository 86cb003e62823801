// Input routing: mouse buttons to the window under the point (or the capture), keys and typed
// text to the focus, each posted to the window's thread.
#include <array>
#include <atomic>

#include "ui_state.h"
#include "window_ui/input_api.h"

namespace {

constexpr int kKeys = 256;
constexpr SHORT kDown = SHORT(0x8000);
std::array<std::atomic<bool>, kKeys> gKeysDown = {};

bool Down(int Vk) { return Vk >= 0 && Vk < kKeys && gKeysDown[Vk].load(); }

WPARAM MouseKeys() {
  return (Down(VK_LBUTTON) ? MK_LBUTTON : 0) | (Down(VK_RBUTTON) ? MK_RBUTTON : 0) | (Down(VK_SHIFT) ? MK_SHIFT : 0) |
         (Down(VK_CONTROL) ? MK_CONTROL : 0);
}

bool Holds(HWND Window, POINT Screen) {
  const RECT r = ui::ScreenRectOf(Window, false);
  return IsWindowVisible(Window) && PtInRect(&r, Screen);
}

// The deepest visible child of the window under the point, front first.
HWND DeepestAt(HWND Window, POINT Screen) {
  for (HWND c = GetWindow(Window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (Holds(c, Screen)) return DeepestAt(c, Screen);
  return Window;
}

// What lies under a window transparent to the mouse: a sibling behind it there, else its parent.
HWND WindowBeneath(HWND Transparent, POINT Screen) {
  if (!(GetWindowLongA(Transparent, GWL_STYLE) & WS_CHILD)) return nullptr;
  for (HWND s = GetWindow(Transparent, GW_HWNDNEXT); s; s = GetWindow(s, GW_HWNDNEXT))
    if (Holds(s, Screen)) return DeepestAt(s, Screen);
  return GetParent(Transparent);
}

// The window a mouse message goes to, and its hit test there: the capture takes everything in
// its client area; else the front window under the point, passed through where it is
// transparent to the mouse (a group box, a static) to its parent.
HWND MouseTarget(POINT Screen, LRESULT* Hit) {
  HWND target = GetCapture();
  GUITHREADINFO foreground = {};
  foreground.cbSize = sizeof foreground;
  if (!target && GetGUIThreadInfo(0, &foreground)) target = foreground.hwndCapture;
  if (target) {
    *Hit = HTCLIENT;
    return target;
  }
  target = WindowFromPoint(Screen);
  while (target) {
    *Hit = SendMessageA(target, WM_NCHITTEST, 0, ui::PointParam(Screen));
    if (*Hit != HTTRANSPARENT) break;
    target = WindowBeneath(target, Screen);
  }
  // A disabled window takes no input.
  return target && IsWindowEnabled(target) ? target : nullptr;
}

bool PostMouse(POINT Screen, UINT ClientMessage, UINT FrameMessage) {
  LRESULT hit = HTNOWHERE;
  HWND target = MouseTarget(Screen, &hit);
  if (!target) return false;
  if (hit == HTCLIENT) {
    POINT client = Screen;
    ScreenToClient(target, &client);
    return PostMessageA(target, ClientMessage, MouseKeys(), ui::PointParam(client));
  }
  return FrameMessage && PostMessageA(target, FrameMessage, static_cast<WPARAM>(hit), ui::PointParam(Screen));
}

// The calling thread's focus (the responder plays the user on the dialog's own thread); input
// from elsewhere (a presenter's thread) goes to the foreground window's thread's.
HWND KeyTarget() {
  HWND focus = GetFocus();
  if (!focus) focus = GetActiveWindow();
  GUITHREADINFO foreground = {};
  foreground.cbSize = sizeof foreground;
  if (!focus && GetGUIThreadInfo(0, &foreground)) focus = foreground.hwndFocus ? foreground.hwndFocus : foreground.hwndActive;
  return focus;
}

}  // namespace

WINUSERAPI BOOL InputMouseButton(POINT ptScreen, UINT vkButton, BOOL bDown) {
  if (vkButton != VK_LBUTTON && vkButton != VK_RBUTTON) return FALSE;
  gKeysDown[vkButton] = bDown != FALSE;
  const bool left = vkButton == VK_LBUTTON;
  const UINT client = left ? (bDown ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (bDown ? WM_RBUTTONDOWN : WM_RBUTTONUP);
  const UINT frame = left ? (bDown ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP) : 0;
  return PostMouse(ptScreen, client, frame);
}

WINUSERAPI BOOL InputMouseMove(POINT ptScreen) { return PostMouse(ptScreen, WM_MOUSEMOVE, 0); }

WINUSERAPI BOOL InputKey(UINT vk, BOOL bDown) {
  if (vk >= kKeys) return FALSE;
  gKeysDown[vk] = bDown != FALSE;
  HWND target = KeyTarget();
  if (!target) return FALSE;
  if (!PostMessageA(target, bDown ? WM_KEYDOWN : WM_KEYUP, vk, 1)) return FALSE;
  // Backspace types a character too, as the keyboard's translation gives it.
  if (bDown && vk == VK_BACK) PostMessageA(target, WM_CHAR, '\b', 1);
  return TRUE;
}

WINUSERAPI BOOL InputText(LPCSTR text) {
  HWND target = KeyTarget();
  if (!target || !text) return FALSE;
  for (const char* c = text; *c; ++c) PostMessageA(target, WM_CHAR, static_cast<unsigned char>(*c), 1);
  return TRUE;
}

WINUSERAPI SHORT GetKeyState(int nVirtKey) { return Down(nVirtKey) ? kDown : 0; }
