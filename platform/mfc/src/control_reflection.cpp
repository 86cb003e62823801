// Messages reflected to the controls' objects. Without the drawn window layer (the 32-bit
// build) no control is drawn, so nothing is reflected.
#include "control_reflection.h"

#if defined(ZEV_DRAWN_WINDOWS)
#include <window_ui.h>
#endif

namespace mfc {

bool ReflectToControl(UINT Message, WPARAM WParam, LPARAM LParam, LRESULT* Result) {
#if defined(ZEV_DRAWN_WINDOWS)
  if (Message != WM_DRAWITEM || !LParam) return false;
  CWnd* control = CWnd::FromHandlePermanent(reinterpret_cast<const DRAWITEMSTRUCT*>(LParam)->hwndItem);
  if (!control || !control->OnChildNotify(Message, WParam, LParam, Result)) return false;
  *Result = TRUE;
  return true;
#else
  (void)Message, (void)WParam, (void)LParam, (void)Result;
  return false;
#endif
}

}  // namespace mfc
