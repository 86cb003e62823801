// What the common dialogs share: the module their templates are in and the calling thread's
// last error.
#pragma once
#include <string>

#include "common_dialogs/api.h"

namespace commdlg {

// The templates' library, loaded on first use and kept; null when it cannot be loaded.
HINSTANCE TemplateModule();
void SetError(DWORD Error);
// The item's text of a list box (LB_GETTEXT) or a combo box (CB_GETLBTEXT); empty for none.
std::string ItemText(HWND Control, UINT LengthMessage, UINT TextMessage, int Index);

}  // namespace commdlg
