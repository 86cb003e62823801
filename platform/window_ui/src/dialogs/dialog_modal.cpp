// Modal dialogs: the owner disabled while the dialog stands, and the scripted responder playing
// the user through the dialog's controls until the dialog ends.
#include <cstdio>
#include <string>
#include <vector>

#include "dialog_record.h"
#include "dialog_script.h"

namespace ui {
namespace {

constexpr char kEnter[] = "press IDOK", kEscape[] = "press IDCANCEL";
constexpr DWORD kMaxAnswer = 1024;

// Serves the thread's messages for Ms on the one clock, or until the dialog ends; false when
// WM_QUIT came (posted again).
bool ServeFor(HWND Dialog, DWORD Ms) {
  if (Ms == 0) return true;
  const UINT_PTR due = SetTimer(nullptr, 0, Ms, nullptr);
  MSG msg;
  bool quit = false;
  for (DialogRecord* d = DialogOf(Dialog); d && !d->Ended; d = DialogOf(Dialog)) {
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      quit = true;
      break;
    }
    if (msg.message == WM_TIMER && !msg.hwnd && msg.wParam == due) break;
    if (!IsDialogMessageA(Dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  KillTimer(nullptr, due);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  return !quit;
}

bool Ended(HWND Dialog) {
  const DialogRecord* d = DialogOf(Dialog);
  return !d || d->Ended;
}

// One answer asked for and acted out; false when WM_QUIT came.
bool AnswerOnce(HWND Dialog, const char* Kind, const std::string& Text, bool* Understood) {
  const DialogRecord* d = DialogOf(Dialog);
  char caption[256] = "";
  GetWindowTextA(Dialog, caption, sizeof caption);
  const GUI_MODAL modal = {Kind, d->TemplateId, caption, Text.c_str()};
  char said[kMaxAnswer] = "";
  DWORD afterMs = 0;
  const bool asked = GuiResponderAsk(&modal, said, sizeof said, &afterMs);
  std::vector<DialogAction> actions;
  *Understood = asked && ParseDialogScript(said, &actions);
  if (asked && !*Understood)
    std::fprintf(stderr, "gui: \"%.80s\" is no answer for %s %d; taken as none\n", said, Kind, d->TemplateId);
  const char* fallback = GuiResponderIsStrict() ? kEscape : kEnter;
  if (!*Understood) ParseDialogScript(fallback, &actions);
  GuiResponderRecord(&modal, *Understood ? said : fallback, *Understood);
  if (!ServeFor(Dialog, *Understood ? afterMs : 0)) return false;
  for (const DialogAction& a : actions) {
    if (Ended(Dialog)) break;
    PerformDialogAction(Dialog, a);
    if (!DrainDialogMessages(Dialog)) return false;
  }
  return true;
}

}  // namespace

INT_PTR RunModalDialog(HWND dialog, const char* Kind, const std::string& Text, HWND FocusBefore) {
  DialogRecord* d = DialogOf(dialog);
  d->Modal = true;
  HWND owner = GetWindow(dialog, GW_OWNER);
  const bool disablesOwner = owner && IsWindowEnabled(owner);
  if (disablesOwner) {
    d->DisabledOwner = owner;
    EnableWindow(owner, FALSE);
  }
  bool quit = false;
  if (!Ended(dialog)) {
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);
  }
  while (!Ended(dialog)) {
    bool understood = false;
    if (!AnswerOnce(dialog, Kind, Text, &understood)) {
      quit = true;
      break;
    }
    // Nothing more to answer with: the key acted did not end it, so nothing else would.
    if (!understood && !Ended(dialog)) EndDialog(dialog, GuiResponderIsStrict() ? IDCANCEL : IDOK);
  }
  d = DialogOf(dialog);
  const INT_PTR result = quit || !d ? -1 : d->Result;
  if (disablesOwner) EnableWindow(owner, TRUE);  // also when its procedure destroyed the dialog
  if (IsWindow(dialog)) DestroyWindow(dialog);
  // The keyboard goes back where it was before the dialog took it.
  if (!GetFocus() && FocusBefore && IsWindow(FocusBefore) && IsWindowVisible(FocusBefore)) SetFocus(FocusBefore);
  return result;
}

}  // namespace ui

WINUSERAPI INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                   LPARAM dwInitParam) {
  HWND focus = GetFocus();
  HWND dialog = CreateDialogParamA(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam);
  return dialog ? ui::RunModalDialog(dialog, "dialog", "", focus) : -1;
}
