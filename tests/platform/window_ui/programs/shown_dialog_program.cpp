// The window tests' sample dialog in a program of its own, for a presenter to show: it writes
// the dialog as the null presenter has it (a PNG, the path its argument), prints the dialog's and
// the Verify box's screen places, then serves the dialog, printing each command and each turn of
// the wheel it gets, until
// OK or Cancel ends it (or a time limit, so it never outlives its test).
#include <window_ui.h>

#include <cstdio>

#include "../dialog_ids.h"

namespace {

constexpr UINT kLimitMs = 120000;

void Say(const char* Format, long A, long B = 0, long C = 0, long D = 0) {
  std::printf(Format, A, B, C, D);
  std::fflush(stdout);
}

INT_PTR DialogProcedure(HWND Dialog, UINT Message, WPARAM WParam, LPARAM) {
  if (Message == WM_INITDIALOG) return TRUE;
  if (Message == WM_MOUSEWHEEL) Say("wheel %ld\n", GET_WHEEL_DELTA_WPARAM(WParam));
  if (Message != WM_COMMAND) return FALSE;
  Say("command %ld %ld\n", LOWORD(WParam), HIWORD(WParam));
  if (LOWORD(WParam) == IDOK || LOWORD(WParam) == IDCANCEL) {
    DestroyWindow(Dialog);
    PostQuitMessage(0);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shown_dialog_program PNG\n");
    return 2;
  }
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), nullptr, DialogProcedure, 0);
  if (!dialog) return 1;
  ShowWindow(dialog, SW_SHOW);
  SetForegroundWindow(dialog);
  if (!WindowUiWritePng(dialog, argv[1])) return 1;
  RECT place, verify;
  GetWindowRect(dialog, &place);
  GetWindowRect(GetDlgItem(dialog, IDC_VERIFY), &verify);
  Say("dialog %ld %ld %ld %ld\n", place.left, place.top, place.right, place.bottom);
  Say("verify %ld %ld\n", (verify.left + verify.right) / 2, (verify.top + verify.bottom) / 2);
  SetTimer(nullptr, 0, kLimitMs, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_TIMER && !msg.hwnd) return 3;
    if (IsWindow(dialog) && IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  Say("ended %ld\n", 0);
  return 0;
}
