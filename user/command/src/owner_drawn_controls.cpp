/*
 * Draws four small child controls from one window procedure template, instantiated once per kind.
 * WM_CREATE stores a Values object in the window's user data, kControlSetValues changes its two
 * numbers and asks for a repaint, WM_PAINT draws from them and WM_DESTROY frees them. The
 * arithmetic for the bar and the pie sits in two functions that touch no window.
 * RegisterOwnerDrawnControls has to run before a dialog whose template names these classes is
 * created.
 */
#include "owner_drawn_controls.h"

#include <window_ui.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr COLORREF kMagenta = 0xFF00FF, kDarkMagenta = 0x800080, kBlue = 0xFF0000, kNavy = 0x800000;
constexpr ULONG kPieScaleLimit = 11930464;  // b * 360 stays within 32 bits

struct Values {
  ULONG First = 0, Second = 0;  // {maximum, value} for the progress bar
  // The widest fill painted so far; the bar never draws less than this, even when later values are
  // lower.
  int Furthest = 0;
};

Values* StateOf(HWND W) { return reinterpret_cast<Values*>(GetWindowLongPtrA(W, GWLP_USERDATA)); }

void FillColour(HDC Dc, const RECT& R, COLORREF Colour) {
  HBRUSH brush = CreateSolidBrush(Colour);
  FillRect(Dc, &R, brush);
  DeleteObject(brush);
}

void Line(HDC Dc, int X1, int Y1, int X2, int Y2, COLORREF Colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, Colour);
  HGDIOBJ old = SelectObject(Dc, pen);
  MoveToEx(Dc, X1, Y1, nullptr);
  LineTo(Dc, X2, Y2);
  SelectObject(Dc, old);
  DeleteObject(pen);
}

void PaintProgress(HWND W, HDC Dc, const RECT& R, Values* S) {
  const int width = R.right - R.left, height = R.bottom - R.top;
  // LineTo leaves out its end point, so the four lines run round the frame, each starting on the
  // corner pixel the previous one left out.
  Line(Dc, 0, height - 1, 0, 0, GetSysColor(COLOR_BTNSHADOW));
  Line(Dc, 0, 0, width - 1, 0, GetSysColor(COLOR_BTNSHADOW));
  Line(Dc, width - 1, 0, width - 1, height - 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  Line(Dc, width - 1, height - 1, 0, height - 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  S->Furthest = ProgressFilledWidth(width, S->First, S->Second, S->Furthest);
  FillColour(Dc, RECT{1, 1, 1 + S->Furthest, height - 1}, GetSysColor(COLOR_HIGHLIGHT));
  FillColour(Dc, RECT{1 + S->Furthest, 1, width - 1, height - 1}, GetSysColor(COLOR_BTNFACE));
  (void)W;
}

// The point of the ellipse in Box at Degrees counterclockwise from its left-most point.
POINT OnEllipse(const RECT& Box, int Degrees) {
  const double a = (180.0 + Degrees) * M_PI / 180.0;
  const double cx = (Box.left + Box.right) / 2.0, cy = (Box.top + Box.bottom) / 2.0;
  const double rx = (Box.right - Box.left) / 2.0, ry = (Box.bottom - Box.top) / 2.0;
  return {static_cast<LONG>(std::lround(cx + rx * std::cos(a))), static_cast<LONG>(std::lround(cy - ry * std::sin(a)))};
}

void Slice(HDC Dc, const RECT& Box, int From, int Degrees, COLORREF Colour) {
  // Pie draws the full ellipse when both radial points coincide, so 0 and 360 degrees are handled
  // apart.
  if (Degrees <= 0) return;
  HBRUSH brush = CreateSolidBrush(Colour);
  HPEN pen = CreatePen(PS_SOLID, 1, Colour);
  HGDIOBJ oldBrush = SelectObject(Dc, brush), oldPen = SelectObject(Dc, pen);
  if (Degrees >= 360) {
    Ellipse(Dc, Box.left, Box.top, Box.right, Box.bottom);
  } else {
    const POINT a = OnEllipse(Box, From), b = OnEllipse(Box, From + Degrees);
    Pie(Dc, Box.left, Box.top, Box.right, Box.bottom, a.x, a.y, b.x, b.y);
  }
  SelectObject(Dc, oldBrush);
  SelectObject(Dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

// The disc seen from above and in front: its side first, the two slices of its top face over it.
void PaintPie(HDC Dc, const RECT& R, const Values* S) {
  const int w = R.right - R.left, h = R.bottom - R.top, band = h / 5;
  FillColour(Dc, R, GetSysColor(COLOR_BTNFACE));
  const int second = PieSecondAngle(S->First, S->Second);
  // With h = 50, band is 10: ellipses 40 high are stacked from y = 10 up to y = 1, and the top
  // face at y = 0 then covers all but their lower rim.
  for (int y = band; y > 0; --y) {
    const RECT side = {0, y, w, y + 4 * band};
    Slice(Dc, side, 0, second, kDarkMagenta);
    Slice(Dc, side, second, 360 - second, kNavy);
  }
  const RECT top = {0, 0, w, 4 * band};
  Slice(Dc, top, 0, second, kMagenta);
  Slice(Dc, top, second, 360 - second, kBlue);
  Line(Dc, 0, 2 * band, 0, 3 * band, RGB(0, 0, 0));
  Line(Dc, w - 1, 2 * band, w - 1, 3 * band, RGB(0, 0, 0));
}

void PaintSwatch(HWND W, HDC Dc, const RECT& R) {
  const int w = R.right - R.left, h = R.bottom - R.top;
  FillColour(Dc, R, GetSysColor(COLOR_BTNSHADOW));
  FillColour(Dc, RECT{1, 1, w - 1, h - 1}, RGB(0, 0, 0));
  Line(Dc, w - 1, 0, w - 1, h - 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  Line(Dc, 0, h - 1, w, h - 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  // The lowest style bit, set on the window itself, picks the colour; the choices match the pie's
  // top faces, magenta for the second slice and blue for the first.
  FillColour(Dc, RECT{2, 2, w - 2, h - 2}, (GetWindowLongA(W, GWL_STYLE) & 1) ? kMagenta : kBlue);
}

void PaintSeparator(HDC Dc, const RECT& R) {
  FillColour(Dc, R, GetSysColor(COLOR_BTNFACE));
  Line(Dc, 0, 0, R.right, 0, GetSysColor(COLOR_BTNSHADOW));
  Line(Dc, 0, 1, R.right, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
}

template <int Kind>
LRESULT ControlProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_CREATE: {
      auto* state = new Values();
      if (Kind == 0) state->First = 1;
      SetWindowLongPtrA(W, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      return 0;
    }
    case WM_DESTROY:
      delete StateOf(W);
      // Messages such as WM_NCDESTROY still arrive after this one, so the pointer is cleared and
      // StateOf returns null.
      SetWindowLongPtrA(W, GWLP_USERDATA, 0);
      return 0;
    case kControlSetValues: {
      Values* s = StateOf(W);
      const auto* v = reinterpret_cast<const uint32_t*>(LParam);
      if (!s || !v || (Kind != 0 && Kind != 1)) return 0;
      // Equal values cause no repaint, which suits senders that repeat them on a timer. No erase
      // is requested, because the painters cover the client area themselves.
      if (s->First != v[0] || s->Second != v[1]) {
        s->First = v[0];
        s->Second = v[1];
        InvalidateRect(W, nullptr, FALSE);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(W, &ps);
      RECT r;
      GetClientRect(W, &r);
      if (Values* s = StateOf(W)) {
        if (Kind == 0) PaintProgress(W, dc, r, s);
        if (Kind == 1) PaintPie(dc, r, s);
      }
      if (Kind == 2) PaintSwatch(W, dc, r);
      if (Kind == 3) PaintSeparator(dc, r);
      EndPaint(W, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(W, Message, WParam, LParam);
  }
}

}  // namespace

int ProgressFilledWidth(int Width, ULONG Maximum, ULONG Value, int Furthest) {
  const ULONGLONG inner = Width > 2 ? Width - 2 : 0;
  ULONGLONG maximum = Maximum ? Maximum : 1, value = Value > maximum ? maximum : Value;
  // Both numbers are halved together to keep their ratio: for inner 200 and maximum 0x80000000,
  // seven halvings give 0x1000000 and a product of 3355443200.
  while (inner * maximum > 0xFFFFFFFFull) {
    maximum >>= 1;
    value >>= 1;
  }
  if (!maximum) maximum = 1;
  int filled = static_cast<int>(inner * value / maximum);
  // With inner 100 and maximum 1000, a value of 5 divides down to 0 and is raised to 1, so that
  // work just begun is visible.
  if (value >= maximum)
    filled = static_cast<int>(inner);
  else if (value && !filled)
    filled = 1;
  else if (filled == static_cast<int>(inner) && inner)
    filled = static_cast<int>(inner) - 1;
  return filled < Furthest ? Furthest : filled;
}

// Two zero weights count as a first of 1, giving angle 0 and a disc in the first colour alone.
// First 3 and Second 1 give 1 * 360 / 4 = 90.
int PieSecondAngle(ULONG First, ULONG Second) {
  ULONGLONG c = (First || Second) ? First : 1, b = Second;
  // The limit times 360 is 4294967040, just under 2^32; larger weights are halved together.
  while (b > kPieScaleLimit) {
    b >>= 1;
    c >>= 1;
  }
  return b + c ? static_cast<int>(b * 360 / (b + c)) : 0;
}

BOOL RegisterOwnerDrawnControls() {
  struct Class {
    const char* Name;
    WNDPROC Procedure;
  } classes[] = {{"StatusBarControl", ControlProcedure<0>},
                 {"PieChartControl", ControlProcedure<1>},
                 {"DibitControl", ControlProcedure<2>},
                 {"CrackControl", ControlProcedure<3>}};
  for (const Class& c : classes) {
    WNDCLASSA w = {};
    w.lpfnWndProc = c.Procedure;
    w.hInstance = GetModuleHandleA(nullptr);
    w.lpszClassName = c.Name;
    w.cbWndExtra = sizeof(void*);
    // An earlier registration counts as success, so the function can be called again.
    if (!RegisterClassA(&w) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
  }
  return TRUE;
}
