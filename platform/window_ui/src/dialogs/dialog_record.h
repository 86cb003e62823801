// What the dialog manager keeps for each dialog window.
#pragma once
#include <map>
#include <mutex>
#include <string>

#include "../ui_state.h"
#include "dialog_script.h"
#include "window_ui/dialog_api.h"

namespace ui {

struct DialogRecord {
  DLGPROC Procedure = nullptr;
  HFONT Font = nullptr;  // made from the template; goes with the dialog
  int BaseX = 0, BaseY = 0;  // pixels per 4 horizontal and 8 vertical dialog units
  int DefaultId = IDOK;
  int TemplateId = 0;
  HWND LastFocus = nullptr;
  HWND DisabledOwner = nullptr;  // the owner a modal dialog disabled, enabled again at its end
  bool Modal = false, Ended = false;
  INT_PTR Result = 0;
  // A modeless dialog's answer: offered to the responder once, acted after its delay.
  bool Offered = false, AnswerDue = false;
  std::vector<DialogAction> Answer;
};

// The dialog's record (null for a window that is no dialog); the dialog's thread uses it.
DialogRecord* DialogOf(HWND Dialog);
DialogRecord* MakeDialogRecord(HWND Dialog);
void DropDialogRecord(HWND Dialog);
// The dialog's procedure for windows of the dialog class.
LRESULT DialogWindowProcedure(HWND, UINT, WPARAM, LPARAM);
// Moves the focus to a control of the dialog as the keyboard does: an edit's text selected, the
// push button with the focus shown as the default one.
void FocusControl(HWND Dialog, HWND Control);
// A dialog from a module's template (CreateDialogParamA's); as a property sheet's page it is
// made a hidden child whatever its template's style.
HWND CreateDialogFromTemplate(HINSTANCE Module, LPCSTR Name, HWND Parent, DLGPROC Procedure, LPARAM InitParam,
                              bool AsPage);
// A dialog without a template, in the default font, its controls to be made by the caller.
HWND CreateEmptyDialog(DWORD ExStyle, const char* Title, DWORD Style, RECT Frame, HWND Owner, DLGPROC Procedure);
// The client size a template asks for (in pixels of its font's dialog units), and its caption.
bool DialogTemplateLayout(HINSTANCE Module, LPCSTR Name, SIZE* Pixels, std::string* Caption);
// A top-level dialog shown outside a modal loop is offered to the responder from the program's
// own loop (see dialog_modeless.cpp).
void OfferModelessDialog(HWND Dialog);
// Runs the dialog modal, the responder asked as Kind with Text (the owner disabled meanwhile);
// answers EndDialog's result, -1 when WM_QUIT came. The dialog is destroyed at its end, and the
// keyboard goes back to FocusBefore (the focus before the dialog was made) when nothing has it.
INT_PTR RunModalDialog(HWND Dialog, const char* Kind, const std::string& Text, HWND FocusBefore = nullptr);
// The character widths and line height of a font, in pixels per 4 and 8 dialog units.
void BaseUnitsOf(HFONT Font, int* BaseX, int* BaseY);

}  // namespace ui
