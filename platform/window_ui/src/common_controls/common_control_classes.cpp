// The common controls' classes, and their notices to the parent.
#include "common_control_support.h"
#include "../controls/control_classes.h"

namespace ui {

// The header lives on this stack frame, which is enough because SendMessageA returns only after
// the parent has handled it; the parent must not keep the pointer. Without a parent the answer is
// 0, which the tab control's Choose takes as leave to change the selection.
LRESULT NotifyParentOf(HWND Control, UINT Code) {
  HWND parent = GetParent(Control);
  if (!parent) return 0;
  NMHDR head = {Control, static_cast<UINT_PTR>(GetDlgCtrlID(Control)), Code};
  return SendMessageA(parent, WM_NOTIFY, head.idFrom, reinterpret_cast<LPARAM>(&head));
}

// Reads the state through the control's own messages, except for the animation's frame, which
// comes from its record. PBM_GETRANGE answers the low end for TRUE and the high end for FALSE.
std::string CommonControlStateOf(HWND W, const std::string& Class) {
  auto number = [&](UINT Message, WPARAM WParam = 0) { return std::to_string(SendMessageA(W, Message, WParam, 0)); };
  if (Class == WC_TABCONTROLA) return " selected=" + number(TCM_GETCURSEL) + " count=" + number(TCM_GETITEMCOUNT);
  if (Class == PROGRESS_CLASSA)
    return " pos=" + number(PBM_GETPOS) + " range=" + number(PBM_GETRANGE, TRUE) + ".." + number(PBM_GETRANGE, FALSE);
  if (Class == ANIMATE_CLASSA) {
    const int frame = AnimationFrameOf(W);
    if (frame < 0) return " closed";
    return " frame=" + std::to_string(frame) + (SendMessageA(W, ACM_ISPLAYING, 0, 0) ? " playing" : "");
  }
  return "";
}

void RegisterCommonControlClasses() {
  const ControlClass classes[] = {{WC_TABCONTROLA, TabControlProcedure},
                                  {PROGRESS_CLASSA, ProgressBarProcedure},
                                  {ANIMATE_CLASSA, AnimationProcedure},
                                  {TOOLTIPS_CLASSA, TooltipProcedure}};
  RegisterClassList(classes, std::size(classes));
}

}  // namespace ui

// The classes are there from the layer's loading on.
WINUSERAPI void InitCommonControls(void) {}

// Checks only the structure's size; dwICC is not read and nothing is registered here.
WINUSERAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
