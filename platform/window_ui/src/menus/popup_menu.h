// Popup menus drawn: TrackPopupMenu's menu shown as windows of the menu class ("#32768"), one
// per open level, chosen from with the mouse or the keyboard in a loop of their own.
#pragma once
#include "../ui_state.h"

namespace ui {

void RegisterMenuClass();
// The layer's TrackPopupMenu (win32/drawing_layer.h).
UINT_PTR TrackDrawnPopupMenu(HMENU Menu, POINT At, HWND Owner, UINT_PTR Picked, DWORD AfterMs);

}  // namespace ui
