// Framework dialogs on their templates, through the dialog manager of the drawn window layer.
#include "dialog_on_template.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "mfc/application.h"

#if defined(ZEV_DRAWN_WINDOWS)
#include <window_ui.h>

namespace mfc {

// Without a resource handle set, the module of the process's executable serves.
HINSTANCE TemplateModule() {
  HINSTANCE module = AfxGetResourceHandle();
  return module ? module : GetModuleHandleA(nullptr);
}

namespace {

// The button type is a number in the style's low bits, not a set of flags, so it is masked and
// compared whole: 0x50010009 gives 9, BS_AUTORADIOBUTTON.
constexpr DWORD kButtonTypeMask = 0x0F;

// The dialog's object takes its window over when the dialog manager initialises it; from then
// on the window's messages go through the object's message map first.
INT_PTR ObjectDialogProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  // Once the window has its object, nothing more is done here. This also ends the recursion if the
  // message sent again below comes back to this procedure.
  if (Message != WM_INITDIALOG || CWnd::FromHandlePermanent(Window)) return FALSE;
  auto* dialog = reinterpret_cast<CDialog*>(LParam);
  if (!dialog->SubclassWindow(Window)) return FALSE;
  // The first WM_INITDIALOG came before the object had the window, so it is sent again for the
  // object's message map to see it.
  return ::SendMessageA(Window, WM_INITDIALOG, WParam, LParam);
}

std::string ClassOf(HWND Window) {
  char name[32] = "";
  ::GetClassNameA(Window, name, sizeof name);
  return name;
}

bool IsRadio(HWND Window) {
  const DWORD type = ::GetWindowLongA(Window, GWL_STYLE) & kButtonTypeMask;
  return ClassOf(Window) == "Button" && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
}

// The radio buttons of the group that starts at First, in order.
std::vector<HWND> RadioGroup(HWND First) {
  std::vector<HWND> group;
  for (HWND b = First; b && IsRadio(b); b = ::GetWindow(b, GW_HWNDNEXT)) {
    // WS_GROUP marks the start of the next group. First is exempt, since it normally carries the
    // style itself.
    if (b != First && (::GetWindowLongA(b, GWL_STYLE) & WS_GROUP)) break;
    group.push_back(b);
  }
  return group;
}

}  // namespace

bool HasDialogTemplate(UINT TemplateId) {
  return ::FindResourceA(TemplateModule(), MAKEINTRESOURCEA(TemplateId), RT_DIALOG) != nullptr;
}

BOOL CreateDialogOnTemplate(CDialog* Dialog, UINT TemplateId, HWND Owner) {
  HWND window = ::CreateDialogParamA(TemplateModule(), MAKEINTRESOURCEA(TemplateId), Owner, ObjectDialogProcedure,
                                     reinterpret_cast<LPARAM>(Dialog));
  // Success needs both the window and the object holding that very handle, which the subclassing
  // at WM_INITDIALOG brings about.
  return window && Dialog->m_hWnd == window;
}

INT_PTR RunDialogOnTemplate(CDialog* Dialog, UINT TemplateId, HWND Owner) {
  return ::DialogBoxParamA(TemplateModule(), MAKEINTRESOURCEA(TemplateId), Owner, ObjectDialogProcedure,
                           reinterpret_cast<LPARAM>(Dialog));
}

// Result becomes the value RunDialogOnTemplate returns once the modal loop has ended.
void EndDialogOnTemplate(HWND Dialog, int Result) { ::EndDialog(Dialog, Result); }

bool DialogKeyboard(HWND Dialog, MSG* Message) {
  // Only these two messages are offered to the dialog; mouse messages and WM_SYSKEYDOWN stay with
  // the program's loop. After true the message has been handled and must not be dispatched again.
  const bool key = Message->message == WM_KEYDOWN || Message->message == WM_CHAR;
  return key && ::IsDialogMessageA(Dialog, Message);
}

bool ReadControlValue(HWND Dialog, int Id, CString* Value) {
  HWND control = ::GetDlgItem(Dialog, Id);
  if (!control) return false;
  const std::string cls = ClassOf(control);
  // Radio buttons are tested first because their window class is "Button" too, and the next branch
  // would take them for check boxes.
  if (IsRadio(control)) {
    const std::vector<HWND> group = RadioGroup(control);
    int chosen = -1;
    // The choice is the index within the group: with the second of three buttons checked it is 1.
    for (size_t i = 0; i < group.size() && chosen < 0; ++i)
      if (::SendMessageA(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) chosen = static_cast<int>(i);
    Value->Format("%d", chosen);
  } else if (cls == "Button") {
    Value->Format("%d", static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0)));
  } else if (cls == "ListBox" || cls == "ComboBox") {
    // With nothing chosen both messages return -1, which is passed on as "-1".
    Value->Format("%d", static_cast<int>(::SendMessageA(control, cls == "ListBox" ? LB_GETCURSEL : CB_GETCURSEL, 0, 0)));
  } else {
    // One more character than the text, for the zero GetWindowTextA writes; the resize then cuts
    // to what was copied. "Disc" needs a buffer of 5 and ends with length 4.
    std::string text(static_cast<size_t>(::GetWindowTextLengthA(control)) + 1, '\0');
    text.resize(static_cast<size_t>(::GetWindowTextA(control, text.data(), static_cast<int>(text.size()))));
    *Value = text.c_str();
  }
  return true;
}

bool WriteControlValue(HWND Dialog, int Id, LPCTSTR Value) {
  HWND control = ::GetDlgItem(Dialog, Id);
  if (!control) return false;
  const std::string cls = ClassOf(control);
  // atoi gives 0 for null, empty or non-numeric text, so such a value picks the first radio button
  // or list item and clears a check box. Edits ignore the number and take the text.
  const int number = std::atoi(Value ? Value : "");
  if (IsRadio(control)) {
    const std::vector<HWND> group = RadioGroup(control);
    // BM_SETCHECK does not clear the other buttons of a group, so each one is set. A number that
    // matches no index, such as -1, leaves the whole group unchecked.
    for (size_t i = 0; i < group.size(); ++i)
      ::SendMessageA(group[i], BM_SETCHECK, static_cast<int>(i) == number ? BST_CHECKED : BST_UNCHECKED, 0);
  } else if (cls == "Button") {
    ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(number), 0);
  } else if (cls == "ListBox" || cls == "ComboBox") {
    ::SendMessageA(control, cls == "ListBox" ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(number), 0);
  } else {
    ::SetWindowTextA(control, Value);
  }
  return true;
}

}  // namespace mfc

#else  // no drawn windows in this build: every dialog is headless

namespace mfc {

bool HasDialogTemplate(UINT) { return false; }
BOOL CreateDialogOnTemplate(CDialog*, UINT, HWND) { return FALSE; }
// The same -1 with which DialogBoxParamA reports failure.
INT_PTR RunDialogOnTemplate(CDialog*, UINT, HWND) { return -1; }
void EndDialogOnTemplate(HWND, int) {}
bool DialogKeyboard(HWND, MSG*) { return false; }
bool ReadControlValue(HWND, int, CString*) { return false; }
bool WriteControlValue(HWND, int, LPCTSTR) { return false; }

}  // namespace mfc

#endif
