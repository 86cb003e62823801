// The responder's answer to a dialog as actions on its controls (the forms dialog_api.h lists).
#pragma once
#include <string>
#include <vector>

#include "window_ui/api.h"

namespace ui {

struct DialogAction {
  enum Kind { Click, Set, Check, Select, Press, Tab } What = Click;
  int Id = 0;          // the control, or for Press the key (a virtual key)
  int Number = 1;      // Check's state, Select's item, Tab's tab
  std::string Text;    // Set's text
};

// False for text that is no answer (an unknown verb or key, an id that is no number, an open quote).
bool ParseDialogScript(const std::string& Text, std::vector<DialogAction>* Out);
// Acts on the dialog's controls as the user would, through input routing; false (reported on
// standard error) when the dialog has no such control.
bool PerformDialogAction(HWND Dialog, const DialogAction& Action);
// Handles what the dialog's thread has queued until nothing is left (bounded); false when WM_QUIT
// came (posted again for the program's own loop).
bool DrainDialogMessages(HWND Dialog);

}  // namespace ui
