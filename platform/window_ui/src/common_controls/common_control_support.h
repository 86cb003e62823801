// What the common controls share: their notices to the parent, and their procedures.
#pragma once
#include "../controls/control_support.h"
#include "window_ui/common_controls_api.h"

namespace ui {

// WM_NOTIFY with the code to the control's parent; answers the parent's reply.
LRESULT NotifyParentOf(HWND Control, UINT Code);

// The frame an animation control shows; -1 with no clip open.
int AnimationFrameOf(HWND Animation);
// What a common control shows of its state, as the window dump's words (empty for other classes).
std::string CommonControlStateOf(HWND Window, const std::string& Class);

LRESULT TabControlProcedure(HWND, UINT, WPARAM, LPARAM);
LRESULT ProgressBarProcedure(HWND, UINT, WPARAM, LPARAM);
LRESULT AnimationProcedure(HWND, UINT, WPARAM, LPARAM);
LRESULT TooltipProcedure(HWND, UINT, WPARAM, LPARAM);

}  // namespace ui
