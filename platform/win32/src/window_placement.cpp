// Where windows are and whether they show: rectangles, moves and sizes, the z-order, and
// visibility. Each change is told to the window as the classic messages do, after the state
// is set and the lock let go.
#include <algorithm>

#include "drawing_layer_hooks.h"
#include "shared_desktop.h"
#include "window_state.h"
#include "win32/error_codes.h"

namespace {

using win32::WindowRecord;
using win32::WindowState;

// Going through uint16_t keeps a negative coordinate's sign bits out of the other half: X = -1, Y
// = 2 packs to 0x0002FFFF.
LPARAM PackPoint(LONG X, LONG Y) { return static_cast<LPARAM>((uint32_t(uint16_t(Y)) << 16) | uint16_t(X)); }

// A child's origin: its parent's client area's top-left corner on the screen.
POINT OriginLocked(WindowState& State, const WindowRecord& Record) {
  // A top-level window has a null Parent, which gives {0, 0}, so its positions are plain screen
  // coordinates.
  return win32::ClientOriginLocked(State, Record.Parent);
}

}  // namespace

// Every Rect is kept in screen coordinates, so moving a window means rewriting its whole subtree.
// The caller holds the state's lock.
void win32::ShiftChildrenLocked(WindowState& State, const WindowRecord& Record, LONG Dx, LONG Dy) {
  for (HWND child : Record.Children) {
    // at() throws for a handle without a record, so Children must name only windows that are still
    // in State.Windows.
    WindowRecord& c = State.Windows.at(child);
    c.Rect = {c.Rect.left + Dx, c.Rect.top + Dy, c.Rect.right + Dx, c.Rect.bottom + Dy};
    ShiftChildrenLocked(State, c, Dx, Dy);
  }
}

WINBASEAPI BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const WindowRecord* record = win32::RecordLocked(state, hWnd);
  if (!record || !lpRect) return FALSE;
  *lpRect = record->Rect;
  return TRUE;
}

WINBASEAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const WindowRecord* record = win32::RecordLocked(state, hWnd);
  if (!record || !lpRect) return FALSE;
  // With WS_CAPTION and WS_THICKFRAME the insets are 4, 22, 4 and 4, so a 200 by 100 window has a
  // 192 by 74 client area. A window smaller than its frame gets 0, not a negative size.
  const RECT inset = win32::FrameInsets(record->Style, record->ExStyle);
  const RECT& r = record->Rect;
  *lpRect = {0, 0, std::max<LONG>(0, r.right - r.left - inset.left - inset.right),
             std::max<LONG>(0, r.bottom - r.top - inset.top - inset.bottom)};
  return TRUE;
}

// Works in three stages: the offer to the window without the lock, the change to the record under
// it, then the desktop, messages, drawing layer and activation without it. The lock is a
// non-recursive mutex, and window procedures may call back into functions here that take it.
WINBASEAPI BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  // A move or a resize is offered to the window first; it may change the place or the size.
  // Another program's window is not sent the record's address.
  DWORD owner = 0;
  if ((uFlags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE) && IsWindow(hWnd) &&
      GetWindowThreadProcessId(hWnd, &owner) && owner == GetCurrentProcessId()) {
    WINDOWPOS offered = {hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    RECT r;
    GetWindowRect(hWnd, &r);
    // The caller's X and Y mean nothing under SWP_NOMOVE, so the current place is filled in,
    // relative to the parent's client area for a child. The window then sees real values, and they
    // hold good if it clears the flag.
    if (uFlags & SWP_NOMOVE) {
      POINT place = {r.left, r.top};
      if (HWND parent = (GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(hWnd) : nullptr)
        ScreenToClient(parent, &place);
      offered.x = place.x;
      offered.y = place.y;
    }
    if (uFlags & SWP_NOSIZE) {
      offered.cx = r.right - r.left;
      offered.cy = r.bottom - r.top;
    }
    SendMessageA(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&offered));
    X = offered.x;
    Y = offered.y;
    cx = offered.cx;
    cy = offered.cy;
    // From here on the flags as the window left them decide what happens.
    uFlags = offered.flags;
  }
  // Gathered under the lock and acted on after it, when the record may no longer be read.
  bool moved = false, sized = false, shown = false, hidden = false, topLevel = false, hiddenActive = false;
  HWND ownerWindow = nullptr;
  DWORD windowThread = 0;
  // How the window's place in the order changed, for the desktop the programs share.
  hostlink::DesktopPlace where = hostlink::DesktopPlace::Keep;
  HWND behind = nullptr;
  RECT now, before;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    WindowRecord* record = win32::RecordLocked(state, hWnd);
    // The record is looked up only now, since the window's procedure may have destroyed the window
    // during the offer.
    if (!record) return FALSE;
    topLevel = !record->Parent;
    const POINT origin = OriginLocked(state, *record);
    RECT r = before = record->Rect;
    if (!(uFlags & SWP_NOMOVE)) {
      // For a parent at (100, 50) with insets 4 and 22 the origin is (104, 72), so X = 10, Y = 5
      // puts the child at (114, 77). Width and height carry over.
      r = {origin.x + X, origin.y + Y, origin.x + X + (r.right - r.left), origin.y + Y + (r.bottom - r.top)};
      moved = r.left != record->Rect.left || r.top != record->Rect.top;
    }
    if (!(uFlags & SWP_NOSIZE)) {
      sized = cx != r.right - r.left || cy != r.bottom - r.top;
      r.right = r.left + std::max(cx, 0);
      r.bottom = r.top + std::max(cy, 0);
    }
    // Must come before the new Rect is stored, because the shift is measured from the old corner.
    // A pure resize shifts by zero.
    win32::ShiftChildrenLocked(state, *record, r.left - record->Rect.left, r.top - record->Rect.top);
    record->Rect = now = r;
    if (!(uFlags & SWP_NOZORDER)) {
      // Joining or leaving the top-most band is a place in the order too.
      if (hWndInsertAfter == HWND_TOPMOST && !record->Parent) record->ExStyle |= WS_EX_TOPMOST;
      if (hWndInsertAfter == HWND_NOTOPMOST) record->ExStyle &= ~DWORD(WS_EX_TOPMOST);
      where = hostlink::DesktopPlace::Front;
      if (hWndInsertAfter == HWND_BOTTOM) {
        win32::PlaceInZOrderLocked(state, hWnd, false);
        where = hostlink::DesktopPlace::Back;
      } else if (hWndInsertAfter == HWND_TOP || hWndInsertAfter == HWND_TOPMOST || hWndInsertAfter == HWND_NOTOPMOST) {
        win32::PlaceInZOrderLocked(state, hWnd, true);
      } else {
        // Right behind a sibling of the same band, else in front of its band.
        std::vector<HWND>& siblings = win32::SiblingsLocked(state, *record);
        auto after = std::find(siblings.begin(), siblings.end(), hWndInsertAfter);
        const WindowRecord* other = win32::RecordLocked(state, hWndInsertAfter);
        // A handle that is no sibling, has no record or is in the other band cannot be followed
        // directly.
        if (after == siblings.end() || !other || (other->ExStyle & WS_EX_TOPMOST) != (record->ExStyle & WS_EX_TOPMOST)) {
          win32::PlaceInZOrderLocked(state, hWnd, true);
          // Behind another program's window: the host knows where that one is.
          if (topLevel && win32::IsOtherProgramsWindow(hWndInsertAfter)) {
            where = hostlink::DesktopPlace::After;
            behind = hWndInsertAfter;
          }
        } else {
          // Erasing invalidates the iterator found above, hence the second search. With siblings
          // A, B, C, putting A behind C gives B, C, A.
          std::erase(siblings, hWnd);
          siblings.insert(std::find(siblings.begin(), siblings.end(), hWndInsertAfter) + 1, hWnd);
          where = hostlink::DesktopPlace::After;
          behind = hWndInsertAfter;
        }
      }
    }
    // Both tests read the style before it changes, so at most one is true, and showing a visible
    // window counts as no change.
    shown = (uFlags & SWP_SHOWWINDOW) && !(record->Style & WS_VISIBLE);
    hidden = (uFlags & SWP_HIDEWINDOW) && (record->Style & WS_VISIBLE);
    if (shown) record->Style |= WS_VISIBLE;
    if (hidden) record->Style &= ~DWORD(WS_VISIBLE);
    hiddenActive = hidden && win32::IsOwnActiveLocked(state, hWnd);
    ownerWindow = record->Owner;
    windowThread = record->ThreadId;
  }
  if (topLevel && (where != hostlink::DesktopPlace::Keep || moved || sized || shown || hidden))
    win32::PlaceOnDesktop(hWnd, where, behind);
  if (shown || hidden) SendMessageA(hWnd, WM_SHOWWINDOW, shown, 0);
  if (moved) {
    POINT origin{0, 0};
    if (HWND parent = (GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(hWnd) : nullptr)
      ClientToScreen(parent, &origin);
    SendMessageA(hWnd, WM_MOVE, 0, PackPoint(now.left - origin.x, now.top - origin.y));
  }
  if (sized) {
    RECT client;
    GetClientRect(hWnd, &client);
    SendMessageA(hWnd, WM_SIZE, 0, PackPoint(client.right, client.bottom));
  }
  // The layer gets the old rectangle because the record already holds the new one.
  if (const WIN32_DRAWING_LAYER* layer = win32::DrawingLayer(); layer && (moved || sized || shown || hidden))
    layer->WindowChanged(hWnd, &before);
  if (shown && !(uFlags & SWP_NOACTIVATE) && !(GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD)) SetActiveWindow(hWnd);
  if (hiddenActive) win32::ActivateOwnerAfter(hWnd, ownerWindow, windowThread);
  return TRUE;
}

WINBASEAPI BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

WINBASEAPI BOOL BringWindowToTop(HWND hWnd) {
  // The zeros are ignored only thanks to SWP_NOMOVE and SWP_NOSIZE.
  return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

WINBASEAPI BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  // Read before the change, since the answer is the earlier state. It is the window's own bit, so
  // a child of a hidden parent can still count as visible here, unlike in IsWindowVisible.
  const BOOL wasVisible = (GetWindowLongA(hWnd, GWL_STYLE) & WS_VISIBLE) != 0;
  if (!IsWindow(hWnd)) return FALSE;
  const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  switch (nCmdShow) {
    case SW_HIDE: SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, keep | SWP_HIDEWINDOW | SWP_NOACTIVATE); break;
    // Shows the window where it stands, keeping its z-order and leaving the activation alone.
    case SW_SHOWNA: SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, keep | SWP_SHOWWINDOW | SWP_NOACTIVATE); break;
    default: SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW); break;
  }
  return wasVisible;
}

bool win32::IsVisibleLocked(WindowState& State, HWND Window) {
  const WindowRecord* r = win32::RecordLocked(State, Window);
  // Without this check an unknown handle would skip the loop and be reported visible.
  if (!r) return false;
  for (; r; r = r->Parent ? win32::RecordLocked(State, r->Parent) : nullptr)
    if (!(r->Style & WS_VISIBLE)) return false;
  return true;
}

WINBASEAPI BOOL IsWindowVisible(HWND hWnd) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  return win32::IsVisibleLocked(state, hWnd);
}
