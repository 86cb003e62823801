// What the common dialogs share: their module (whose templates they are made from) and the
// calling thread's last error.
#pragma once
#include <string>

#include "common_dialogs/api.h"

namespace commdlg {

HINSTANCE OwnModule();
void SetError(DWORD Error);
// The item's text of a list box (LB_GETTEXT) or a combo box (CB_GETLBTEXT); empty for none.
std::string ItemText(HWND Control, UINT LengthMessage, UINT TextMessage, int Index);

}  // namespace commdlg
