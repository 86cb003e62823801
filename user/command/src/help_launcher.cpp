// The help launcher: the help file beside the installed program, opened by its full path only,
// at the topic a dialog asks for.
#include <common/processor_settings.h>
#include <common/registry.h>
#include <shell32/shell_execute.h>

#include <cctype>
#include <string>

#include "base_dialog.h"
#include "command_processor.h"

namespace {

constexpr char kHelpFile[] = "WQZEV.CHM";
constexpr char kBrowserKey[] = "SOFTWARE\\Microsoft\\Internet Explorer";
constexpr UINT kNoBrowserText = 5091;

struct Topic {
  UINT Id;
  const char* Page;
};
constexpr Topic kTopics[] = {
    {901, "::/wqzev_explain2.html>Mainwin"}, {904, "::/wqzev_explain3.html>Mainwin"},
    {908, "::/wqzev_explain4.html>Mainwin"}, {1052, "::/wqzev_using4.html>Mainwin"},
    {1057, "::/wqzev_explain.html>Mainwin"}, {1072, "::/wqzev_using6.html>Mainwin"},
};

// "X:\..." and nothing else: a relative folder would be looked for in the current folder.
bool IsFullPath(const std::string& Path) {
  return Path.size() >= 3 && std::isalpha(static_cast<unsigned char>(Path[0])) && Path[1] == ':' && Path[2] == '\\';
}

bool FirstWindowsRelease() {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && version.dwMinorVersion == 0;
}

}  // namespace

const char* HelpTopicPage(UINT Topic) {
  for (const auto& t : kTopics)
    if (t.Id == Topic) return t.Page;
  return nullptr;
}

BOOL ShowHelp(HWND Window, UINT Topic) {
  char folder[MAX_PATH] = {};
  const std::string file = GetAppPath(folder) ? std::string(folder) + kHelpFile : std::string();
  if (!IsFullPath(file)) return FALSE;
  if (!RegistryValueExists(kBrowserKey, "Version", HKEY_LOCAL_MACHINE)) {
    char text[512];
    MessageBoxA(Window, CmdText(kNoBrowserText, text, sizeof text), ProductFullName().c_str(), MB_OK | MB_ICONINFORMATION);
    return FALSE;
  }
  // The help viewer takes the topic after the file; the first Windows release opens the file alone.
  const char* page = FirstWindowsRelease() ? nullptr : HelpTopicPage(Topic);
  return reinterpret_cast<ULONG_PTR>(ShellExecuteA(Window, "open", file.c_str(), page, nullptr, SW_SHOWNORMAL)) > 32;
}
