// A window's own scroll bars, drawn in its frame beside the client area.
#pragma once
#include "ui_state.h"

namespace ui {

// The bar's rectangle in window coordinates; false while the window's style shows no such bar.
bool WindowBarRect(HWND Window, bool Vertical, RECT* Bar);
void PaintWindowBars(HWND Window, HDC WindowDc);
// A click on a bar (HTVSCROLL, HTHSCROLL at a point of the screen) asks the window to scroll.
void ClickWindowBar(HWND Window, LRESULT Hit, POINT Screen);
void DropWindowBars(HWND Window);

}  // namespace ui
