// The battery warning; its box turns the warning off for good.
#include "ui/power_warning_dialog.h"

#include <window_ui.h>
#include <disc/app_strings.h>
#include <image_resources/image_resources.h>

#include "ui/main_dlg.h"
#include "ui/prompt_window.h"

namespace {

constexpr int kDontShow = 1081, kGoOn = 1085, kIcon = 1086, kText = 1022;

// Only the warnings whose answer the user may want to give once and for all carry the box.
bool OffersDontShow(uint32_t MessageId) {
  return MessageId == 57353 || MessageId == 57357 || MessageId == 57359 || MessageId == 57360;
}

}  // namespace

BEGIN_MESSAGE_MAP(CPowerWarningDlg, ui::CSessionBoundDlg)
  ON_COMMAND(kGoOn, OnGoOn)
END_MESSAGE_MAP()

void CPowerWarningDlg::SetInfo(const PowerWarningInfo* Info) {
  // Without info the members keep their earlier values. They must be set before the window exists,
  // because OnInitDialog reads them to pick the buttons, icon and text.
  if (!Info) return;
  m_question = static_cast<uint32_t>(Info->Question);
  // Both are shared system icons, so nothing has to destroy them.
  m_icon = LoadIconA(nullptr, m_question ? IDI_EXCLAMATION : IDI_HAND);
  m_messageId = static_cast<uint32_t>(Info->MessageId);
  m_firstValue = static_cast<uint32_t>(Info->FirstValue);
  m_secondValue = static_cast<uint32_t>(Info->SecondValue);
}

void CPowerWarningDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Check(pDX, kDontShow, m_dontShow);
  DDX_Text(pDX, kText, m_text);
}

BOOL CPowerWarningDlg::OnInitDialog() {
  CSessionBoundDlg::OnInitDialog();
  ui::CenterOnParentMonitor(m_hWnd);
  ::ShowWindow(::GetDlgItem(m_hWnd, IDOK), m_question ? SW_HIDE : SW_SHOW);
  ::ShowWindow(::GetDlgItem(m_hWnd, kGoOn), m_question ? SW_SHOW : SW_HIDE);
  ::ShowWindow(::GetDlgItem(m_hWnd, IDCANCEL), m_question ? SW_SHOW : SW_HIDE);
  SendDlgItemMessageA(m_hWnd, kIcon, STM_SETICON, reinterpret_cast<WPARAM>(m_icon), 0);
  ::ShowWindow(::GetDlgItem(m_hWnd, kDontShow), OffersDontShow(m_messageId) ? SW_SHOW : SW_HIDE);
  m_text = disc::FillText(m_messageId, {m_firstValue, m_secondValue}).c_str();
  // Moves m_text into its control and sets the box from m_dontShow, so the text has to be filled
  // first.
  UpdateData(FALSE);
  ::SetFocus(::GetDlgItem(m_hWnd, m_question ? kGoOn : IDOK));
  // FALSE keeps the focus just set; TRUE would let the dialog manager move it to its default
  // control.
  return FALSE;
}

void CPowerWarningDlg::EndReadingBox(int Result) {
  // Reads the box into m_dontShow; without this the test below would see the value from before the
  // user's click.
  UpdateData(TRUE);
  if (m_dontShow) {
    // The cast gives null when there is no main window or it is of another class, and the setting
    // is then left alone.
    if (auto* main = dynamic_cast<CMainDlg*>(AfxGetMainWnd())) {
      main->m_ShowPowerWarning = 0;
      main->UpdateReg();
    }
  }
  EndDialog(Result);
}

void CPowerWarningDlg::OnGoOn() { EndReadingBox(1); }
void CPowerWarningDlg::OnCancel() { EndReadingBox(0); }
void CPowerWarningDlg::OnOK() { EndDialog(0); }
