// Window regions: kept beside the window, applied to every DC drawn into the window and handed
// to the presenter, which shapes the window on its display.
#include "presenter.h"
#include "ui_state.h"
#include "window_ui/window_region_api.h"

namespace ui {

// Keeps at most one region per window, in window coordinates, under the state lock. SetWindowRgn
// stores the caller's handle itself, which DropWindowRegion later deletes, while GetWindowRgn
// hands out a copy. ClipToWindowRegions walks from the window up to its top-level window and
// intersects Visible with each region found, so a parent's region cuts its children too.
void ClipToWindowRegions(HWND Window, HRGN Visible) {
  UiState& state = Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  if (state.Regions.empty()) return;
  for (HWND w = Window; w; w = (GetWindowLongA(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr) {
    auto it = state.Regions.find(w);
    if (it == state.Regions.end()) continue;
    const RECT place = ScreenRectOf(w, false);
    HRGN onScreen = CreateRectRgn(0, 0, 0, 0);
    // The copy is what gets moved to the screen; moving the stored region would shift it further
    // on each call.
    CombineRgn(onScreen, it->second, nullptr, RGN_COPY);
    OffsetRgn(onScreen, place.left, place.top);
    CombineRgn(Visible, Visible, onScreen, RGN_AND);
    DeleteObject(onScreen);
  }
}

void DropWindowRegion(HWND Window) {
  UiState& state = Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Regions.find(Window);
  if (it == state.Regions.end()) return;
  DeleteObject(it->second);
  state.Regions.erase(it);
}

}  // namespace ui

WINUSERAPI int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw) {
  if (!IsWindow(hWnd)) return 0;
  // This takes the state lock itself, so it has to run before the lock below, which is not
  // recursive. With a null hRgn, removing the old region is all that happens to the record.
  ui::DropWindowRegion(hWnd);
  if (hRgn) {
    ui::UiState& state = ui::Ui();
    std::lock_guard<std::mutex> g(state.Lock);
    state.Regions[hWnd] = hRgn;
  }
  if (bRedraw) ui::InvalidateWindow(hWnd, nullptr, true, true);
  ui::PresentChanged(hWnd);
  return 1;
}

WINUSERAPI int GetWindowRgn(HWND hWnd, HRGN hRgn) {
  ui::UiState& state = ui::Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Regions.find(hWnd);
  if (it == state.Regions.end() || !hRgn) return ERROR;
  return CombineRgn(hRgn, it->second, nullptr, RGN_COPY);
}
