// A scroll bar's parts: arrows at its ends, the track, a thumb sized by the page.
#include "scroll_geometry.h"

#include <algorithm>

#include "controls/control_support.h"

namespace ui {
namespace {

// Turns a scroll range, page and position into pixel offsets along a bar, and offsets back into
// requests or positions. LayoutOfBar is the base: DrawScrollBar paints from its offsets, while
// RequestAt and PositionAtThumb read a layout that must come from the same bar and scroll info.
// Span turns offsets back into a rectangle for either direction. TakeScrollInfo and
// PositionAtThumb both finish in ClampPosition, which keeps the position inside the range.
constexpr int kMinThumb = 8;

RECT Span(const RECT& Bar, bool Vertical, int From, int To) {
  return Vertical ? RECT{Bar.left, Bar.top + From, Bar.right, Bar.top + To}
                  : RECT{Bar.left + From, Bar.top, Bar.left + To, Bar.bottom};
}

}  // namespace

ScrollLayout LayoutOfBar(const RECT& Bar, bool Vertical, const SCROLLINFO& I) {
  const int width = Bar.right - Bar.left, height = Bar.bottom - Bar.top;
  const int length = Vertical ? height : width, thickness = Vertical ? width : height;
  // In a bar too short for two square arrows they share its length: 20 long and 16 thick gives
  // arrows of 10 and no track.
  const int arrow = std::min(thickness, length / 2);
  const int track = std::max(0, length - 2 * arrow);
  const int range = std::max(1, I.nMax - I.nMin + 1);
  // The product is 64-bit because a large page times the track can overflow an int. With a track
  // of 168, range 0 to 99 and page 10 the thumb is 168 * 10 / 100 = 16; without a page it is as
  // long as the bar is thick.
  int thumb = I.nPage ? std::max(kMinThumb, static_cast<int>(int64_t(track) * I.nPage / range)) : thickness;
  thumb = std::min(thumb, track);
  const int travel = range - static_cast<int>(std::max<UINT>(I.nPage, 1)) + 1;
  const int start = arrow + (travel > 0 ? static_cast<int>(int64_t(track - thumb) * (I.nPos - I.nMin) / travel) : 0);
  return {length, arrow, start, start + thumb};
}

void DrawScrollBar(HDC Dc, const RECT& Bar, bool Vertical, const SCROLLINFO& Info, bool Enabled) {
  const ScrollLayout l = LayoutOfBar(Bar, Vertical, Info);
  RECT track = Span(Bar, Vertical, l.Arrow, l.Length - l.Arrow);
  FillRect(Dc, &track, GetSysColorBrush(COLOR_SCROLLBAR));
  for (int end = 0; end < 2; ++end) {
    RECT box = end ? Span(Bar, Vertical, l.Length - l.Arrow, l.Length) : Span(Bar, Vertical, 0, l.Arrow);
    FillRect(Dc, &box, GetSysColorBrush(COLOR_BTNFACE));
    RECT edge = box;
    DrawEdge(Dc, &edge, EDGE_RAISED, BF_RECT);
    DrawArrow(Dc, box, Vertical ? (end ? kArrowDown : kArrowUp) : (end ? kArrowRight : kArrowLeft), Enabled);
  }
  if (Enabled && Info.nMax > Info.nMin) {
    RECT thumb = Span(Bar, Vertical, l.ThumbStart, l.ThumbEnd);
    FillRect(Dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(Dc, &thumb, EDGE_RAISED, BF_RECT);
  }
}

WPARAM RequestAt(const ScrollLayout& L, int Offset) {
  // The vertical names serve horizontal bars too, since SB_LINELEFT and its fellows have the same
  // values.
  if (Offset < L.Arrow) return SB_LINEUP;
  if (Offset >= L.Length - L.Arrow) return SB_LINEDOWN;
  if (Offset < L.ThumbStart) return SB_PAGEUP;
  if (Offset >= L.ThumbEnd) return SB_PAGEDOWN;
  return SB_ENDSCROLL;
}

int PositionAtThumb(const ScrollLayout& L, const SCROLLINFO& I, int ThumbStart) {
  const int free = L.Length - 2 * L.Arrow - (L.ThumbEnd - L.ThumbStart);
  const int travel = std::max(1, I.nMax - I.nMin + 1) - static_cast<int>(std::max<UINT>(I.nPage, 1)) + 1;
  SCROLLINFO at = I;
  at.nPos = free > 0 ? I.nMin + static_cast<int>(int64_t(ThumbStart - L.Arrow) * travel / free) : I.nMin;
  ClampPosition(at);
  return at.nPos;
}

void ClampPosition(SCROLLINFO& I) {
  // Pages of 0 and 1 both let the position reach nMax; with range 0 to 99 and page 10 the last
  // position is 90.
  const int last = I.nMax - std::max(static_cast<int>(I.nPage) - 1, 0);
  I.nPos = std::max(I.nMin, std::min(I.nPos, std::max(I.nMin, last)));
}

void TakeScrollInfo(SCROLLINFO& Info, const SCROLLINFO& In) {
  if (In.fMask & SIF_RANGE) {
    Info.nMin = In.nMin;
    Info.nMax = std::max(In.nMin, In.nMax);
  }
  // The range has to be taken first, as the page is capped at the number of positions in it.
  if (In.fMask & SIF_PAGE) Info.nPage = std::min<UINT>(In.nPage, static_cast<UINT>(Info.nMax - Info.nMin + 1));
  if (In.fMask & SIF_POS) Info.nPos = In.nPos;
  ClampPosition(Info);
}

void GiveScrollInfo(const SCROLLINFO& Info, SCROLLINFO* Out) {
  const UINT mask = Out->fMask;
  if (mask & SIF_RANGE) {
    Out->nMin = Info.nMin;
    Out->nMax = Info.nMax;
  }
  if (mask & SIF_PAGE) Out->nPage = Info.nPage;
  if (mask & SIF_POS) Out->nPos = Info.nPos;
  if (mask & SIF_TRACKPOS) Out->nTrackPos = Info.nPos;
}

}  // namespace ui
