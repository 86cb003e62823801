// What the drawn window layer keeps beside the window core's records: each window's pending
// paint, the surfaces of top-level windows, the fonts windows were given. One lock guards it;
// the window core's calls may be made under it (the core never calls back with its own lock
// held), but no message is ever sent under it.
#pragma once
#include <map>
#include <mutex>

#include "window_ui/api.h"
#include "window_ui/paint_api.h"
#include "window_ui/control_api.h"
#include "window_ui/rect_api.h"
#include <win32/drawing_layer.h>

namespace ui {

struct PendingPaint {
  HRGN Update = nullptr;  // client coordinates; null: nothing of the client area
  bool Erase = false, Frame = false;
};

struct Surface {
  HBITMAP Bitmap = nullptr;
  int Width = 0, Height = 0;
};

// A window's own scroll bars (shown while its style has WS_VSCROLL, WS_HSCROLL).
struct WindowBars {
  SCROLLINFO Vertical = {sizeof(SCROLLINFO), 0, 0, 100, 0, 0, 0};
  SCROLLINFO Horizontal = {sizeof(SCROLLINFO), 0, 0, 100, 0, 0, 0};
};

struct UiState {
  std::mutex Lock;
  std::map<HWND, PendingPaint> Paint;
  std::map<HWND, Surface> Surfaces;  // by top-level window
  std::map<HWND, HFONT> Fonts;       // WM_SETFONT of windows without a font of their own
  std::map<HWND, WindowBars> Bars;
  std::map<HWND, HRGN> Regions;      // SetWindowRgn's, window coordinates
};
UiState& Ui();

// The top-level window a window is drawn into.
HWND TopLevelOf(HWND Window);
// The window's or its client area's rectangle on the screen.
RECT ScreenRectOf(HWND Window, bool Client);
// Marks part of the window for painting (Region in client coordinates, null: all of it), and
// its visible children under it whole; wakes the window's thread.
void InvalidateWindow(HWND Window, HRGN Region, bool Erase, bool Frame);
// A DC over the window's client area or whole window, clipped to what shows of it and to Clip
// (the window's client coordinates; null: no more).
HDC WindowDC(HWND Window, bool Client, HRGN Clip);
// Cuts Visible (screen coordinates) to the regions of Window and its ancestors.
void ClipToWindowRegions(HWND Window, HRGN Visible);
// The window's region goes with it.
void DropWindowRegion(HWND Window);
// The top-level window's surface goes with it.
void DropSurface(HWND Window);
// The window's pending paint goes (it left the tree).
void DropPaint(HWND Window);
// The thread's window to get WM_PAINT next: one with something pending whose ancestors have none.
HWND NextToPaint(DWORD Thread, HWND Filter);
// The font the window was given (WM_SETFONT), else the dialog font.
HFONT FontOf(HWND Window);
HFONT DefaultFont();
// The brush the parent answers WM_CTLCOLOR* with for the control, its colours set in the DC.
HBRUSH ControlColour(HWND Control, HDC Dc, UINT Message);

// The default handling of WM_SETCURSOR.
LRESULT DefaultSetCursor(HWND Window, WPARAM WParam, LPARAM LParam);
// A window gone is tracked no longer (TrackMouseEvent).
void ForgetMouseTracking(HWND Window);

// A point packed into a message's lParam, and back.
LPARAM PointParam(POINT P);
POINT PointOf(LPARAM L);

}  // namespace ui
