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

// A common dialog's procedure: its record (WM_INITDIALOG's lParam) kept with the window and
// Initialise called with it; then each WM_COMMAND goes to Command (id, notification, control),
// which answers whether it handled it.
template <typename Record, void (*Initialise)(HWND, Record*), bool (*Command)(HWND, Record*, int, int, HWND)>
INT_PTR CommonDialogProcedure(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_INITDIALOG) {
    auto* record = reinterpret_cast<Record*>(LParam);
    SetWindowLongPtrA(Dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    Initialise(Dialog, record);
    return TRUE;
  }
  auto* record = reinterpret_cast<Record*>(GetWindowLongPtrA(Dialog, GWLP_USERDATA));
  if (Message != WM_COMMAND || !record) return FALSE;
  return Command(Dialog, record, LOWORD(WParam), HIWORD(WParam), reinterpret_cast<HWND>(LParam));
}

}  // namespace commdlg
