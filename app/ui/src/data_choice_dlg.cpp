// The data-choice question of the hand-off: its texts from the request's string ids, the
// entries in the list and the answer built from the list and the check box.
#include "ui/data_choice_dlg.h"

#include <disc/app_strings.h>

#include <cstring>
#include <iterator>
#include <string>

#include "ui/dialog_support.h"

namespace {

// The choice that names the application of a record: its text takes the application's name and
// a sub-text by the kind of hand-off.
constexpr uint32_t kRecordChoice = 57449;
constexpr UINT kFirstSubText = 57451, kMusicSubText = 57452, kSecondChoiceSubText = 57453;
constexpr uint32_t kMp3Kind = 2;
// Help topics by kind: DVD-Video and video, audio, MP3, slide show, image, (5); others.
constexpr DWORD kHelpTopics[] = {260, 230, 240, 250, 280, 270};
constexpr DWORD kOtherHelpTopic = 290;

CString ChoiceText(uint32_t Id, const std::string& AppName, UINT SubText) {
  if (Id == 0) return CString();
  if (Id != kRecordChoice) return CString(disc::AppString(Id).c_str());
  return CString(disc::AppStringWithTexts(kRecordChoice, {AppName, disc::AppString(SubText)}).c_str());
}

}  // namespace

BEGIN_MESSAGE_MAP(CDataChoiceDlg, ui::CSessionBoundDlg)
  ON_COMMAND(kChoiceAccept, OnAccept)
  ON_COMMAND(kChoiceCancel, OnCancelChoice)
  ON_COMMAND(kChoiceHelp, OnHelp)
  ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
END_MESSAGE_MAP()

void CDataChoiceDlg::SetChoices(const disc::DataChoiceRequest* Request) {
  m_kind = Request->kind;
  m_defaultChoice = Request->defaultChoice > 3 ? 0 : Request->defaultChoice;
  // The name may fill its field without a terminator.
  const std::string name(Request->appName, strnlen(Request->appName, sizeof Request->appName));
  m_message = disc::AppString(Request->messageId).c_str();
  const UINT subText = m_kind == kMp3Kind ? kMusicSubText : kFirstSubText + m_kind;
  m_choice1 = ChoiceText(Request->choice1Id, name, subText);
  m_choice2 = ChoiceText(Request->choice2Id, name, kSecondChoiceSubText);
  m_choice3 = Request->choice3Id ? CString(disc::AppString(Request->choice3Id).c_str()) : CString();
}

void CDataChoiceDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kChoiceMessage, m_message);
}

BOOL CDataChoiceDlg::OnInitDialog() {
  CSessionBoundDlg::OnInitDialog();
  ui::PlaceDialogForOwner(m_hWnd);
  HWND list = ::GetDlgItem(m_hWnd, kChoiceList);
  int data = 0;
  for (const CString* text : {&m_choice1, &m_choice2, &m_choice3}) {
    if (text->IsEmpty()) break;
    const LRESULT entry = ::SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text->GetString()));
    ::SendMessageA(list, CB_SETITEMDATA, entry, data++);
  }
  ::SendMessageA(list, CB_SETCURSEL, m_defaultChoice, 0);
  return TRUE;
}

void CDataChoiceDlg::OnAccept() {
  HWND list = ::GetDlgItem(m_hWnd, kChoiceList);
  const LRESULT entry = ::SendMessageA(list, CB_GETCURSEL, 0, 0);
  int answer = entry == CB_ERR ? 0 : static_cast<int>(::SendMessageA(list, CB_GETITEMDATA, entry, 0));
  if (::IsDlgButtonChecked(m_hWnd, kChoiceDontAsk) == BST_CHECKED) answer |= disc::kChoiceDontAskAgain;
  EndDialog(answer);
}

void CDataChoiceDlg::OnCancelChoice() { EndDialog(disc::kChoiceCancelled); }

void CDataChoiceDlg::OnCancel() { EndDialog(disc::kChoiceClosed); }

void CDataChoiceDlg::OnHelp() {
  const DWORD topic = m_kind < std::size(kHelpTopics) ? kHelpTopics[m_kind] : kOtherHelpTopic;
  if (CWinApp* app = AfxGetApp()) app->WinHelp(topic, 0);
}

LRESULT CDataChoiceDlg::OnSessionChange(WPARAM Event, LPARAM Session) {
  if (HWND parent = ::GetParent(m_hWnd)) ::PostMessageA(parent, WM_WTSSESSION_CHANGE, Event, Session);
  return CSessionBoundDlg::OnSessionChange(Event, Session);
}
