// The presenter the process shows its windows with (window_ui/presenter_api.h).
#pragma once
#include "window_ui/presenter_api.h"

namespace ui {

// The presenter chosen for the process; null for the null presenter.
const WINDOW_UI_PRESENTER* ActivePresenter();

// Tells the presenter that the window's top-level window changed (drawn, moved, shown, hidden,
// gone). Not under the layer's lock. Nothing happens with the null presenter.
void PresentChanged(HWND Window);

}  // namespace ui
