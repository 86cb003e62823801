// Broadcasts a program makes, and the windows that asked for session-change notices.
#include "other_programs_windows.h"
#include "window_state.h"
#include "win32/broadcast_api.h"
#include "win32/error_codes.h"

namespace {

// Sends to this program's top-level windows, front first; false when one denied the query.
bool BroadcastHere(UINT Message, WPARAM WParam, LPARAM LParam, bool Query, bool Post) {
  std::vector<HWND> windows;
  {
    win32::WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    windows = state.TopLevel;
  }
  for (HWND w : windows) {
    if (!IsWindow(w)) continue;
    if (Post) {
      PostMessageA(w, Message, WParam, LParam);
      continue;
    }
    if (SendMessageA(w, Message, WParam, LParam) == BROADCAST_QUERY_DENY && Query) return false;
  }
  return true;
}

bool SetSessionNotices(HWND Window, bool Wanted) {
  win32::WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  win32::WindowRecord* record = win32::RecordLocked(state, Window);
  if (!record) return false;
  record->SessionNotices = Wanted;
  return true;
}

}  // namespace

bool win32::WantsSessionNotices(HWND Window) {
  WindowState& state = Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const WindowRecord* record = RecordLocked(state, Window);
  return record && record->SessionNotices;
}

WINBASEAPI long BroadcastSystemMessageA(DWORD dwFlags, LPDWORD, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const bool query = dwFlags & BSF_QUERY, post = dwFlags & BSF_POSTMESSAGE;
  // This program's windows first, without the host; then the other programs' through it.
  if (!(dwFlags & BSF_IGNORECURRENTTASK) && !BroadcastHere(Msg, wParam, lParam, query, post)) return 0;
  bool denied = false;
  if (!win32::BroadcastToOtherPrograms(Msg, wParam, lParam, query && !post, post, &denied)) return -1;
  return denied ? 0 : 1;
}

WINBASEAPI BOOL WTSRegisterSessionNotification(HWND hWnd, DWORD) { return SetSessionNotices(hWnd, true); }

WINBASEAPI BOOL WTSUnRegisterSessionNotification(HWND hWnd) { return SetSessionNotices(hWnd, false); }
