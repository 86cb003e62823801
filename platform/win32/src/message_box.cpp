// MessageBoxA: the box is a window of the dialog class while the responder's answer is on its
// way; the answer names one of its buttons.
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "modal_loop.h"
#include "window_state.h"
#include "win32/error_codes.h"
#include "win32/message_box_api.h"
#include "win32/process_api.h"

namespace {

constexpr char kKind[] = "messagebox";
constexpr char kDialogClass[] = "#32770";
constexpr size_t kMaxAnswer = 64;

// The buttons of each box type, left to right.
const std::vector<std::vector<int>> kButtons = {
    {IDOK},                      // MB_OK
    {IDOK, IDCANCEL},            // MB_OKCANCEL
    {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
    {IDYES, IDNO, IDCANCEL},     // MB_YESNOCANCEL
    {IDYES, IDNO},               // MB_YESNO
    {IDRETRY, IDCANCEL},         // MB_RETRYCANCEL
};

struct ButtonName {
  const char* Name;
  int Id;
};
const ButtonName kButtonNames[] = {{"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT},
                                   {"retry", IDRETRY},   {"ignore", IDIGNORE}, {"yes", IDYES},
                                   {"no", IDNO},         {"close", IDCLOSE}};

const char* NameOf(int Id) {
  for (const ButtonName& b : kButtonNames)
    if (b.Id == Id) return b.Name;
  return "?";
}

// The button an answer names, by name or number; 0 when it names none of the box's.
int ButtonOf(const std::string& Answer, const std::vector<int>& Buttons) {
  int id = 0;
  for (const ButtonName& b : kButtonNames)
    if (strcasecmp(b.Name, Answer.c_str()) == 0) id = b.Id;
  if (!id) {
    char* end = nullptr;
    const long n = std::strtol(Answer.c_str(), &end, 10);
    if (*end == '\0' && !Answer.empty()) id = static_cast<int>(n);
  }
  for (int b : Buttons)
    if (b == id) return id;
  return 0;
}

// What closing the box without a choice gives: Cancel where there is one.
int CancelOf(const std::vector<int>& Buttons) {
  for (int b : Buttons)
    if (b == IDCANCEL) return b;
  if (Buttons.size() == 2 && Buttons[1] == IDNO) return IDNO;
  return Buttons.front();
}

// The box's window: top-level, owned by the owner's top-level window.
HWND MakeBoxWindow(HWND Owner, LPCSTR Caption, UINT Type) {
  static const ATOM registered = [] {
    WNDCLASSA c = {};
    // The plain default procedure: the dialog manager recognises it and gives the dialogs it
    // makes of this class their dialog procedure, whichever registered the class first.
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = kDialogClass;
    return RegisterClassA(&c);
  }();
  (void)registered;
  const DWORD exStyle = (Type & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0;
  return CreateWindowExA(exStyle, kDialogClass, Caption, WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, 0,
                         CW_USEDEFAULT, 0, IsWindow(Owner) ? Owner : nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

WINBASEAPI int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  const UINT type = uType & MB_TYPEMASK;
  if (type >= kButtons.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::vector<int>& buttons = kButtons[type];
  const GUI_MODAL modal = {kKind, 0, lpCaption ? lpCaption : "Error", lpText ? lpText : ""};
  char said[kMaxAnswer];
  DWORD afterMs = 0;
  int answer = GuiResponderAsk(&modal, said, sizeof said, &afterMs) ? ButtonOf(said, buttons) : 0;
  const bool answered = answer != 0;
  if (!answered) {
    const size_t defaultButton = (uType & MB_DEFMASK) >> 8;
    answer = GuiResponderIsStrict() ? CancelOf(buttons) : buttons[std::min(defaultButton, buttons.size() - 1)];
  }
  // The box stands, and its owner is disabled, for as long as the answer takes.
  HWND box = MakeBoxWindow(hWnd, modal.Caption, uType);
  const bool ownerWasEnabled = hWnd && IsWindow(hWnd) && IsWindowEnabled(hWnd);
  if (ownerWasEnabled) EnableWindow(hWnd, FALSE);
  ShowWindow(box, SW_SHOW);
  GuiResponderRecord(&modal, NameOf(answer), answered);
  win32::ServeModalFor(afterMs);
  if (ownerWasEnabled) EnableWindow(hWnd, TRUE);
  DestroyWindow(box);
  return answer;
}
