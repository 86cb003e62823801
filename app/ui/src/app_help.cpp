// The application's help: every help button and F1 ends here.
#include <disc/app_strings.h>
#include <disc/reg_key.h>

#include "ui/main_dlg.h"
#include "ui/tovanel_app.h"

namespace {

constexpr const char* kAppPathKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tovanel.exe",
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tovanel.exe"};
constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
constexpr UINT HH_HELP_CONTEXT = 0x000F;
using HtmlHelpCall = HWND (*)(HWND, LPCSTR, UINT, DWORD_PTR);

}  // namespace

// The first key with a readable, non-empty Path wins, so the Wow6432Node key is read only when the
// plain one gives nothing. Empty when neither does.
std::string CTovanelApp::HelpFilePath() const {
  for (const char* key : kAppPathKeys) {
    char folder[MAX_PATH] = "";
    // The size leaves out the zeroed buffer's last byte, so the folder stays terminated even if
    // the stored value is not.
    DWORD type = 0, size = sizeof folder - 1;
    if (!CMainDlg::ReadRegistryValue(HKEY_LOCAL_MACHINE, key, "Path", &type, folder, &size) || !*folder) continue;
    std::string path = folder;
    if (path.back() != '\\') path += '\\';
    return path + disc::AppString(IDS_HELP_FILE);
  }
  return std::string();
}

void CTovanelApp::WinHelp(DWORD_PTR dwData, UINT) {
  std::string path = HelpFilePath();
  if (path.empty()) return;
  // MFC puts a base in the high word, 0x20000 for dialogs: 0x20081 becomes context 0x81.
  const UINT context = static_cast<UINT>(dwData & 0xFFFF);
  const bool secondary = context != 0 && context != IDD_MAIN_DIALOG;
  // In HTML Help a name after '>' picks the window that shows the topic; context 0 and the main
  // dialog open the file's default topic instead.
  if (secondary) path += ">secondary";
  // Recorded before the library is loaded, so both are set even when no help can be shown.
  m_lastHelpPath = path;
  m_lastHelpContext = secondary ? context : 0;
  HMODULE library = LoadLibraryA("hhctrl.ocx");
  if (!library) return;
  auto help = reinterpret_cast<HtmlHelpCall>(reinterpret_cast<void (*)()>(GetProcAddress(library, "HtmlHelpA")));
  CWnd* main = AfxGetMainWnd();
  if (help) help(main ? main->m_hWnd : nullptr, path.c_str(), secondary ? HH_HELP_CONTEXT : HH_DISPLAY_TOPIC, m_lastHelpContext);
  FreeLibrary(library);
}
