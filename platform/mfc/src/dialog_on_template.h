// A framework dialog whose template is among the program's resources is made from it by the
// dialog manager, where the drawn window layer is built: the dialog's object takes the window
// over at WM_INITDIALOG, its data exchange reads and writes the real controls, and a modal one
// runs in the dialog manager's modal loop, where the responder acts through the controls.
// Elsewhere (the 32-bit build) and without a template, dialogs stay headless.
#pragma once
#include "mfc/dialog.h"

namespace mfc {

// The module whose resources the framework's dialogs and bitmaps come from.
HINSTANCE TemplateModule();
bool HasDialogTemplate(UINT TemplateId);
// The modeless dialog's window, its object attached; FALSE when it cannot be made.
BOOL CreateDialogOnTemplate(CDialog* Dialog, UINT TemplateId, HWND Owner);
// Runs it modal: its end code, or -1.
INT_PTR RunDialogOnTemplate(CDialog* Dialog, UINT TemplateId, HWND Owner);
void EndDialogOnTemplate(HWND Dialog, int Result);
// A modeless dialog's keyboard (Tab, the arrows, Enter, Esc) taken from the program's loop;
// false for a message that is not a key for the dialog.
bool DialogKeyboard(HWND Dialog, MSG* Message);
// A control's value as the data exchange takes it: an edit's text, a check box's state, a radio
// group's choice (its first button's id; -1 for none), a list's chosen item; false when the
// dialog has no such control.
bool ReadControlValue(HWND Dialog, int Id, CString* Value);
bool WriteControlValue(HWND Dialog, int Id, LPCTSTR Value);

}  // namespace mfc
