// Our own frame around windows: border, dialog or sizing frame, client edge, caption and close box.
#pragma once
#include "ui_state.h"

namespace ui {

void PaintFrame(HWND Window);
// WM_NCHITTEST's answer for a point of the screen.
LRESULT HitTest(HWND Window, POINT Screen);

}  // namespace ui
