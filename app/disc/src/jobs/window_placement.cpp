// Placing a job's window: near the main window's centre, kept inside the work area of the main
// window's monitor, and raising a window above the others.
#include <algorithm>

#include "disc/jobs/job_helpers.h"

namespace disc {

void CenterOnOwnerMonitor(HWND Main, HWND Window) {
  RECT main = {}, own = {};
  if (!GetWindowRect(Main, &main) || !GetWindowRect(Window, &own)) return;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoA(MonitorFromRect(&main, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  const LONG width = own.right - own.left, height = own.bottom - own.top;
  LONG x = (main.left + main.right) / 2, y = (main.top + main.bottom) / 2;
  if (x >= work.right - width) x -= width;
  if (y >= work.bottom - height) y -= height;
  if (x < work.left) {
    x = work.left;
    y = std::max(y, work.top);
  } else if (y < work.top) {
    y = work.top;
  } else if (x + width > work.right || y + height > work.bottom) {
    x = work.right - width;
    y = work.bottom - height;
  }
  MoveWindow(Window, x, y, width, height, TRUE);
}

void RaiseWindowToFront(HWND Window) {
  constexpr UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW;
  SetWindowPos(Window, HWND_TOPMOST, 0, 0, 0, 0, keep);
  SetWindowPos(Window, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
  SetWindowPos(Window, HWND_TOPMOST, 0, 0, 0, 0, keep | SWP_NOZORDER);
}

}  // namespace disc
