// Modeless dialogs and the scripted responder: a top-level dialog shown outside a modal loop is
// offered to the responder once, from the program's own message loop (a timer of the dialog);
// an answer acts through the controls after its delay on the one clock, as a modal dialog's
// does. A modeless dialog no answer names stays as the program left it: it is no modal point
// and goes to no transcript.
#include <cstdio>

#include "dialog_record.h"

namespace ui {
namespace {

constexpr char kKind[] = "dialog";
constexpr UINT_PTR kAnswerTimer = 0x5A4E;  // above the small ids programs give their timers
constexpr DWORD kMaxAnswer = 1024;

// Asks the responder; true with the actions when an answer it understood came.
bool Ask(HWND Dialog, DialogRecord& D, DWORD* AfterMs) {
  char caption[256] = "";
  GetWindowTextA(Dialog, caption, sizeof caption);
  const GUI_MODAL modal = {kKind, D.TemplateId, caption, ""};
  char said[kMaxAnswer] = "";
  if (!GuiResponderAsk(&modal, said, sizeof said, AfterMs)) return false;
  const bool understood = ParseDialogScript(said, &D.Answer);
  if (!understood) std::fprintf(stderr, "gui: \"%.80s\" is no answer for dialog %d; left alone\n", said, D.TemplateId);
  GuiResponderRecord(&modal, said, understood);
  return understood;
}

void AnswerTimer(HWND Dialog, UINT, UINT_PTR Id, DWORD) {
  KillTimer(Dialog, Id);
  DialogRecord* d = DialogOf(Dialog);
  if (!d || d->Modal || d->Ended) return;  // a modal loop answers its own
  if (!d->AnswerDue) {
    DWORD afterMs = 0;
    if (!Ask(Dialog, *d, &afterMs)) return;
    d->AnswerDue = true;
    if (afterMs > 0) {
      SetTimer(Dialog, kAnswerTimer, afterMs, AnswerTimer);
      return;
    }
  }
  const std::vector<DialogAction> actions = std::move(d->Answer);
  d->AnswerDue = false;
  for (const DialogAction& a : actions) {
    d = DialogOf(Dialog);
    if (!d || d->Ended) break;
    PerformDialogAction(Dialog, a);
    if (!DrainDialogMessages(Dialog)) break;
  }
}

}  // namespace

void OfferModelessDialog(HWND Dialog) {
  DialogRecord* d = DialogOf(Dialog);
  if (!d || d->Modal || d->Offered || (GetWindowLongA(Dialog, GWL_STYLE) & WS_CHILD)) return;
  d->Offered = true;
  SetTimer(Dialog, kAnswerTimer, 0, AnswerTimer);
}

}  // namespace ui
