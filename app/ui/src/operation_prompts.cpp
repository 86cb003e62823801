// The questions of the main window's flows and relays.
#include "ui/operation_prompts.h"

#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/jobs/disc_jobs.h>

#include <cstdio>
#include <cstring>

#include "ui/resource_ids.h"
#include "ui/start_state.h"

std::atomic<int> FormatDialogDrive{-1};
std::atomic<int> MessageDialogDrive{-1};

namespace {

constexpr size_t kVolumeNameLimit = 30;
constexpr char kRefusedInVolumeName[] = "\\\"/:;*?<>|+=.,[]'";
constexpr UINT kVolumeNameRefused = 184;
constexpr UINT kEraseQuestion = 61010;
constexpr UINT kDiscErrorsText = 61011;

// Clears a dialog-open drive only when it still names Drive (another dialog may have set it).
void ClearOpenDrive(std::atomic<int>& Open, int Drive) {
  int expected = Drive;
  Open.compare_exchange_strong(expected, -1);
}

int Box(const std::string& Text, UINT Style) {
  return ui::ShowMessageText(AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr, Text, Style);
}

}  // namespace

namespace ui {
int ShowMessage(HWND Owner, UINT Text, UINT Style, UINT Caption) {
  return ShowMessageText(Owner, disc::AppString(Text), Style, Caption);
}
int ShowMessageText(HWND Owner, const std::string& Text, UINT Style, UINT Caption) {
  return MessageBoxA(Owner, Text.c_str(), disc::AppString(Caption).c_str(), Style | MB_TOPMOST | MB_SETFOREGROUND);
}
}  // namespace ui

bool IsUsableVolumeName(const std::string& Name) {
  return Name.size() <= kVolumeNameLimit && Name.find_first_of(kRefusedInVolumeName) == std::string::npos;
}

std::string LocalTimeText(const FILETIME& Time) {
  FILETIME local = {};
  SYSTEMTIME t = {};
  if (!FileTimeToLocalFileTime(&Time, &local) || !FileTimeToSystemTime(&local, &t)) return std::string();
  char date[80] = "", time[80] = "";
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, time, sizeof time);
  return std::string(date) + " " + time;
}

void CFormatDlg::SetChoice(disc::FormatJobRecord* Job) {
  m_job = Job;
  m_compressionAllowed = Job ? Job->CompressionAllowed : 0;
  if (Job) FormatDialogDrive = Job->Drive;
}

void CFormatDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, 1035, m_label);
}

BOOL CFormatDlg::OnInitDialog() {
  if (m_job && m_job->Chosen) m_label = m_job->Chosen->Label;
  return CDialog::OnInitDialog();
}

void CFormatDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  const std::string label = m_label.GetString();
  if (!IsUsableVolumeName(label)) {
    Box(disc::AppString(kVolumeNameRefused), MB_OK);
    return;
  }
  if (m_job)
    for (disc::FormatItem* item : {m_job->Quick, m_job->Full})
      if (item) std::snprintf(item->Label, sizeof item->Label, "%s", label.c_str());
  if (m_job) ClearOpenDrive(FormatDialogDrive, m_job->Drive);
  EndDialog(1);
}

void CFormatDlg::OnCancel() {
  if (m_job) ClearOpenDrive(FormatDialogDrive, m_job->Drive);
  EndDialog(0);
}

INT_PTR CEraseMessageDlg::DoModal() { return Box(disc::AppString(kEraseQuestion), MB_OKCANCEL | MB_ICONWARNING) == IDOK ? 1 : 2; }

void CMessageDlg::SetMessage(UINT MessageId, int Drive, UINT Mode) {
  m_messageId = MessageId;
  m_mode = Mode;
  MessageDialogDrive = Drive;
}

INT_PTR CMessageDlg::DoModal() {
  const int answer = Box(disc::AppString(m_messageId), m_mode ? MB_OKCANCEL : MB_OK);
  ClearOpenDrive(MessageDialogDrive, MessageDialogDrive.load());
  return answer == IDOK ? 1 : 2;
}

void CVolName::Init(char Letter, std::string* Label) {
  m_rootPath = std::string(1, Letter) + ":\\";
  m_label = Label;
  m_oldLabel = Label ? *Label : std::string();
  m_newLabel = m_oldLabel.c_str();
  ui::Log(5, "CVolName, Init , DrLetter %c, VolName %s", Letter, m_oldLabel.c_str());
}

void CVolName::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, 1014, m_newLabel);
}

void CVolName::OnOK() {
  if (!UpdateData(TRUE)) return;
  std::string label = m_newLabel.GetString();
  if (label.size() > kVolumeNameLimit) label.resize(kVolumeNameLimit);
  if (!IsUsableVolumeName(label)) {
    Box(disc::AppString(kVolumeNameRefused), MB_OK);
    m_newLabel = m_oldLabel.c_str();
    UpdateData(FALSE);
    return;
  }
  if (m_label && label != *m_label) {
    disc::RenameVolumeRequest request;
    request.StartedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    request.Root = m_rootPath.substr(0, 2);
    request.Label = label;
    if (!request.StartedEvent || !disc::StartJobThread(disc::RenameVolumeThread, &request, request.StartedEvent)) {
      Box(disc::AppString(disc::kRenameFailedText), MB_OK);
      ui::Log(1, "CVolName, Rename Thread couldn't start");
    } else {
      *m_label = label;
      ui::Log(5, "CVolName, OnOK , VolName changed to  %s", label.c_str());
    }
    if (request.StartedEvent) CloseHandle(request.StartedEvent);
  }
  EndDialog(1);
}

void CVolName::OnCancel() {
  ui::Log(5, "CVolName, OnCancel ");
  EndDialog(0);
}

void CDiscErrorsDlg::SetInfo(int Drive, int Count) {
  m_drive = Drive;
  m_count = Count;
}

INT_PTR CDiscErrorsDlg::DoModal() {
  return Box(disc::FillText(kDiscErrorsText, {m_count}), MB_OK | MB_ICONWARNING);
}

void CPowerWarningDlg::SetInfo(const PowerWarningInfo* Info) {
  if (Info) m_info = *Info;
}

INT_PTR CPowerWarningDlg::DoModal() {
  const std::string text = disc::FillText(static_cast<UINT>(m_info.MessageId), {m_info.FirstValue, m_info.SecondValue});
  return Box(text, MB_OKCANCEL | MB_ICONWARNING) == IDOK ? 1 : 0;
}

void CPropertiesDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, 1014, label);
}
