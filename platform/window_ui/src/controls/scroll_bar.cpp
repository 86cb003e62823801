// The scroll bar class (SBS_HORZ, SBS_VERT): arrow buttons at the ends, the track, and a thumb
// sized by the page. Clicks, the thumb dragged and arrow keys ask the parent to scroll
// (WM_HSCROLL, WM_VSCROLL); the parent moves the thumb.
#include <algorithm>

#include "../scroll_geometry.h"
#include "control_support.h"

namespace ui {
namespace {

// Turns mouse and key input on a scroll bar control into scroll requests for its parent. The
// ScrollRecord made at WM_NCCREATE holds the range, page and position, which the SBM messages read
// and write and from which each hit test works out the layout anew. Input leaves nPos alone: the
// thumb's stored position changes when SBM_SETPOS, SBM_SETRANGE or SBM_SETSCROLLINFO arrives. A
// drag runs from a press on the thumb, through moves under capture, to the button's release or the
// loss of capture.
struct ScrollRecord {
  SCROLLINFO Info = {sizeof(SCROLLINFO), SIF_ALL, 0, 100, 0, 0, 0};
  bool Dragging = false;
  int Grab = 0;       // where along the thumb it was taken
  int TrackPos = 0;   // the position the dragged thumb shows
};

bool Vertical(HWND W) { return KindOf(W, SBS_VERT) != 0; }

RECT BarOf(HWND W) {
  RECT client;
  GetClientRect(W, &client);
  return client;
}

// The control's handle goes in lParam, so a parent can tell which bar asks. Position travels in
// the high word and is cut to 16 bits. Without a parent nothing is sent.
void AskParent(HWND W, WPARAM Request, int Position = 0) {
  if (HWND parent = GetParent(W))
    SendMessageA(parent, Vertical(W) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(Request, Position), reinterpret_cast<LPARAM>(W));
}

int OffsetOf(HWND W, LPARAM Point) {
  const POINT p = PointOf(Point);
  return Vertical(W) ? p.y : p.x;
}

}  // namespace

LRESULT ScrollBarProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) Records().Make<ScrollRecord>(W);
  ScrollRecord* s = Records().Find<ScrollRecord>(W);
  if (!s) return DefWindowProcA(W, Message, WParam, LParam);
  SCROLLINFO& info = s->Info;
  switch (Message) {
    case WM_NCDESTROY: Records().Drop(W); break;
    case WM_PAINT:
      PaintControl(W, WM_CTLCOLORSCROLLBAR,
                   [&](HDC dc, RECT r) { DrawScrollBar(dc, r, Vertical(W), info, IsWindowEnabled(W)); });
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_ENABLE: InvalidateRect(W, nullptr, TRUE); break;
    case WM_LBUTTONDOWN: {
      if (GetWindowLongA(W, GWL_STYLE) & WS_TABSTOP) SetFocus(W);
      const ScrollLayout layout = LayoutOfBar(BarOf(W), Vertical(W), info);
      const WPARAM request = RequestAt(layout, OffsetOf(W, LParam));
      if (request == SB_ENDSCROLL) {  // on the thumb: dragged until the button is let go
        s->Dragging = true;
        // Keeps the thumb from jumping to the pointer: a thumb starting at 40 and taken at 46
        // gives Grab 6, so a pointer at 60 puts its start at 54.
        s->Grab = OffsetOf(W, LParam) - layout.ThumbStart;
        // Starting from nPos, a press and release without a move reports the position unchanged.
        s->TrackPos = info.nPos;
        // With the capture, moves and the release arrive even when the pointer has left the bar.
        SetCapture(W);
        return 0;
      }
      AskParent(W, request);
      AskParent(W, SB_ENDSCROLL);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!s->Dragging) return 0;
      const ScrollLayout layout = LayoutOfBar(BarOf(W), Vertical(W), info);
      const int at = PositionAtThumb(layout, info, OffsetOf(W, LParam) - s->Grab);
      // Several pixels can stand for one position; the parent is asked only when the position
      // differs.
      if (at != s->TrackPos) {
        s->TrackPos = at;
        AskParent(W, SB_THUMBTRACK, at);
      }
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (!s->Dragging) return 0;
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back here; the test above
      // then stops that message from reporting the end of the drag twice.
      s->Dragging = false;
      if (Message == WM_LBUTTONUP) ReleaseCapture();
      AskParent(W, SB_THUMBPOSITION, s->TrackPos);
      AskParent(W, SB_ENDSCROLL);
      return 0;
    case WM_KEYDOWN: {
      WPARAM request = SB_ENDSCROLL;
      switch (WParam) {
        case VK_UP:
        case VK_LEFT: request = SB_LINEUP; break;
        case VK_DOWN:
        case VK_RIGHT: request = SB_LINEDOWN; break;
        case VK_PRIOR: request = SB_PAGEUP; break;
        case VK_NEXT: request = SB_PAGEDOWN; break;
        case VK_HOME: request = SB_TOP; break;
        case VK_END: request = SB_BOTTOM; break;
        default: return 0;
      }
      AskParent(W, request);
      AskParent(W, SB_ENDSCROLL);
      return 0;
    }
    case SBM_SETPOS: {
      const int previous = info.nPos;
      info.nPos = static_cast<int>(WParam);
      // The position asked for may lie outside the range, and so may the old one after
      // SBM_SETRANGE, so both cases clamp.
      ClampPosition(info);
      if (LParam) InvalidateRect(W, nullptr, TRUE);
      return previous;
    }
    case SBM_GETPOS: return info.nPos;
    case SBM_SETRANGE:
      info.nMin = static_cast<int>(WParam);
      info.nMax = static_cast<int>(LParam);
      ClampPosition(info);
      InvalidateRect(W, nullptr, TRUE);
      return 0;
    case SBM_GETRANGE:
      if (WParam) *reinterpret_cast<int*>(WParam) = info.nMin;
      if (LParam) *reinterpret_cast<int*>(LParam) = info.nMax;
      return 0;
    case SBM_SETSCROLLINFO:
      if (const auto* in = reinterpret_cast<const SCROLLINFO*>(LParam)) TakeScrollInfo(info, *in);
      if (WParam) InvalidateRect(W, nullptr, TRUE);
      return info.nPos;
    case SBM_GETSCROLLINFO:
      if (!LParam) return FALSE;
      GiveScrollInfo(info, reinterpret_cast<SCROLLINFO*>(LParam));
      // During a drag the live position is in TrackPos while nPos waits for the parent. A parent
      // can read it here as a full int, which the 16 bits of WM_VSCROLL cannot always carry.
      if (s->Dragging) reinterpret_cast<SCROLLINFO*>(LParam)->nTrackPos = s->TrackPos;
      return TRUE;
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui

