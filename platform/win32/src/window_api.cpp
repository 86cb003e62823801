// Window classes and windows of this program, all headless.
#include <strings.h>
#include <unistd.h>

#include <cctype>

#include "other_programs_windows.h"
#include "window_state.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace win32 {
namespace {

// Window handles are never 0 and never look like the special handles (small negative values).
constexpr uintptr_t kFirstWindow = 0x10000, kWindowStep = 2;
constexpr unsigned kProcessShift = 32;
constexpr uint64_t kSpecialHandles = 0xFFFFFFFF;

}  // namespace

std::string Upcased(const char* Name) {
  std::string s(Name ? Name : "");
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::shared_ptr<MessageQueue> QueueOfLocked(WindowState& State, DWORD Thread, bool Make) {
  auto it = State.Queues.find(Thread);
  if (it != State.Queues.end()) return it->second;
  if (!Make) return nullptr;
  auto queue = std::make_shared<MessageQueue>(Thread);
  State.Queues[Thread] = queue;
  return queue;
}

HWND MakeWindowHandle(uintptr_t Number) {
  uint64_t value = kFirstWindow + Number * kWindowStep;
  // The program's process in the upper half keeps handles apart across the machine's programs.
  if (sizeof(uintptr_t) == sizeof(uint64_t)) value |= uint64_t(getpid()) << kProcessShift;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

bool IsOtherProgramsWindow(HWND Window) {
  const uint64_t process = uint64_t(reinterpret_cast<uintptr_t>(Window)) >> kProcessShift;
  // The special handles are small negative numbers: all ones in the upper half.
  return process != 0 && process != kSpecialHandles && process != uint64_t(getpid());
}

LRESULT CallProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  WNDPROC proc = nullptr;
  {
    WindowState& state = Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    auto it = state.Windows.find(Window);
    if (it != state.Windows.end()) proc = it->second.Proc;
  }
  if (!proc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return proc(Window, Message, WParam, LParam);
}

}  // namespace win32

namespace {

using win32::WindowState;

// The window's record, copied (the lock held for the look-up only); false when there is none.
bool RecordOf(HWND Window, win32::WindowRecord* Out) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Windows.find(Window);
  if (it == state.Windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *Out = it->second;
  return true;
}

}  // namespace

WINBASEAPI ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName || !*lpWndClass->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const std::string key = win32::Upcased(lpWndClass->lpszClassName);
  if (state.Classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  state.Classes[key] = *lpWndClass;
  state.ClassNames[key] = lpWndClass->lpszClassName;
  // An atom of its own for each class; the numbers of registered classes start at 0xC000.
  return static_cast<ATOM>(0xC000 + state.Classes.size());
}

WINBASEAPI BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const std::string key = win32::Upcased(lpClassName);
  for (const auto& [window, record] : state.Windows) {
    if (win32::Upcased(record.Class.c_str()) != key) continue;
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  if (!state.Classes.erase(key)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  state.ClassNames.erase(key);
  return TRUE;
}

WINBASEAPI HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                                int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                LPVOID lpParam) {
  HWND window = nullptr;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    auto cls = state.Classes.find(win32::Upcased(lpClassName));
    if (cls == state.Classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    window = win32::MakeWindowHandle(++state.LastWindow);
    state.Windows[window] = {state.ClassNames[cls->first], lpWindowName ? lpWindowName : "", cls->second.lpfnWndProc,
                             GetCurrentThreadId()};
    win32::QueueOfLocked(state, GetCurrentThreadId(), true);
  }
  CREATESTRUCTA create = {lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X,
                          static_cast<LONG>(dwStyle), lpWindowName, lpClassName, dwExStyle};
  const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  if (!win32::CallProcedure(window, WM_NCCREATE, 0, createParam) ||
      win32::CallProcedure(window, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(window);
    SetLastError(ERROR_GEN_FAILURE);  // the procedure refused the window
    return nullptr;
  }
  win32::AnnounceWindow(window, GetCurrentThreadId(), lpClassName, lpWindowName ? lpWindowName : "");
  return window;
}

WINBASEAPI BOOL DestroyWindow(HWND hWnd) {
  win32::WindowRecord record;
  if (!RecordOf(hWnd, &record)) return FALSE;
  if (record.ThreadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  win32::CallProcedure(hWnd, WM_DESTROY, 0, 0);
  win32::CallProcedure(hWnd, WM_NCDESTROY, 0, 0);
  win32::WithdrawWindow(hWnd);
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  state.Windows.erase(hWnd);
  // What was posted to it, and its timers, go with it.
  if (auto queue = win32::QueueOfLocked(state, record.ThreadId, false)) {
    std::erase_if(queue->Posted, [&](const MSG& m) { return m.hwnd == hWnd; });
    std::erase_if(queue->Timers, [&](const win32::ThreadTimer& t) { return t.Window == hWnd; });
  }
  return TRUE;
}

WINBASEAPI BOOL IsWindow(HWND hWnd) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  return state.Windows.count(hWnd) != 0;
}

WINBASEAPI HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    for (const auto& [window, record] : state.Windows) {
      if (lpClassName && strcasecmp(lpClassName, record.Class.c_str()) != 0) continue;
      if (lpWindowName && strcasecmp(lpWindowName, record.Title.c_str()) != 0) continue;
      return window;
    }
  }
  return win32::FindOtherProgramsWindow(lpClassName, lpWindowName);
}

WINBASEAPI DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  win32::WindowRecord record;
  if (!RecordOf(hWnd, &record)) return 0;
  if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
  return record.ThreadId;
}

WINBASEAPI LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) {
  win32::WindowRecord record;
  if (!RecordOf(hWnd, &record)) return 0;
  switch (nIndex) {
    case GWLP_USERDATA: return record.UserData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(record.Proc);
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

WINBASEAPI LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Windows.find(hWnd);
  if (it == state.Windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  switch (nIndex) {
    case GWLP_USERDATA:
      previous = it->second.UserData;
      it->second.UserData = dwNewLong;
      return previous;
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(it->second.Proc);
      if (dwNewLong) it->second.Proc = reinterpret_cast<WNDPROC>(dwNewLong);
      return previous;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

WINBASEAPI LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
  switch (Msg) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    default: return 0;
  }
}
