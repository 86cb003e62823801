// The process's cursor shape, and the default handling of WM_SETCURSOR.
#include <atomic>

#include "presenter.h"
#include "window_ui/cursor_api.h"
#include "ui_state.h"

namespace {

std::atomic<HCURSOR> gCursor{nullptr};

}  // namespace

namespace ui {

// A child's parent may choose first; else the client area shows the class's cursor and the
// frame the arrow.
LRESULT DefaultSetCursor(HWND Window, WPARAM WParam, LPARAM LParam) {
  if ((GetWindowLongA(Window, GWL_STYLE) & WS_CHILD) && GetParent(Window) &&
      SendMessageA(GetParent(Window), WM_SETCURSOR, WParam, LParam))
    return TRUE;
  const auto hit = static_cast<short>(LOWORD(LParam));
  if (hit == HTCLIENT) {
    if (auto classCursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(Window, GCLP_HCURSOR))) SetCursor(classCursor);
  } else if (hit != HTERROR && hit != HTNOWHERE) {
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  }
  return FALSE;
}

}  // namespace ui

WINUSERAPI HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  HCURSOR cursor = hInstance || !IS_INTRESOURCE(lpCursorName) ? nullptr : GdiSystemCursor(lpCursorName);
  if (!cursor) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return cursor;
}

WINUSERAPI HCURSOR SetCursor(HCURSOR hCursor) {
  const HCURSOR before = gCursor.exchange(hCursor);
  if (before != hCursor)
    if (const WINDOW_UI_PRESENTER* presenter = ui::ActivePresenter()) presenter->CursorChanged(hCursor);
  return before;
}

WINUSERAPI HCURSOR GetCursor(void) { return gCursor.load(); }
