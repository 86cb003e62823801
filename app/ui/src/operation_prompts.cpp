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
constexpr UINT kOverwriteText = 57381;
constexpr UINT kSizeText = 57383;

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

bool HasRefusedVolumeCharacter(const std::string& Name) {
  return Name.find_first_of(kRefusedInVolumeName) != std::string::npos;
}

bool IsUsableVolumeName(const std::string& Name) {
  return Name.size() <= kVolumeNameLimit && !HasRefusedVolumeCharacter(Name);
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

void CRenameFileDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, 1079, m_name);
}

void COverwriteDlg::SetFileInfo(const OverwritePromptInfo* Info) {
  if (!Info) return;
  const std::string name(Info->name, strnlen(Info->name, sizeof Info->name));
  // The times are shown as the user reads a clock: in local time.
  m_text = disc::AppStringWith(kOverwriteText, name) + "\n" +
           disc::FillText(kSizeText, {Info->sourceSizeKB}) + "  " + LocalTimeText(Info->sourceTime) + "\n" +
           disc::FillText(kSizeText, {Info->targetSizeKB}) + "  " + LocalTimeText(Info->targetTime);
}

INT_PTR COverwriteDlg::DoModal() {
  switch (Box(m_text, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      return 6;
    case IDNO:
      return 7;
    default:
      return 2;
  }
}
