// The progress bar: a sunken box filled from the left in blocks (one bar with PBS_SMOOTH), as far
// as the position lies within the range.
#include <algorithm>

#include "common_control_support.h"

namespace ui {
namespace {

constexpr int kBorder = 2, kBlockGap = 2;

struct ProgressRecord {
  int Low = 0, High = 100, Position = 0, Step = 10;
};

void Redraw(HWND W) { InvalidateRect(W, nullptr, TRUE); }

// Sets the position kept within the range; answers the one before.
LRESULT MoveTo(HWND W, ProgressRecord& P, long long To) {
  const int before = P.Position;
  P.Position = static_cast<int>(std::clamp<long long>(To, std::min(P.Low, P.High), std::max(P.Low, P.High)));
  if (P.Position != before) Redraw(W);
  return before;
}

LRESULT SetRange(HWND W, ProgressRecord& P, int Low, int High) {
  const LRESULT before = MAKELPARAM(P.Low, P.High);
  // A range the wrong way round is taken as given, but the position stays between its ends.
  P.Low = Low;
  P.High = High;
  P.Position = std::clamp(P.Position, std::min(Low, High), std::max(Low, High));
  Redraw(W);
  return before;
}

void Paint(HWND W, const ProgressRecord& P) {
  PaintControl(W, WM_CTLCOLORSTATIC, [&](HDC Dc, RECT Client) {
    RECT box = Client;
    DrawEdge(Dc, &box, BDR_SUNKENOUTER, BF_RECT);
    if (P.High <= P.Low) return;
    const int inner = Client.right - 2 * kBorder, height = Client.bottom - 2 * kBorder;
    const int filled = static_cast<int>(static_cast<long long>(P.Position - P.Low) * inner / (P.High - P.Low));
    // PBS_SMOOTH fills one bar without gaps.
    const bool smooth = GetWindowLongA(W, GWL_STYLE) & PBS_SMOOTH;
    const int block = smooth ? std::max(1, inner) : std::max(2, height * 2 / 3);
    HBRUSH bar = GetSysColorBrush(COLOR_HIGHLIGHT);
    for (int x = 0; x < filled; x += block + kBlockGap) {
      RECT b = {kBorder + x, kBorder, kBorder + std::min(x + block, filled), kBorder + height};
      FillRect(Dc, &b, bar);
    }
  });
}

}  // namespace

LRESULT ProgressBarProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) Records().Make<ProgressRecord>(W);
  ProgressRecord* p = Records().Find<ProgressRecord>(W);
  if (!p) return DefWindowProcA(W, Message, WParam, LParam);
  switch (Message) {
    case WM_NCDESTROY: Records().Drop(W); break;
    case WM_PAINT: Paint(W, *p); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case PBM_SETRANGE: return SetRange(W, *p, LOWORD(LParam), HIWORD(LParam));
    case PBM_SETRANGE32: return SetRange(W, *p, static_cast<int>(WParam), static_cast<int>(LParam));
    case PBM_GETRANGE:
      if (LParam) *reinterpret_cast<PBRANGE*>(LParam) = {p->Low, p->High};
      return WParam ? p->Low : p->High;
    case PBM_SETPOS: return MoveTo(W, *p, static_cast<int>(WParam));
    case PBM_DELTAPOS: return MoveTo(W, *p, static_cast<long long>(p->Position) + static_cast<int>(WParam));
    case PBM_GETPOS: return p->Position;
    case PBM_SETSTEP: {
      const int before = p->Step;
      p->Step = static_cast<int>(WParam);
      return before;
    }
    case PBM_STEPIT: {
      // Past the end the bar starts over from the beginning.
      long long to = static_cast<long long>(p->Position) + p->Step;
      const long long span = static_cast<long long>(p->High) - p->Low;
      if (span > 0 && to > p->High) to = p->Low + (to - p->Low) % span;
      return MoveTo(W, *p, to);
    }
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui
