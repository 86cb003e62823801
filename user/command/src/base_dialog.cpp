/*
 * Runs the modeless dialogs as C++ objects and the modal message boxes as plain procedures. Create
 * passes the object to the window, DialogProcedure stores it in the window's user data and hands
 * later messages to the derived Procedure, and Close undoes this and deletes the object. The
 * message boxes keep no object: their arguments stay on the caller's stack until the box is
 * answered.
 */
#include "base_dialog.h"

#include <common/processor_settings.h>
#include <common/profile.h>
#include <common/window_helpers.h>

#include <cstring>

#include "command_processor.h"

namespace {

std::string PconfigOr(const char* Key) {
  char value[kKcfValueSize];
  return ReadPconfigString(Key, value, nullptr) ? value : kNoPconfig;
}

}  // namespace

std::string ProductFullName() { return PconfigOr("FullName"); }
std::string ProductName() { return PconfigOr("Name"); }

BaseDLG::BaseDLG(int Template) : fullName_(ProductFullName()), name_(ProductName()), template_(Template) {}

BaseDLG::~BaseDLG() { std::memset(tag_, 0, sizeof tag_); }

BOOL BaseDLG::Create() {
  if (created_) return window_ != nullptr;
  // Set before the attempt, so a failed creation is not tried again and later calls return FALSE.
  created_ = true;
  // WM_INITDIALOG arrives before this call returns, so DialogProcedure sets window_ itself and the
  // derived dialog can already use it there.
  window_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(template_), nullptr, DialogProcedure,
                               reinterpret_cast<LPARAM>(this));
  if (!window_) return FALSE;
  registered_ = KernelShellAddDialog(window_);
  return TRUE;
}

// The object must come from new, and nobody may touch it after this call. Busy and Destroying run
// first because they may still need the window.
void BaseDLG::Close() {
  Busy(FALSE);
  Destroying();
  if (window_) {
    HWND w = window_;
    // Both links are cut before DestroyWindow, so the messages it sends, such as WM_DESTROY, no
    // longer reach the derived Procedure.
    window_ = nullptr;
    SetWindowLongPtrA(w, DWLP_USER, 0);
    DestroyWindow(w);
    // Taken out of the table only now: the reference it holds keeps the processor up until the
    // window is gone.
    if (registered_) KernelShellRemoveDialog(w);
  }
  delete this;
}

void BaseDLG::Busy(BOOL Busy) {
  // A repeated Busy(TRUE) must stop here, or the wait cursor itself would be saved as the cursor
  // to restore.
  if (!window_ || busy_ == (Busy != FALSE)) return;
  busy_ = Busy != FALSE;
  EnableWindow(window_, !Busy);
  if (busy_)
    savedCursor_ = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  else
    SetCursor(savedCursor_);
}

void BaseDLG::BringToFront() {
  if (!window_) return;
  SetForegroundWindow(window_);
  BringWindowToTop(window_);
}

void BaseDLG::TitleFor(char Letter) {
  // A missing product name is left out, so the placeholder text does not show in the caption.
  const std::string product = fullName_ == kNoPconfig ? "" : fullName_;
  TitleWithDrive(window_, Letter, product.c_str());
}

INT_PTR BaseDLG::DialogProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<BaseDLG*>(LParam);
    SetWindowLongPtrA(Window, DWLP_USER, LParam);
    self->window_ = Window;
  }
  // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find no object here and get the
  // default handling.
  auto* self = reinterpret_cast<BaseDLG*>(GetWindowLongPtrA(Window, DWLP_USER));
  // Only a live object of ours, for its own window.
  if (!self || std::memcmp(self->tag_, "BDLG", 4) != 0 || self->window_ != Window) return FALSE;
  if (Message == WM_SETCURSOR && self->busy_) {
    // The wait cursor stays over the dialog while it is busy.
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    // A dialog procedure gives the message's real result through DWLP_MSGRESULT; the returned TRUE
    // only says that it was handled.
    SetWindowLongPtrA(Window, DWLP_MSGRESULT, TRUE);
    return TRUE;
  }
  return self->Procedure(Message, WParam, LParam);
}

namespace {

struct MessageArgs {
  UINT StringId;
  char Letter;
  HWND Owner;
};

INT_PTR MessageProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG: {
      const auto* args = reinterpret_cast<const MessageArgs*>(LParam);
      const std::string full = ProductFullName();
      SetWindowTextA(Window, full.c_str());
      char text[1024];
      SetDlgItemTextA(Window, 2063, CmdText(args->StringId, text, sizeof text));
      if (args->Letter) TitleWithDrive(Window, args->Letter, "");
      if (args->Owner) Window::CentreOver(Window, args->Owner);
      // Button 7 is IDNO: with the focus there, Enter does not confirm by accident. Returning
      // FALSE below keeps the system from moving the focus to the first control.
      if (HWND no = GetDlgItem(Window, 7)) SetFocus(no);
      SetForegroundWindow(Window);
      return FALSE;
    }
    case WM_COMMAND:
      EndDialog(Window, LOWORD(WParam));
      return TRUE;
    case WM_CLOSE:
      // Closing the box answers 2, IDCANCEL, which YesNoDialog does not take for a yes.
      EndDialog(Window, 2);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR MessageDialog(HWND Owner, int Template, UINT StringId, char Letter) {
  MessageArgs args = {StringId, Letter, Owner};
  const INT_PTR answer = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(Template), Owner, MessageProcedure,
                                         reinterpret_cast<LPARAM>(&args));
  if (Owner) SetForegroundWindow(Owner);
  return answer;
}

// Only 6, IDYES, counts as yes; a box that could not be shown returns 0 or -1 and so counts as no.
BOOL YesNoDialog(HWND Owner, UINT StringId, char Letter) { return MessageDialog(Owner, 3016, StringId, Letter) == 6; }
