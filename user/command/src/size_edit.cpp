/*
 * Replaces an edit control's window procedure with a filter that drops unwanted typing and pasting
 * and hands the remaining messages to the saved original procedure.
 */
#include "size_edit.h"

#include <window_ui.h>

namespace {

// Every edit has the class's procedure, so one saved copy serves them all.
WNDPROC gEditProcedure = nullptr;

LRESULT DigitsOnly(HWND Edit, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_CHAR: {
      if (WParam == '\b') break;
      if (WParam < '0' || WParam > '9') return 0;
      DWORD start = 0, end = 0;
      CallWindowProcA(gEditProcedure, Edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                      reinterpret_cast<LPARAM>(&end));
      // Selected characters are about to be replaced and do not count: with "250" and one digit
      // selected, kept is 2 and a new digit passes.
      const auto kept = GetWindowTextLengthA(Edit) - static_cast<int>(end - start);
      if (kept >= kSizeDigits) return 0;
      break;
    }
    case WM_PASTE:
      return 0;
    case WM_CUT:
      Message = WM_COPY;
      break;
    default:
      break;
  }
  return CallWindowProcA(gEditProcedure, Edit, Message, WParam, LParam);
}

}  // namespace

void KeepToSizeDigits(HWND Edit) {
  if (!Edit) return;
  const auto before = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(Edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DigitsOnly)));
  // A second call on the same edit gets DigitsOnly back; saving that would make it call itself
  // without end.
  if (before != &DigitsOnly) gEditProcedure = before;
}
