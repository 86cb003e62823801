// The dialog class's default handling: background, Cancel on close, the default button, focus.
#include "dialog_record.h"

#include <memory>

#include "window_ui/control_api.h"

namespace ui {
namespace {

std::mutex gLock;
std::map<HWND, std::shared_ptr<DialogRecord>>& Dialogs() {
  static auto* dialogs = new std::map<HWND, std::shared_ptr<DialogRecord>>;
  return *dialogs;
}

bool IsPushButton(HWND Control) {
  const LRESULT code = SendMessageA(Control, WM_GETDLGCODE, 0, 0);
  return code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON);
}

// Shows one push button as the default: the focused one, else the dialog's default.
void ShowDefault(HWND Dialog, HWND Focused, int DefaultId) {
  HWND shown = Focused && IsPushButton(Focused) ? Focused : GetDlgItem(Dialog, DefaultId);
  for (HWND c = GetWindow(Dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const LRESULT code = SendMessageA(c, WM_GETDLGCODE, 0, 0);
    if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) continue;
    const bool isDefault = c == shown;
    if (isDefault != ((code & DLGC_DEFPUSHBUTTON) != 0))
      SendMessageA(c, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
}

}  // namespace

DialogRecord* DialogOf(HWND Dialog) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = Dialogs().find(Dialog);
  return it == Dialogs().end() ? nullptr : it->second.get();
}

DialogRecord* MakeDialogRecord(HWND Dialog) {
  auto record = std::make_shared<DialogRecord>();
  std::lock_guard<std::mutex> g(gLock);
  Dialogs()[Dialog] = record;
  return record.get();
}

void DropDialogRecord(HWND Dialog) {
  std::shared_ptr<DialogRecord> gone;
  {
    std::lock_guard<std::mutex> g(gLock);
    auto it = Dialogs().find(Dialog);
    if (it == Dialogs().end()) return;
    gone = it->second;
    Dialogs().erase(it);
  }
  if (gone->Font) DeleteObject(gone->Font);
}

void FocusControl(HWND Dialog, HWND Control) {
  if (!Control) return;
  if (SendMessageA(Control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(Control, EM_SETSEL, 0, -1);
  SetFocus(Control);
  if (DialogRecord* d = DialogOf(Dialog)) {
    d->LastFocus = Control;
    ShowDefault(Dialog, Control, d->DefaultId);
  }
}

void BaseUnitsOf(HFONT Font, int* BaseX, int* BaseY) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, Font);
  TEXTMETRICA tm = {};
  GetTextMetricsA(dc, &tm);
  SIZE size = {0, 0};
  GetTextExtentPoint32A(dc, kAlphabet, sizeof kAlphabet - 1, &size);
  DeleteDC(dc);
  // The average width of the letters, rounded, as the classic dialog units take it.
  *BaseX = static_cast<int>((size.cx / 26 + 1) / 2);
  *BaseY = static_cast<int>(tm.tmHeight);
  if (*BaseX <= 0) *BaseX = 6;
  if (*BaseY <= 0) *BaseY = 13;
}

}  // namespace ui

WINUSERAPI LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  ui::DialogRecord* d = ui::DialogOf(hDlg);
  if (Msg == WM_SHOWWINDOW && wParam) ui::OfferModelessDialog(hDlg);
  if (d && d->Procedure) {
    SetWindowLongPtrA(hDlg, DWLP_MSGRESULT, 0);
    const INT_PTR handled = d->Procedure(hDlg, Msg, wParam, lParam);
    // These answer with what the procedure returned, not whether it handled them.
    if (Msg == WM_INITDIALOG || (Msg >= WM_CTLCOLOREDIT && Msg <= WM_CTLCOLORSTATIC)) {
      if (handled || Msg == WM_INITDIALOG) return handled;
    } else if (handled) {
      return IsWindow(hDlg) ? GetWindowLongPtrA(hDlg, DWLP_MSGRESULT) : 0;
    }
    d = ui::DialogOf(hDlg);  // the procedure may have destroyed the dialog
  }
  switch (Msg) {
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hDlg, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, ui::ControlColour(hDlg, reinterpret_cast<HDC>(wParam), WM_CTLCOLORDLG));
      return 1;
    }
    case WM_CLOSE:
      // Closing is cancelling, through the dialog's own handling of IDCANCEL.
      PostMessageA(hDlg, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
      return 0;
    case DM_GETDEFID: return d ? (LRESULT(DC_HASDEFID) << 16) | (d->DefaultId & 0xFFFF) : 0;
    case DM_SETDEFID:
      if (d) {
        d->DefaultId = static_cast<int>(wParam);
        ui::ShowDefault(hDlg, GetFocus(), d->DefaultId);
      }
      return TRUE;
    case WM_NEXTDLGCTL: {
      HWND to = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
      ui::FocusControl(hDlg, to);
      return 0;
    }
    case WM_SETFOCUS:
      if (d && d->LastFocus && IsWindow(d->LastFocus)) SetFocus(d->LastFocus);
      return 0;
    case WM_INITDIALOG: return TRUE;
    case WM_NCDESTROY: {
      const LRESULT r = DefWindowProcA(hDlg, Msg, wParam, lParam);
      ui::DropDialogRecord(hDlg);
      return r;
    }
    default: return DefWindowProcA(hDlg, Msg, wParam, lParam);
  }
}

WINUSERAPI BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  ui::DialogRecord* d = ui::DialogOf(hDlg);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  d->Result = nResult;
  d->Ended = true;
  // The owner takes input again before the dialog goes, so it gets the activation back; one
  // that was disabled before the dialog came stays so.
  if (d->DisabledOwner) EnableWindow(d->DisabledOwner, TRUE);
  d->DisabledOwner = nullptr;
  ShowWindow(hDlg, SW_HIDE);
  // Wakes a modal loop that waits for a posted message: an end that came in a message sent from
  // another thread would otherwise be seen only at the loop's next message.
  PostMessageA(hDlg, WM_NULL, 0, 0);
  return TRUE;
}

namespace ui {

LRESULT DialogWindowProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  return DefDlgProcA(W, Message, WParam, LParam);
}

}  // namespace ui
