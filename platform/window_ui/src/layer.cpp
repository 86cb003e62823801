// The layer plugged into the window core when the library is loaded: the default handling of
// painting, frame and colour messages, and what the core tells of windows that change or go.
#include "controls/control_classes.h"
#include "menus/popup_menu.h"
#include "non_client.h"
#include "presenter.h"
#include "ui_state.h"
#include "window_ui/cursor_api.h"
#include "window_ui/input_api.h"
#include "window_scroll_bars.h"

namespace ui {
namespace {

// A class background: a brush, or a system colour's index + 1.
HBRUSH ClassBackground(HWND Window) {
  const ULONG_PTR value = GetClassLongPtrA(Window, GCLP_HBRBACKGROUND);
  // The + 1 keeps system colour 0 apart from "no brush": COLOR_WINDOW + 1 arrives as 6 and picks
  // the brush of index 5. A value of 0 fails this test and comes back as a null brush.
  if (value > 0 && value <= COLOR_BTNHIGHLIGHT + 1) return GetSysColorBrush(static_cast<int>(value - 1));
  return reinterpret_cast<HBRUSH>(value);
}

// TRUE means the message is finished and *Result is its answer; FALSE leaves it to the caller.
// *Result is cleared first, so a case that sets nothing answers 0.
BOOL DefaultMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam, LRESULT* Result) {
  *Result = 0;
  switch (Message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn, but the pair must run: BeginPaint validates the update region, and
      // without that the window would be asked to paint again and again.
      BeginPaint(Window, &ps);
      EndPaint(Window, &ps);
      return TRUE;
    }
    case WM_NCPAINT: PaintFrame(Window); return TRUE;
    case WM_ERASEBKGND: {
      HBRUSH brush = ClassBackground(Window);
      // With no brush the answer stays 0, which tells the sender that the background was not
      // erased.
      if (!brush) return TRUE;
      RECT client;
      GetClientRect(Window, &client);
      FillRect(reinterpret_cast<HDC>(WParam), &client, brush);
      *Result = 1;
      return TRUE;
    }
    case WM_NCHITTEST: *Result = HitTest(Window, PointOf(LParam)); return TRUE;
    case WM_SETCURSOR: *Result = DefaultSetCursor(Window, WParam, LParam); return TRUE;
    case WM_MOUSEWHEEL:
      // A child that does not scroll hands the wheel to its parent.
      if ((GetWindowLongA(Window, GWL_STYLE) & WS_CHILD) && GetParent(Window))
        *Result = SendMessageA(GetParent(Window), Message, WParam, LParam);
      return TRUE;
    case WM_NCLBUTTONDOWN:
      // A press on the close box travels as WM_SYSCOMMAND and then WM_CLOSE, both sent to the
      // window itself, so its own procedure can step in at either stage.
      if (WParam == HTCLOSE) SendMessageA(Window, WM_SYSCOMMAND, SC_CLOSE, LParam);
      if (WParam == HTVSCROLL || WParam == HTHSCROLL) ClickWindowBar(Window, static_cast<LRESULT>(WParam), PointOf(LParam));
      return TRUE;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system, so 0xF063 must still
      // count as SC_CLOSE (0xF060).
      if ((WParam & 0xFFF0) == SC_CLOSE) SendMessageA(Window, WM_CLOSE, 0, 0);
      return TRUE;
    case WM_SETTEXT:
      // WS_CAPTION is two bits, one of them WS_BORDER, so the whole value is compared; a plain
      // non-zero test would also accept a window with only a border.
      if ((GetWindowLongA(Window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) InvalidateWindow(Window, nullptr, false, true);
      *Result = TRUE;
      return TRUE;
    case WM_NCACTIVATE:
    case WM_ACTIVATE:
      InvalidateWindow(Window, nullptr, false, true);
      *Result = TRUE;
      // WM_ACTIVATE is reported as unhandled even though the redraw was asked for, which leaves
      // the rest of it to the caller.
      return Message == WM_NCACTIVATE;
    case WM_SETFONT: {
      {
        UiState& state = Ui();
        std::lock_guard<std::mutex> g(state.Lock);
        // Only the handle is recorded; the font still belongs to whoever sent it. The inner block
        // releases the lock before InvalidateWindow is called.
        state.Fonts[Window] = reinterpret_cast<HFONT>(WParam);
      }
      if (LParam) InvalidateWindow(Window, nullptr, true, false);
      return TRUE;
    }
    case WM_GETFONT: {
      UiState& state = Ui();
      std::lock_guard<std::mutex> g(state.Lock);
      auto it = state.Fonts.find(Window);
      *Result = it == state.Fonts.end() ? 0 : reinterpret_cast<LRESULT>(it->second);
      return TRUE;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
      HDC dc = reinterpret_cast<HDC>(WParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      *Result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      return TRUE;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR: {
      HDC dc = reinterpret_cast<HDC>(WParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      *Result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      return TRUE;
    }
    // An answer of 0 claims no keys for the control, so Tab and the arrows stay with the dialog.
    case WM_GETDLGCODE: return TRUE;
    default: return FALSE;
  }
}

HWND NextWindowToPaint(DWORD Thread, HWND Filter) { return NextToPaint(Thread, Filter); }

void WindowChanged(HWND Window, const RECT* Before) {
  InvalidateWindow(Window, nullptr, true, true);
  PresentChanged(Window);
  // What it uncovered in its parent is painted again there.
  HWND parent = (GetWindowLongA(Window, GWL_STYLE) & WS_CHILD) ? GetParent(Window) : nullptr;
  // Before is null when there is no old place to repair, and only a child has a parent to repair
  // it in.
  if (!Before || !parent) return;
  POINT corners[2] = {{Before->left, Before->top}, {Before->right, Before->bottom}};
  // Before is in screen coordinates. With the parent's client origin at (100, 50), a left top of
  // (120, 80) becomes (20, 30). The two points are laid out like a RECT, which the cast below
  // relies on.
  MapWindowPoints(nullptr, parent, corners, 2);
  InvalidateRect(parent, reinterpret_cast<RECT*>(corners), TRUE);
}

void WindowGone(HWND Window, HWND Parent, const RECT* Rect, BOOL WasVisible) {
  // Whatever is kept under this handle has to go, or a later window given the same handle value
  // would inherit its font, surface or tracking.
  DropPaint(Window);
  DropSurface(Window);
  DropWindowBars(Window);
  DropWindowRegion(Window);
  ForgetMouseTracking(Window);
  {
    UiState& state = Ui();
    std::lock_guard<std::mutex> g(state.Lock);
    state.Fonts.erase(Window);
  }
  PresentChanged(Window);  // a top-level window's presenter finds it gone; others it ignores
  if (!Parent || !WasVisible || !IsWindow(Parent)) return;
  POINT corners[2] = {{Rect->left, Rect->top}, {Rect->right, Rect->bottom}};
  MapWindowPoints(nullptr, Parent, corners, 2);
  InvalidateRect(Parent, reinterpret_cast<RECT*>(corners), TRUE);
}

// The entries are matched to the structure's fields by position. Static storage keeps the pointer
// handed to Win32SetDrawingLayer valid while the library is loaded.
const WIN32_DRAWING_LAYER kLayer = {DefaultMessage, NextWindowToPaint, WindowChanged, WindowGone, TrackDrawnPopupMenu};

// Loading the library puts the layer in and the standard classes with it.
[[maybe_unused]] const bool kInstalled = [] {
  RegisterControlClasses();
  RegisterCommonControlClasses();
  RegisterMenuClass();
  Win32SetDrawingLayer(&kLayer);
  return true;
}();

}  // namespace

}  // namespace ui
