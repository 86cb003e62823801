// Which windows take input: enabled windows, the focus, the capture and the active window of
// each thread, and the desktop's foreground window. The window losing a state is told before
// the one gaining it, as the classic messages go.
#include <memory>

#include "shared_desktop.h"
#include "window_state.h"
#include "win32/error_codes.h"

namespace {

using win32::MessageQueue;
using win32::WindowRecord;
using win32::WindowState;

// The top-level window a window sits in.
HWND TopLevelLocked(WindowState& State, HWND Window) {
  for (const WindowRecord* r = win32::RecordLocked(State, Window); r && r->Parent;
       r = win32::RecordLocked(State, r->Parent))
    Window = r->Parent;
  return Window;
}

// Sets one of the calling thread's windows (Field of its queue) and answers the previous one;
// only a window of the calling thread qualifies (null a valid new value).
bool SwapThreadWindow(HWND MessageQueue::*Field, HWND Window, HWND* Previous, bool ToTopLevel = false) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  auto queue = win32::QueueOfLocked(state, GetCurrentThreadId(), true);
  if (Window) {
    const WindowRecord* record = win32::RecordLocked(state, Window);
    if (!record) return false;
    if (record->ThreadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (ToTopLevel) Window = TopLevelLocked(state, Window);
  }
  *Previous = (*queue).*Field;
  (*queue).*Field = Window;
  return true;
}

HWND ThreadWindow(HWND MessageQueue::*Field) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  auto queue = win32::QueueOfLocked(state, GetCurrentThreadId(), false);
  return queue ? (*queue).*Field : nullptr;
}

}  // namespace

bool win32::IsOwnActiveLocked(WindowState& State, HWND Window) {
  const WindowRecord* record = win32::RecordLocked(State, Window);
  auto queue = record ? win32::QueueOfLocked(State, record->ThreadId, false) : nullptr;
  return Window && queue && queue->Active == Window;
}

namespace {

// A window that may take the activation handed on: one of the thread's top-level windows that
// shows and takes input, and no tip (tips show without ever being activated).
bool TakesActivationLocked(WindowState& State, HWND Window, HWND Gone, DWORD Thread) {
  const WindowRecord* r = win32::RecordLocked(State, Window);
  return r && Window != Gone && !r->Parent && r->ThreadId == Thread && !(r->Style & WS_DISABLED) &&
         win32::IsVisibleLocked(State, Window) && win32::Upcased(r->Class.c_str()) != "TOOLTIPS_CLASS32";
}

}  // namespace

void win32::ActivateOwnerAfter(HWND Gone, HWND Owner, DWORD Thread) {
  HWND next = nullptr;
  const bool ownThread = Thread == GetCurrentThreadId();
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    // Another window took the activation meanwhile: it keeps it.
    auto queue = win32::QueueOfLocked(state, Thread, false);
    if (!queue || (queue->Active && queue->Active != Gone)) return;
    if (Owner && TakesActivationLocked(state, Owner, Gone, Thread)) {
      next = Owner;
    } else if (!Owner) {
      // A window of no owner hands it to the frontmost window of its thread that takes it.
      for (HWND w : state.TopLevel)
        if (TakesActivationLocked(state, w, Gone, Thread)) {
          next = w;
          break;
        }
    }
    if (!ownThread) {
      // Another thread's windows are told on their own thread; nobody waits for the answers.
      queue->Active = next;
      if (next && state.Foreground == Gone) state.Foreground = next;
    }
  }
  if (ownThread) {
    if (next) SetActiveWindow(next);
    return;
  }
  if (IsWindow(Gone))
    win32::QueueSentMessage(
        std::make_shared<win32::SentMessage>(Gone, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(next)));
  if (next)
    win32::QueueSentMessage(
        std::make_shared<win32::SentMessage>(next, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(Gone)));
}

void win32::ForegroundTakenByOtherProgram(HWND Window, HWND Other) {
  // The word may come late: the window has taken the foreground back since.
  HWND current = nullptr;
  if (DesktopForeground(nullptr, &current) && current == Window) return;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    const WindowRecord* record = win32::RecordLocked(state, Window);
    if (!record) return;
    if (state.Foreground == Window) state.Foreground = nullptr;
    auto queue = win32::QueueOfLocked(state, record->ThreadId, false);
    if (!queue || queue->Active != Window) return;
    queue->Active = nullptr;
  }
  // Handled on the window's own thread; nobody waits for the answer.
  win32::QueueSentMessage(
      std::make_shared<win32::SentMessage>(Window, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(Other)));
}

WINBASEAPI BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  bool wasDisabled = false, changed = false;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    WindowRecord* record = win32::RecordLocked(state, hWnd);
    if (!record) return FALSE;
    wasDisabled = record->Style & WS_DISABLED;
    changed = wasDisabled == bool(bEnable);
    if (bEnable)
      record->Style &= ~DWORD(WS_DISABLED);
    else
      record->Style |= WS_DISABLED;
  }
  // A disabled window keeps neither focus nor capture.
  if (!bEnable && GetFocus() == hWnd) SetFocus(nullptr);
  if (!bEnable && GetCapture() == hWnd) ReleaseCapture();
  if (changed) SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled;
}

WINBASEAPI BOOL IsWindowEnabled(HWND hWnd) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const WindowRecord* record = win32::RecordLocked(state, hWnd);
  return record && !(record->Style & WS_DISABLED);
}

WINBASEAPI HWND SetFocus(HWND hWnd) {
  if (hWnd && !IsWindowEnabled(hWnd)) return nullptr;
  HWND previous = nullptr;
  if (!SwapThreadWindow(&MessageQueue::Focus, hWnd, &previous)) return nullptr;
  if (previous == hWnd) return previous;
  if (previous) SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) {
    // Focus in a window makes its top-level window the active one.
    WindowState& state = win32::Windowing();
    HWND top;
    {
      std::lock_guard<std::mutex> g(state.Lock);
      top = TopLevelLocked(state, hWnd);
    }
    if (GetActiveWindow() != top) SetActiveWindow(top);
    SendMessageA(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  }
  return previous;
}

WINBASEAPI HWND GetFocus(void) { return ThreadWindow(&MessageQueue::Focus); }

WINBASEAPI HWND SetCapture(HWND hWnd) {
  HWND previous = nullptr;
  if (!hWnd || !SwapThreadWindow(&MessageQueue::Capture, hWnd, &previous)) return nullptr;
  if (previous && previous != hWnd) SendMessageA(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
  return previous;
}

WINBASEAPI HWND GetCapture(void) { return ThreadWindow(&MessageQueue::Capture); }

WINBASEAPI BOOL ReleaseCapture(void) {
  HWND previous = nullptr;
  SwapThreadWindow(&MessageQueue::Capture, nullptr, &previous);
  if (previous) SendMessageA(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

WINBASEAPI HWND SetActiveWindow(HWND hWnd) {
  HWND previous = nullptr;
  if (!SwapThreadWindow(&MessageQueue::Active, hWnd, &previous, true)) return nullptr;
  hWnd = GetActiveWindow();
  if (previous == hWnd) return previous;
  if (previous) SendMessageA(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hWnd));
  if (hWnd) {
    {
      // The active window of the thread that has the foreground is the foreground window.
      WindowState& state = win32::Windowing();
      std::lock_guard<std::mutex> g(state.Lock);
      state.Foreground = hWnd;
    }
    HWND ignored = nullptr;
    win32::DesktopForeground(hWnd, &ignored);
    BringWindowToTop(hWnd);
    SendMessageA(hWnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
  }
  return previous;
}

WINBASEAPI HWND GetActiveWindow(void) { return ThreadWindow(&MessageQueue::Active); }

WINBASEAPI BOOL SetForegroundWindow(HWND hWnd) {
  DWORD thread;
  bool active = false;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    const WindowRecord* record = win32::RecordLocked(state, hWnd);
    if (!record) return FALSE;
    hWnd = TopLevelLocked(state, hWnd);
    thread = record->ThreadId;
    state.Foreground = hWnd;
    auto queue = win32::QueueOfLocked(state, thread, false);
    active = queue && queue->Active == hWnd;
  }
  HWND ignored = nullptr;
  win32::DesktopForeground(hWnd, &ignored);
  if (active) return TRUE;
  // Another thread's window becomes active on its own thread.
  if (thread == GetCurrentThreadId()) SetActiveWindow(hWnd);
  else
    BringWindowToTop(hWnd);
  return TRUE;
}

WINBASEAPI BOOL GetGUIThreadInfo(DWORD idThread, PGUITHREADINFO pgui) {
  if (!pgui || pgui->cbSize != sizeof(GUITHREADINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (idThread == 0) {
    HWND foreground = GetForegroundWindow();
    idThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  }
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  auto queue = idThread ? win32::QueueOfLocked(state, idThread, false) : nullptr;
  if (!queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pgui = {sizeof(GUITHREADINFO), 0, queue->Active, queue->Focus, queue->Capture, nullptr, nullptr, nullptr, {}};
  return TRUE;
}

WINBASEAPI HWND GetForegroundWindow(void) {
  // The desktop has one foreground window, of whichever program.
  HWND foreground = nullptr;
  if (win32::DesktopForeground(nullptr, &foreground)) return foreground;
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  return state.Foreground;
}
