// Messages a parent gets about a control and hands back to the control's object.
#pragma once
#include "mfc/window.h"

namespace mfc {

// WM_DRAWITEM of a control with an object of its own goes to that object's OnChildNotify; true
// when it handled it (*Result set).
bool ReflectToControl(UINT Message, WPARAM WParam, LPARAM LParam, LRESULT* Result);

}  // namespace mfc
