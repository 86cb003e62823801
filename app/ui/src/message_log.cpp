// The window-message log: every message that reaches the window's default handling, while the
// user's setting "LogTVLMessages" asks for it. The file is in the user's own application-data
// folder.
#include <disc/app_log.h>

#include <cstring>

#include "ui/main_dlg.h"
#include "ui/message_names.h"
#include "ui/start_state.h"

namespace {

constexpr char kLogSettingKey[] = "Software\\Korvane\\Tovanel";
constexpr char kLogSetting[] = "LogTVLMessages";
constexpr char kMessageLogName[] = "pyrelledlg_messages.txt";
constexpr UINT kAfxFirst = 0x360, kAfxLast = 0x37F;

// Only the success of the read counts. The number read is not looked at, so a stored 0 turns the
// log on just as 1 does.
bool LogSettingPresent() {
  DWORD type = 0, data = 0, size = sizeof data;
  return CMainDlg::ReadRegistryValue(HKEY_CURRENT_USER, kLogSettingKey, kLogSetting, &type, &data, &size);
}

}  // namespace

std::string CMainDlg::MessageLogPath() {
  const std::string folder = ui::ApplicationDataFolder();
  return folder.empty() ? std::string() : folder + "\\" + kMessageLogName;
}

void CMainDlg::OpenMessageLog() {
  // An open log is kept, because CREATE_ALWAYS below would empty the file and the first handle
  // would be lost.
  if (s_messageLog) return;
  const std::string path = MessageLogPath();
  if (path.empty()) return;
  // This stands before the setting is tested, so a log left by an earlier run goes away even when
  // no new one is wanted.
  if (!disc::AppLogging()) DeleteFileA(path.c_str());
  if (!LogSettingPresent()) return;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed open is stored as null, since the other functions test only for null and
  // INVALID_HANDLE_VALUE would pass as open.
  s_messageLog = file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void CMainDlg::CloseMessageLog() {
  if (s_messageLog) CloseHandle(s_messageLog);
  s_messageLog = nullptr;
}

void CMainDlg::WriteMessageLine(UINT Message, WPARAM wParam, LPARAM lParam) {
  // The setting is read again for every message, so removing it stops the lines at once while the
  // file stays open.
  if (!s_messageLog || !LogSettingPresent()) return;
  char line[256];
  const unsigned w = static_cast<unsigned>(wParam), l = static_cast<unsigned>(lParam);
  if (const char* name = ui::MessageName(Message))
    std::snprintf(line, sizeof line, "Message:\t%s,\t0x%0x,\t0x%0x\n", name, w, l);
  else if (Message >= kAfxFirst && Message <= kAfxLast)
    std::snprintf(line, sizeof line, "Message:\tWM_AFXFIRST + 0x%0x,\t0x%0x,\t0x%0x\n", Message - kAfxFirst, w, l);
  else
    std::snprintf(line, sizeof line, "Message:\t0x%0x,\t0x%0x,\t0x%0x\n", Message, w, l);
  DWORD written = 0;
  WriteFile(s_messageLog, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  FlushFileBuffers(s_messageLog);
}
