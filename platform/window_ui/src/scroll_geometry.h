// A scroll bar's parts, wherever it is drawn: a scroll bar control's client area, or a window's
// own bar beside its client area. Offsets run along the bar from its top or left end.
#pragma once
#include "ui_state.h"
#include "window_ui/control_api.h"

namespace ui {

struct ScrollLayout {
  int Length, Arrow, ThumbStart, ThumbEnd;
};

ScrollLayout LayoutOfBar(const RECT& Bar, bool Vertical, const SCROLLINFO& Info);
void DrawScrollBar(HDC Dc, const RECT& Bar, bool Vertical, const SCROLLINFO& Info, bool Enabled);
// The request a click at Offset along the bar makes (SB_LINEUP, SB_PAGEDOWN, ...); SB_ENDSCROLL
// for a click on the thumb.
WPARAM RequestAt(const ScrollLayout& Layout, int Offset);
// The position the thumb shows when its start lies at ThumbStart along the bar (a drag), kept
// within the range.
int PositionAtThumb(const ScrollLayout& Layout, const SCROLLINFO& Info, int ThumbStart);
// The position within the range that still shows a whole page.
void ClampPosition(SCROLLINFO& Info);
// Takes the fields of In that its mask names into Info, clamped.
void TakeScrollInfo(SCROLLINFO& Info, const SCROLLINFO& In);
void GiveScrollInfo(const SCROLLINFO& Info, SCROLLINFO* Out);

}  // namespace ui
