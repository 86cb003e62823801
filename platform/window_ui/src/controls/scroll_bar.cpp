// The scroll bar class (SBS_HORZ, SBS_VERT): arrow buttons at the ends, the track, and a thumb
// sized by the page. Clicks and arrow keys ask the parent to scroll (WM_HSCROLL, WM_VSCROLL);
// the parent moves the thumb.
#include <algorithm>

#include "control_support.h"

namespace ui {
namespace {

constexpr int kMinThumb = 8;

struct ScrollRecord {
  SCROLLINFO Info = {sizeof(SCROLLINFO), SIF_ALL, 0, 100, 0, 0, 0};
};

bool Vertical(HWND W) { return KindOf(W, SBS_VERT) != 0; }

// The arrows' size along the bar, and the thumb's place on the track (offsets along the bar).
struct Layout {
  int Length, Arrow, ThumbStart, ThumbEnd;
};

Layout LayoutOf(HWND W, const SCROLLINFO& I) {
  RECT client;
  GetClientRect(W, &client);
  const bool v = Vertical(W);
  const int length = v ? client.bottom : client.right, thickness = v ? client.right : client.bottom;
  const int arrow = std::min(thickness, length / 2);
  const int track = std::max(0, length - 2 * arrow);
  const int range = std::max(1, I.nMax - I.nMin + 1);
  int thumb = I.nPage ? std::max(kMinThumb, static_cast<int>(int64_t(track) * I.nPage / range)) : thickness;
  thumb = std::min(thumb, track);
  const int travel = range - static_cast<int>(std::max<UINT>(I.nPage, 1)) + 1;
  const int start = arrow + (travel > 0 ? static_cast<int>(int64_t(track - thumb) * (I.nPos - I.nMin) / travel) : 0);
  return {length, arrow, start, start + thumb};
}

RECT Span(HWND W, int From, int To) {
  RECT client;
  GetClientRect(W, &client);
  return Vertical(W) ? RECT{0, From, client.right, To} : RECT{From, 0, To, client.bottom};
}

void Draw(HWND W, ScrollRecord& S, HDC Dc) {
  const Layout l = LayoutOf(W, S.Info);
  const bool v = Vertical(W), enabled = IsWindowEnabled(W);
  RECT track = Span(W, l.Arrow, l.Length - l.Arrow);
  FillRect(Dc, &track, GetSysColorBrush(COLOR_SCROLLBAR));
  for (int end = 0; end < 2; ++end) {
    RECT box = end ? Span(W, l.Length - l.Arrow, l.Length) : Span(W, 0, l.Arrow);
    FillRect(Dc, &box, GetSysColorBrush(COLOR_BTNFACE));
    RECT edge = box;
    DrawEdge(Dc, &edge, EDGE_RAISED, BF_RECT);
    DrawArrow(Dc, box, v ? (end ? kArrowDown : kArrowUp) : (end ? kArrowRight : kArrowLeft), enabled);
  }
  if (enabled && S.Info.nMax > S.Info.nMin) {
    RECT thumb = Span(W, l.ThumbStart, l.ThumbEnd);
    FillRect(Dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(Dc, &thumb, EDGE_RAISED, BF_RECT);
  }
}

void AskParent(HWND W, WPARAM Request) {
  if (HWND parent = GetParent(W))
    SendMessageA(parent, Vertical(W) ? WM_VSCROLL : WM_HSCROLL, Request, reinterpret_cast<LPARAM>(W));
}

void Clamp(SCROLLINFO& I) {
  const int last = I.nMax - std::max(static_cast<int>(I.nPage) - 1, 0);
  I.nPos = std::max(I.nMin, std::min(I.nPos, std::max(I.nMin, last)));
}

}  // namespace

LRESULT ScrollBarProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) Records().Make<ScrollRecord>(W);
  ScrollRecord* s = Records().Find<ScrollRecord>(W);
  if (!s) return DefWindowProcA(W, Message, WParam, LParam);
  SCROLLINFO& info = s->Info;
  switch (Message) {
    case WM_NCDESTROY: Records().Drop(W); break;
    case WM_PAINT: PaintControl(W, WM_CTLCOLORSCROLLBAR, [&](HDC dc, RECT) { Draw(W, *s, dc); }); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_ENABLE: InvalidateRect(W, nullptr, TRUE); break;
    case WM_LBUTTONDOWN: {
      if (GetWindowLongA(W, GWL_STYLE) & WS_TABSTOP) SetFocus(W);
      const POINT p = PointOf(LParam);
      const int at = Vertical(W) ? p.y : p.x;
      const Layout l = LayoutOf(W, info);
      if (at < l.Arrow) AskParent(W, SB_LINEUP);
      else if (at >= l.Length - l.Arrow) AskParent(W, SB_LINEDOWN);
      else if (at < l.ThumbStart) AskParent(W, SB_PAGEUP);
      else if (at >= l.ThumbEnd) AskParent(W, SB_PAGEDOWN);
      else return 0;
      AskParent(W, SB_ENDSCROLL);
      return 0;
    }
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
      Clamp(info);
      if (LParam) InvalidateRect(W, nullptr, TRUE);
      return previous;
    }
    case SBM_GETPOS: return info.nPos;
    case SBM_SETRANGE:
      info.nMin = static_cast<int>(WParam);
      info.nMax = static_cast<int>(LParam);
      Clamp(info);
      InvalidateRect(W, nullptr, TRUE);
      return 0;
    case SBM_GETRANGE:
      if (WParam) *reinterpret_cast<int*>(WParam) = info.nMin;
      if (LParam) *reinterpret_cast<int*>(LParam) = info.nMax;
      return 0;
    case SBM_SETSCROLLINFO: {
      const auto* in = reinterpret_cast<const SCROLLINFO*>(LParam);
      if (!in) return info.nPos;
      if (in->fMask & SIF_RANGE) {
        info.nMin = in->nMin;
        info.nMax = std::max(in->nMin, in->nMax);
      }
      if (in->fMask & SIF_PAGE) info.nPage = std::min<UINT>(in->nPage, static_cast<UINT>(info.nMax - info.nMin + 1));
      if (in->fMask & SIF_POS) info.nPos = in->nPos;
      Clamp(info);
      if (WParam) InvalidateRect(W, nullptr, TRUE);
      return info.nPos;
    }
    case SBM_GETSCROLLINFO: {
      auto* out = reinterpret_cast<SCROLLINFO*>(LParam);
      if (!out) return FALSE;
      const UINT mask = out->fMask;
      if (mask & SIF_RANGE) {
        out->nMin = info.nMin;
        out->nMax = info.nMax;
      }
      if (mask & SIF_PAGE) out->nPage = info.nPage;
      if (mask & SIF_POS) out->nPos = info.nPos;
      if (mask & SIF_TRACKPOS) out->nTrackPos = info.nPos;
      return TRUE;
    }
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui

WINUSERAPI int SetScrollInfo(HWND hwnd, int nBar, const SCROLLINFO* lpsi, BOOL redraw) {
  if (nBar != SB_CTL) return 0;  // only scroll bar controls: windows have no bars of their own
  return static_cast<int>(SendMessageA(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(lpsi)));
}

WINUSERAPI BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi) {
  if (nBar != SB_CTL) return FALSE;
  return static_cast<BOOL>(SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(lpsi)));
}
