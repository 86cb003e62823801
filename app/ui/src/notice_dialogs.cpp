// The erase question, the dual-layer warning, defective areas found, drive-letter access not on
// and the eject a changed setting needs.
#include "ui/notice_dialogs.h"

#include <window_ui.h>
#include <disc/app_strings.h>
#include <disc/jobs/job_messages.h>

#include "ui/prompt_window.h"

namespace {

constexpr int kText = 1022, kDontWarn = 1004, kDontAsk = 1133;
constexpr int kContinue = 1082, kTryAgain = 1083, kStop = 1084;
constexpr UINT kErrorsText = 57351, kErrorsCaption = 57352;

bool Ticked(HWND Dialog, int Id) { return IsDlgButtonChecked(Dialog, Id) == BST_CHECKED; }

}  // namespace

BOOL CEraseMessageDlg::OnInitDialog() {
  CSessionBoundDlg::OnInitDialog();
  if (GetWindow(m_hWnd, GW_OWNER)) {
    ui::CenterOnParentMonitor(m_hWnd);
    ui::ShowOnTopMost(m_hWnd);
  }
  // The keyboard starts on Cancel: Enter pressed in passing erases nothing.
  ::SetFocus(::GetDlgItem(m_hWnd, IDCANCEL));
  // FALSE tells the dialog manager that the focus is already set. TRUE would move it to the first
  // control and undo the line above.
  return FALSE;
}

void CEraseMessageDlg::OnOK() { EndDialog(1); }
void CEraseMessageDlg::OnCancel() { EndDialog(2); }

// One result carries both the answer and the check box: IDYES or IDNO when the box is clear, 14 or
// 15 when it is ticked. Callers have to handle all four.
void CDLWarnDlg::OnOK() { EndDialog(Ticked(m_hWnd, kDontWarn) ? 14 : IDYES); }
void CDLWarnDlg::OnCancel() { EndDialog(Ticked(m_hWnd, kDontWarn) ? 15 : IDNO); }

BEGIN_MESSAGE_MAP(CDiscErrorsDlg, ui::CSessionBoundDlg)
  ON_COMMAND(kContinue, OnContinue)
  ON_COMMAND(kTryAgain, OnTryAgain)
  ON_COMMAND(kStop, OnStop)
END_MESSAGE_MAP()

void CDiscErrorsDlg::SetInfo(int Drive, int Count) {
  // OnInitDialog reads both values once, so they have to be set before the dialog is shown.
  m_drive = Drive;
  m_count = Count;
}

void CDiscErrorsDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kText, m_text);
}

BOOL CDiscErrorsDlg::OnInitDialog() {
  CSessionBoundDlg::OnInitDialog();
  ui::CenterOnParentMonitor(m_hWnd);
  SetWindowText(disc::FillText(kErrorsCaption, {m_count}).c_str());
  // The drive counts from 0, so 0 gives "A" and 3 gives "D".
  m_text = disc::AppStringWith(kErrorsText, std::string(1, static_cast<char>('A' + m_drive))).c_str();
  // The text reaches its control only through this exchange, so m_text has to be filled first.
  UpdateData(FALSE);
  ui::ShowOnTopMost(m_hWnd);
  return TRUE;
}

void CDiscErrorsDlg::OnContinue() { EndDialog(kVerifyGoOn); }
void CDiscErrorsDlg::OnTryAgain() { EndDialog(kVerifyTryAgain); }
void CDiscErrorsDlg::OnStop() { EndDialog(kVerifyStop); }

void CNotEnabledDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Check(pDX, kDontAsk, m_dontAsk);
}

void CNotEnabledDlg::OnOK() {
  UpdateData(TRUE);
  // OK gives 2 or 3 and Cancel gives 0 or 1; the odd number of each pair means the box was ticked.
  EndDialog(m_dontAsk ? 3 : 2);
}

void CNotEnabledDlg::OnCancel() {
  UpdateData(TRUE);
  EndDialog(m_dontAsk ? 1 : 0);
}

void CNeedEjectDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Check(pDX, kDontAsk, m_dontShow);
}

BOOL CNeedEjectDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ui::CenterOnParentMonitor(m_hWnd);
  ui::ShowOnTopMost(m_hWnd);
  return TRUE;
}

void CNeedEjectDlg::OnOK() {
  UpdateData(TRUE);
  // RunNeedEjectNotice takes 1 as true, and the administration page then stores that the notice is
  // not to be shown again.
  EndDialog(m_dontShow ? 1 : 0);
}
