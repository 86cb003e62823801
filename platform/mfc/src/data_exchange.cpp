/*
 * Moves values between a dialog's controls and its variables, in the direction m_bSaveAndValidate
 * gives: TRUE reads the controls, FALSE fills them. Control values travel as text, so numbers,
 * check states and radio choices are formatted and parsed here. A refused value shows a message
 * and fails the exchange, and the value exchanges and the length check that follow do nothing once
 * m_bFailed is set.
 */
#include "mfc/data_exchange.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "mfc/dialog.h"

namespace {

constexpr char kEnterInteger[] = "Enter an integer.";
constexpr char kEnterPositiveInteger[] = "Enter a positive integer.";

// Tells the user why the control's value is refused, and stops the exchange.
void Refuse(CDataExchange* pDX, LPCTSTR Why) {
  pDX->m_pDlgWnd->MessageBox(Why, nullptr, MB_OK | MB_ICONEXCLAMATION);
  pDX->Fail();
}

// The control's whole text as a number within [Low, High]; false when it is none.
bool NumberOf(const CString& Text, long long Low, long long High, long long* Out) {
  CString trimmed = Text;
  trimmed.Trim();
  if (trimmed.IsEmpty()) return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno and doesn't clear it on success, so an old ERANGE
  // would refuse a good number.
  errno = 0;
  const long long n = std::strtoll(trimmed, &end, 10);
  // Text left after the digits refuses the whole: " 12 " gives 12 after trimming, "12a" stops at
  // the "a" and fails.
  if (*end || errno == ERANGE || n < Low || n > High) return false;
  *Out = n;
  return true;
}

// Works in long long, which holds the full int and UINT ranges, so the range check comes before
// the narrowing cast. A refused number leaves the variable as it was.
template <typename Number>
void ExchangeNumber(CDataExchange* pDX, int nIDC, Number& value, long long Low, long long High, LPCTSTR Why) {
  if (pDX->m_bFailed) return;
  if (!pDX->m_bSaveAndValidate) {
    CString text;
    text.Format("%lld", static_cast<long long>(value));
    pDX->m_pDlgWnd->SetControlValue(nIDC, text);
    return;
  }
  long long n = 0;
  if (!NumberOf(pDX->m_pDlgWnd->GetControlValue(nIDC), Low, High, &n)) return Refuse(pDX, Why);
  value = static_cast<Number>(n);
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  if (pDX->m_bFailed) return;
  if (pDX->m_bSaveAndValidate)
    value = pDX->m_pDlgWnd->GetControlValue(nIDC);
  else
    pDX->m_pDlgWnd->SetControlValue(nIDC, value);
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
  ExchangeNumber(pDX, nIDC, value, INT_MIN, INT_MAX, kEnterInteger);
}

void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) {
  ExchangeNumber(pDX, nIDC, value, 0, UINT_MAX, kEnterPositiveInteger);
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  // A check box has three states; anything else a script or a caller puts there is none of them.
  constexpr int kIndeterminate = 2;
  if (pDX->m_bFailed) return;
  if (!pDX->m_bSaveAndValidate) {
    const bool known = value >= 0 && value <= kIndeterminate;
    // The state becomes a single digit: 2 gives "2", while 3 or -1 is shown as "0".
    pDX->m_pDlgWnd->SetControlValue(nIDC, known ? CString(static_cast<TCHAR>('0' + value)) : CString("0"));
    return;
  }
  long long n = 0;
  // Unlike the number fields, an unusable state isn't refused: it counts as unchecked, with no
  // message.
  value = NumberOf(pDX->m_pDlgWnd->GetControlValue(nIDC), 0, kIndeterminate, &n) ? static_cast<int>(n) : 0;
}

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
  if (pDX->m_bFailed) return;
  if (!pDX->m_bSaveAndValidate) {
    CString text;
    // -1 stands for no button chosen; other negative values are written as -1 too, and unusable
    // text reads back as -1.
    text.Format("%d", value < 0 ? -1 : value);
    pDX->m_pDlgWnd->SetControlValue(nIDC, text);
    return;
  }
  long long n = 0;
  value = NumberOf(pDX->m_pDlgWnd->GetControlValue(nIDC), -1, INT_MAX, &n) ? static_cast<int>(n) : -1;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // Runs in either direction but attaches only once: later exchanges find the control's handle set
  // and leave it alone.
  if (rControl.m_hWnd || !pDX->m_pDlgWnd->m_hWnd) return;
  rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
}

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  // Checks the variable, not the control, so it must come after the DDX_Text that fills it.
  // Exactly nChars characters still pass.
  if (pDX->m_bFailed || !pDX->m_bSaveAndValidate || value.GetLength() <= nChars) return;
  CString why;
  why.Format("Enter no more than %d characters.", nChars);
  Refuse(pDX, why);
}
