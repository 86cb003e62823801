/*
 * Places, sizes, fills and switches windows and dialog items through thin wrappers that keep no
 * state. Placement rests on ChildRect, whose right and bottom carry width and height instead of
 * edges. CentreOver and CentreOnDesktop work out a centre point and hand it to CentreAt, which
 * turns it into a corner, clamps it and moves the window.
 */
#include "common/window_helpers.h"

#include <window_ui.h>

#include <string>

namespace Window {
namespace {

constexpr UINT kMoveOnly = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
constexpr UINT kSizeOnly = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;

}  // namespace

// Just the corner is converted, as width and height do not change: a window at 100,50 to 300,150
// whose parent's client area starts at 90,40 gives 10, 10, 200, 100.
RECT ChildRect(HWND W) {
  RECT r = {};
  GetWindowRect(W, &r);
  POINT origin = {r.left, r.top};
  if (HWND parent = GetParent(W)) ScreenToClient(parent, &origin);
  return {origin.x, origin.y, r.right - r.left, r.bottom - r.top};
}

POINT Centre(HWND W, BOOL InParent) {
  const RECT r = InParent ? ChildRect(W) : [&] {
    RECT s = {};
    GetWindowRect(W, &s);
    return RECT{s.left, s.top, s.right - s.left, s.bottom - s.top};
  }();
  return {r.left + r.right / 2, r.top + r.bottom / 2};
}

// Nothing is repainted by the move; the caller has to invalidate what changed.
BOOL Move(HWND W, int X, int Y, int Width, int Height) { return MoveWindow(W, X, Y, Width, Height, FALSE); }
BOOL SetPosition(HWND W, int X, int Y) { return SetWindowPos(W, nullptr, X, Y, 0, 0, kMoveOnly); }
BOOL SetSize(HWND W, int Width, int Height) { return SetWindowPos(W, nullptr, 0, 0, Width, Height, kSizeOnly); }

SIZE ClientSize(HWND W) {
  if (!W) return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT r = {};
  GetClientRect(W, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// The frame keeps its thickness, so what is added to the outer size goes to the client area;
// negative amounts shrink it.
BOOL GrowByClient(HWND W, int Width, int Height) {
  const RECT r = ChildRect(W);
  return SetSize(W, r.right + Width, r.bottom + Height);
}

// The result is ShowWindow's: whether the item was visible before, not whether the call worked.
BOOL ShowItem(HWND Dialog, int Id, BOOL Show) { return ShowWindow(GetDlgItem(Dialog, Id), Show ? SW_SHOW : SW_HIDE); }

BOOL Topmost(HWND W, BOOL On) {
  return SetWindowPos(W, On ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

BOOL Fill(HWND W, HDC Dc, int X, int Y, int Width, int Height, HBRUSH Brush) {
  // A null Dc is borrowed from the window and released here; one passed in stays with the caller.
  const bool own = Dc == nullptr;
  if (own) Dc = GetDC(W);
  if (!Dc) return FALSE;
  const RECT r = {X, Y, X + Width, Y + Height};
  const BOOL done = FillRect(Dc, &r, Brush) != 0;
  if (own) ReleaseDC(W, Dc);
  return done;
}

BOOL Invalidate(HWND W, const RECT* Part) { return InvalidateRect(W, Part, FALSE); }

// SetActiveWindow returns the window active before, which is null when there was none, hence the
// second test.
BOOL Activate(HWND W) { return SetActiveWindow(W) != nullptr || GetActiveWindow() == W; }

// The size is cut first, so that pulling back from the far edge cannot give a negative corner: in
// an area 800 wide, X 700 with Width 200 becomes X 600, and Width 1000 becomes 800 at X 0.
void Clamp(HWND Within, int* X, int* Y, int* Width, int* Height) {
  const SIZE area = ClientSize(Within);
  if (*Width > area.cx) *Width = area.cx;
  if (*Height > area.cy) *Height = area.cy;
  if (*X + *Width > area.cx) *X = area.cx - *Width;
  if (*Y + *Height > area.cy) *Y = area.cy - *Height;
  if (*X < 0) *X = 0;
  if (*Y < 0) *Y = 0;
}

BOOL CentreOnDesktop(HWND W) {
  const SIZE desktop = ClientSize(nullptr);
  return CentreAt(W, POINT{desktop.cx / 2, desktop.cy / 2});
}

BOOL CentreAt(HWND W, POINT C) {
  const RECT r = ChildRect(W);
  int x = C.x - r.right / 2, y = C.y - r.bottom / 2, width = r.right, height = r.bottom;
  // The clamped size is thrown away: an oversized window keeps its size and starts at 0.
  Clamp(GetParent(W), &x, &y, &width, &height);
  return SetPosition(W, x, y);
}

BOOL CentreOver(HWND W, HWND Over) {
  POINT c = Centre(Over, FALSE);
  // CentreAt expects the parent's client coordinates, while Centre gave the screen's.
  if (HWND parent = GetParent(W)) ScreenToClient(parent, &c);
  return CentreAt(W, c);
}

BOOL EnableItem(HWND Dialog, int Id, BOOL Enable) {
  // Id 0 stands for the dialog itself.
  HWND item = Id ? GetDlgItem(Dialog, Id) : Dialog;
  EnableWindow(item, Enable);
  return item != nullptr;
}

BOOL CheckItem(HWND Dialog, int Id, BOOL Check) { return CheckDlgButton(Dialog, Id, Check ? BST_CHECKED : BST_UNCHECKED); }

}  // namespace Window

void TitleWithDrive(HWND W, char Letter, LPCSTR ProductName) {
  char text[256] = {};
  GetWindowTextA(W, text, sizeof text);
  std::string title = text;
  // The last question mark alone is replaced. A second call would append the product name again.
  const size_t mark = title.rfind('?');
  if (mark != std::string::npos) title[mark] = Letter;
  if (ProductName && *ProductName) title += std::string(" - ") + ProductName;
  SetWindowTextA(W, title.c_str());
}
