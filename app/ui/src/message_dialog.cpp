// The general message, which ends as declined when the user leaves or the machine sleeps.
#include "ui/message_dialog.h"

#include <window_ui.h>
#include <disc/app_strings.h>

#include "ui/operation_prompts.h"
#include "ui/prompt_window.h"

namespace {

// Shows a message with one or two buttons and answers 1 or 2. SetMessage must run before DoModal:
// it stores the text number and button mode and enters the drive in the shared MessageDialogDrive,
// which OnDestroy sets back to -1. A session the user leaves and certain power events take the
// same way out as a press of Cancel, so the caller sees a refusal.
constexpr int kText = 1022, kOnlyButton = 1087;
constexpr UINT kYesNoMode = 4;
constexpr UINT kYes = 57366, kNo = 57367, kOk = 57368, kCancel = 57369;
constexpr INT_PTR kAccepted = 1, kDeclined = 2;

// The power events that end the message: the queries before a suspend or standby, the suspend
// and standby themselves, and every resume.
bool EndsMessage(UINT Event) { return Event <= 1 || (Event >= 4 && Event <= 8) || Event == 18; }

}  // namespace

// The only button shares OnOK, so a message with one button answers 1 when pressed.
BEGIN_MESSAGE_MAP(CMessageDlg, CDialog)
  ON_COMMAND(kOnlyButton, OnOK)
  ON_WM_WTSSESSION_CHANGE()
  ON_WM_POWERBROADCAST()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

void CMessageDlg::SetMessage(UINT MessageId, int Drive, UINT Mode) {
  m_messageId = MessageId;
  m_mode = Mode;
  MessageDialogDrive = Drive;
}

void CMessageDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kText, m_text);
}

BOOL CMessageDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (GetWindow(m_hWnd, GW_OWNER)) {
    ui::CenterOnParentMonitor(m_hWnd);
    ui::ShowOnTopMost(m_hWnd);
  }
  ui::StartSessionNotices(m_hWnd);
  // Mode 0 shows the one button, 4 shows Yes and No, any other OK and Cancel.
  const bool twoButtons = m_mode != 0;
  ::ShowWindow(::GetDlgItem(m_hWnd, IDOK), twoButtons ? SW_SHOW : SW_HIDE);
  ::ShowWindow(::GetDlgItem(m_hWnd, IDCANCEL), twoButtons ? SW_SHOW : SW_HIDE);
  ::ShowWindow(::GetDlgItem(m_hWnd, kOnlyButton), twoButtons ? SW_HIDE : SW_SHOW);
  if (twoButtons) {
    const bool yesNo = m_mode == kYesNoMode;
    ::SetDlgItemTextA(m_hWnd, IDOK, disc::AppString(yesNo ? kYes : kOk).c_str());
    ::SetDlgItemTextA(m_hWnd, IDCANCEL, disc::AppString(yesNo ? kNo : kCancel).c_str());
  }
  // The text must be in m_text before UpdateData(FALSE), which copies it to the control through
  // DoDataExchange.
  m_text = disc::AppString(m_messageId).c_str();
  UpdateData(FALSE);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // The keyboard starts on the button that answers.
  ::SetFocus(::GetDlgItem(m_hWnd, twoButtons ? IDOK : kOnlyButton));
  return FALSE;
}

void CMessageDlg::OnOK() {
  ui::StopSessionNotices(m_hWnd);
  EndDialog(kAccepted);
}

void CMessageDlg::OnCancel() {
  ui::StopSessionNotices(m_hWnd);
  EndDialog(kDeclined);
}

void CMessageDlg::OnSessionChange(UINT Event, UINT) {
  if (ui::IsSessionLeft(Event)) OnCancel();
}

UINT CMessageDlg::OnPowerBroadcast(UINT Event, LPARAM) {
  // Event 7, a resume, declines the message; event 10, a power status change, leaves it open.
  if (EndsMessage(Event)) OnCancel();
  return TRUE;
}

void CMessageDlg::OnDestroy() {
  CDialog::OnDestroy();
  ui::StopSessionNotices(m_hWnd);
  MessageDialogDrive = -1;
}
