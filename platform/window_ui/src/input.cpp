// Input routing: mouse buttons to the window under the point (or the capture), keys and typed
// text to the focus, each posted to the window's thread; the pointer leaving a tracked window.
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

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
HWND MouseTarget(POINT Screen, LRESULT* Hit, bool* Captured) {
  HWND target = GetCapture();
  GUITHREADINFO foreground = {};
  foreground.cbSize = sizeof foreground;
  if (!target && GetGUIThreadInfo(0, &foreground)) target = foreground.hwndCapture;
  *Captured = target != nullptr;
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
  bool captured = false;
  HWND target = MouseTarget(Screen, &hit, &captured);
  if (!target) return false;
  // The window chooses the cursor first (a move or a press, not with the capture held).
  const bool up = ClientMessage == WM_LBUTTONUP || ClientMessage == WM_RBUTTONUP;
  if (!captured && !up)
    PostMessageA(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                 MAKELPARAM(static_cast<WORD>(hit), hit == HTCLIENT || !FrameMessage ? ClientMessage : FrameMessage));
  if (hit == HTCLIENT) {
    POINT client = Screen;
    ScreenToClient(target, &client);
    return PostMessageA(target, ClientMessage, MouseKeys(), ui::PointParam(client));
  }
  return FrameMessage && PostMessageA(target, FrameMessage, static_cast<WPARAM>(hit), ui::PointParam(Screen));
}

// Leave tracking: the window each thread tracks, and where the pointer is.
std::mutex gTrackLock;
std::map<DWORD, HWND> gTracked;  // by thread
POINT gPointer = {-1, -1};

// The window whose client area the pointer is over (through windows transparent to the mouse).
HWND ClientUnder(POINT Screen) {
  HWND under = WindowFromPoint(Screen);
  while (under && SendMessageA(under, WM_NCHITTEST, 0, ui::PointParam(Screen)) == HTTRANSPARENT)
    under = WindowBeneath(under, Screen);
  if (!under) return nullptr;
  const RECT client = ui::ScreenRectOf(under, true);
  return PtInRect(&client, Screen) ? under : nullptr;
}

// The pointer is put at a point: a tracked window it is no longer over is told.
void PointerTo(POINT Screen) {
  std::vector<HWND> left;
  {
    std::lock_guard<std::mutex> g(gTrackLock);
    gPointer = Screen;
  }
  HWND under = ClientUnder(Screen);
  {
    std::lock_guard<std::mutex> g(gTrackLock);
    for (auto it = gTracked.begin(); it != gTracked.end();) {
      if (it->second == under) {
        ++it;
        continue;
      }
      left.push_back(it->second);
      it = gTracked.erase(it);
    }
  }
  for (HWND w : left) PostMessageA(w, WM_MOUSELEAVE, 0, 0);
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
  PointerTo(ptScreen);
  gKeysDown[vkButton] = bDown != FALSE;
  const bool left = vkButton == VK_LBUTTON;
  const UINT client = left ? (bDown ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (bDown ? WM_RBUTTONDOWN : WM_RBUTTONUP);
  const UINT frame = left ? (bDown ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP) : 0;
  return PostMouse(ptScreen, client, frame);
}

WINUSERAPI BOOL InputMouseMove(POINT ptScreen) {
  PointerTo(ptScreen);
  return PostMouse(ptScreen, WM_MOUSEMOVE, 0);
}

WINUSERAPI BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(gTrackLock);
  *lpPoint = gPointer;
  return TRUE;
}

WINUSERAPI BOOL InputMouseWheel(POINT ptScreen, short nDelta) {
  PointerTo(ptScreen);
  HWND target = KeyTarget();
  return target && PostMessageA(target, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), static_cast<WORD>(nDelta)),
                                ui::PointParam(ptScreen));
}

WINUSERAPI BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack) {
  if (!lpEventTrack || lpEventTrack->cbSize != sizeof(TRACKMOUSEEVENT) || !IsWindow(lpEventTrack->hwndTrack) ||
      !(lpEventTrack->dwFlags & TME_LEAVE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HWND window = lpEventTrack->hwndTrack;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  POINT pointer;
  {
    std::lock_guard<std::mutex> g(gTrackLock);
    auto it = gTracked.find(thread);
    if (lpEventTrack->dwFlags & TME_CANCEL) {
      if (it != gTracked.end() && it->second == window) gTracked.erase(it);
      return TRUE;
    }
    pointer = gPointer;
  }
  // Not over it now: it is told at once.
  if (ClientUnder(pointer) != window) return PostMessageA(window, WM_MOUSELEAVE, 0, 0);
  std::lock_guard<std::mutex> g(gTrackLock);
  gTracked[thread] = window;
  return TRUE;
}

namespace ui {

void ForgetMouseTracking(HWND Window) {
  std::lock_guard<std::mutex> g(gTrackLock);
  for (auto it = gTracked.begin(); it != gTracked.end();) it = it->second == Window ? gTracked.erase(it) : std::next(it);
}

}  // namespace ui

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
