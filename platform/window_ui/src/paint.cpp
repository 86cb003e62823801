// The paint protocol: update regions, WM_PAINT made for them, BeginPaint and EndPaint.
#include <vector>

#include "presenter.h"
#include "ui_state.h"

namespace ui {
namespace {

// Keeps one record per window of what is still to be painted, in the shared state under its lock.
// InvalidateWindow adds to a record, NextToPaint picks a window whose record is due, and
// BeginPaint takes the record out and turns it into a DC and a paint rectangle, which EndPaint
// finishes. A record can remain with an empty region and no frame wanted, which counts as nothing
// pending. The lock is not recursive, so messages are sent and other functions that take it are
// called only after it is released.
bool HasPending(const PendingPaint& P) {
  RECT box;
  return P.Frame || (P.Update && GetRgnBox(P.Update, &box) != NULLREGION);
}

// What is pending for the window, taken out of the records.
PendingPaint TakePending(HWND Window) {
  UiState& state = Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Paint.find(Window);
  if (it == state.Paint.end()) return {};
  // The region handle goes to the caller with the copy, and the caller must delete it.
  PendingPaint taken = it->second;
  state.Paint.erase(it);
  return taken;
}

// The list is gathered before anything is done to the children, so a handler that reorders or
// destroys windows cannot disturb the walk along the siblings.
std::vector<HWND> ChildrenOf(HWND Window) {
  std::vector<HWND> children;
  for (HWND c = GetWindow(Window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  return children;
}

}  // namespace

// Region is in client coordinates and is cut to the client area; null means all of it. It stays
// the caller's, since only the copy in area is merged into the record. A hidden window records
// nothing.
void InvalidateWindow(HWND Window, HRGN Region, bool Erase, bool Frame) {
  if (!IsWindowVisible(Window)) return;
  RECT client;
  GetClientRect(Window, &client);
  HRGN area = CreateRectRgnIndirect(&client);
  if (Region) CombineRgn(area, area, Region, RGN_AND);
  RECT box;
  const bool some = GetRgnBox(area, &box) != NULLREGION;
  {
    UiState& state = Ui();
    std::lock_guard<std::mutex> g(state.Lock);
    PendingPaint& p = state.Paint[Window];
    if (!p.Update) p.Update = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(p.Update, p.Update, area, RGN_OR);
    // Erasing is asked for only when some area was really hit, while a frame request counts even
    // with an empty area.
    p.Erase = p.Erase || (Erase && some);
    p.Frame = p.Frame || Frame;
  }
  // The children under it are painted again over what their parent paints.
  for (HWND child : ChildrenOf(Window)) {
    RECT r = ScreenRectOf(child, false);
    // The two points have the layout of a RECT, so they can be mapped together and then tested as
    // one. A child at (110, 120) to (160, 140) on the screen, under a client origin of (100, 100),
    // becomes (10, 20) to (60, 40).
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(nullptr, Window, corners, 2);
    if (RectInRegion(area, reinterpret_cast<RECT*>(corners))) InvalidateWindow(child, nullptr, true, true);
  }
  DeleteObject(area);
  Win32WakeQueue(GetWindowThreadProcessId(Window, nullptr));
}

void DropPaint(HWND Window) {
  PendingPaint p = TakePending(Window);
  if (p.Update) DeleteObject(p.Update);
}

// Candidates are copied under the lock and examined without it, because DropPaint takes the lock
// again.
HWND NextToPaint(DWORD Thread, HWND Filter) {
  std::vector<HWND> pending;
  {
    UiState& state = Ui();
    std::lock_guard<std::mutex> g(state.Lock);
    for (const auto& [window, p] : state.Paint)
      if ((!Filter || window == Filter) && HasPending(p)) pending.push_back(window);
  }
  for (HWND window : pending) {
    if (GetWindowThreadProcessId(window, nullptr) != Thread) continue;
    if (!IsWindowVisible(window)) {
      DropPaint(window);  // shown again, it is painted whole
      continue;
    }
    // A child waits while any window above it still has something pending, so that parents paint
    // first and children over them. The climb ends at the first window without WS_CHILD. With a
    // Filter the window is returned regardless of its ancestors.
    bool ancestorFirst = false;
    for (HWND up = window; !ancestorFirst && (GetWindowLongA(up, GWL_STYLE) & WS_CHILD);) {
      up = GetParent(up);
      if (!up) break;
      UiState& state = Ui();
      std::lock_guard<std::mutex> g(state.Lock);
      auto it = state.Paint.find(up);
      ancestorFirst = it != state.Paint.end() && HasPending(it->second);
    }
    if (!ancestorFirst || Filter) return window;
  }
  return nullptr;
}

}  // namespace ui

WINUSERAPI HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  if (!lpPaint || !IsWindow(hWnd)) return nullptr;
  // Taking the record first means that whatever is invalidated from here on starts a new record
  // and is not lost.
  ui::PendingPaint p = ui::TakePending(hWnd);
  if (p.Frame) SendMessageA(hWnd, WM_NCPAINT, 1, 0);
  // With no region recorded an empty one takes its place, so rcPaint comes out empty.
  HRGN update = p.Update ? p.Update : CreateRectRgn(0, 0, 0, 0);
  *lpPaint = {};
  lpPaint->hdc = ui::WindowDC(hWnd, true, update);
  GetRgnBox(update, &lpPaint->rcPaint);
  DeleteObject(update);
  // fErase ends up true when the window procedure answers 0, which leaves the erasing to the
  // caller.
  if (p.Erase && lpPaint->hdc)
    lpPaint->fErase = SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(lpPaint->hdc), 0) == 0;
  if (lpPaint->hdc) SelectObject(lpPaint->hdc, ui::FontOf(hWnd));
  return lpPaint->hdc;
}

WINUSERAPI BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (lpPaint && lpPaint->hdc) DeleteDC(lpPaint->hdc);
  ui::PresentChanged(hWnd);
  return TRUE;
}

WINUSERAPI BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
  if (!IsWindow(hWnd)) return FALSE;
  ui::InvalidateWindow(hWnd, hRgn, bErase, false);
  return TRUE;
}

WINUSERAPI BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  if (!lpRect) return InvalidateRgn(hWnd, nullptr, bErase);
  // The region is needed only during the call, as its area is merged into the record's own region.
  HRGN region = CreateRectRgnIndirect(lpRect);
  const BOOL done = InvalidateRgn(hWnd, region, bErase);
  DeleteObject(region);
  return done;
}

WINUSERAPI BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
  if (!IsWindow(hWnd)) return FALSE;
  ui::UiState& state = ui::Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Paint.find(hWnd);
  if (it == state.Paint.end() || !it->second.Update) return TRUE;
  // Without a rectangle the whole region and the erase request go, but a pending frame stays.
  if (!lpRect) {
    SetRectRgn(it->second.Update, 0, 0, 0, 0);
    it->second.Erase = false;
    return TRUE;
  }
  HRGN done = CreateRectRgnIndirect(lpRect);
  // Taking (0, 0, 100, 20) from an update region of (0, 0, 100, 50) leaves (0, 20, 100, 50).
  CombineRgn(it->second.Update, it->second.Update, done, RGN_DIFF);
  DeleteObject(done);
  return TRUE;
}

WINUSERAPI BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
  RECT box = {0, 0, 0, 0};
  {
    ui::UiState& state = ui::Ui();
    std::lock_guard<std::mutex> g(state.Lock);
    auto it = state.Paint.find(hWnd);
    // Only reads the record, so the window stays due. One that waits just for its frame yields an
    // empty box and FALSE.
    if (it != state.Paint.end() && it->second.Update) GetRgnBox(it->second.Update, &box);
  }
  if (lpRect) *lpRect = box;
  return box.right > box.left && box.bottom > box.top;
}

WINUSERAPI BOOL UpdateWindow(HWND hWnd) {
  if (!IsWindow(hWnd)) return FALSE;
  bool due = false;
  {
    ui::UiState& state = ui::Ui();
    std::lock_guard<std::mutex> g(state.Lock);
    auto it = state.Paint.find(hWnd);
    due = it != state.Paint.end() && ui::HasPending(it->second);
  }
  if (due && IsWindowVisible(hWnd)) {
    SendMessageA(hWnd, WM_PAINT, 0, 0);
    // A procedure that paints nothing still has its window painted, or it would come back for ever.
    ui::DropPaint(hWnd);
  }
  // Children are visited even when this window had nothing due, after it, so that they paint over
  // it.
  for (HWND child : ui::ChildrenOf(hWnd)) UpdateWindow(child);
  return TRUE;
}

WINUSERAPI BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
  if (!IsWindow(hWnd)) return FALSE;
  if (flags & RDW_INVALIDATE) {
    // A region given by the caller wins over the rectangle and is not deleted here; with neither,
    // the whole client area is invalidated.
    HRGN region = hrgnUpdate ? nullptr : (lprcUpdate ? CreateRectRgnIndirect(lprcUpdate) : nullptr);
    ui::InvalidateWindow(hWnd, hrgnUpdate ? hrgnUpdate : region, flags & RDW_ERASE, flags & RDW_FRAME);
    if (region) DeleteObject(region);
  }
  if (flags & RDW_UPDATENOW) UpdateWindow(hWnd);
  return TRUE;
}
