// The calls on a dialog's controls by id.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog_record.h"
#include "window_ui/control_api.h"

// Turns a dialog and control id into a window through GetDlgItem, then acts on that control with
// messages or window text. The integer calls go through the text calls, and the check-state calls
// through button messages. An id with no control gives 0, FALSE or empty text.
WINUSERAPI LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  return control ? SendMessageA(control, Msg, wParam, lParam) : 0;
}

WINUSERAPI BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  return control && SetWindowTextA(control, lpString);
}

WINUSERAPI UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  if (!control) {
    if (lpString && cchMax > 0) *lpString = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(control, lpString, cchMax));
}

WINUSERAPI BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  char text[16];
  // The same bits print either way: 0xFFFFFFFF becomes "-1" when signed, "4294967295" when not.
  std::snprintf(text, sizeof text, bSigned ? "%d" : "%u", uValue);
  return SetDlgItemTextA(hDlg, nIDDlgItem, text);
}

WINUSERAPI UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  char text[32] = "";
  GetDlgItemTextA(hDlg, nIDDlgItem, text, sizeof text);
  char* end = nullptr;
  // The 64-bit value holds both 32-bit ranges, and strtoll clamps longer numbers to limits that
  // the range test rejects.
  const long long value = std::strtoll(text, &end, 10);
  // A number of the type asked for, and nothing after it but spaces.
  while (end && *end == ' ') ++end;
  const bool fits = bSigned ? value >= INT32_MIN && value <= INT32_MAX : value >= 0 && value <= UINT32_MAX;
  // Empty text, which a missing control also gives, leaves end at text and fails here; "12a" stops
  // at the letter.
  const bool ok = end != text && end && !*end && fits;
  if (lpTranslated) *lpTranslated = ok;
  // A failure also returns 0, so only lpTranslated tells it from a real zero.
  return ok ? static_cast<UINT>(value) : 0;
}

WINUSERAPI BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND control = GetDlgItem(hDlg, nIDButton);
  if (!control) return FALSE;
  SendMessageA(control, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

WINUSERAPI UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  return static_cast<UINT>(SendDlgItemMessageA(hDlg, nIDButton, BM_GETCHECK, 0, 0));
}

WINUSERAPI BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  // Both ends are included, and ids without a control are passed over.
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    SendDlgItemMessageA(hDlg, id, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}
