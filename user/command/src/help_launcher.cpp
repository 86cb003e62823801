// The help launcher: the help file beside the installed program, opened by its full path only,
// at the topic a dialog asks for.
#include <common/library_paths.h>
#include <common/processor_settings.h>
#include <common/registry.h>
#include <shell32/shell_execute.h>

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

bool FirstWindowsRelease() {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && version.dwMinorVersion == 0;
}

// The file's page of Topic, null when it has none.
const char* HelpTopicPage(UINT Topic) {
  for (const auto& t : kTopics)
    if (t.Id == Topic) return t.Page;
  return nullptr;
}

}  // namespace

BOOL ShowHelp(HWND Window, UINT Topic) {
  char folder[MAX_PATH] = {};
  const std::string file = GetAppPath(folder) ? std::string(folder) + kHelpFile : std::string();
  // A relative folder would have the file looked for in the current folder.
  if (!IsFullPath(file.c_str())) return FALSE;
  if (!RegistryValueExists(kBrowserKey, "Version", HKEY_LOCAL_MACHINE)) {
    char text[512];
    MessageBoxA(Window, CmdText(kNoBrowserText, text, sizeof text), ProductFullName().c_str(), MB_OK | MB_ICONINFORMATION);
    return FALSE;
  }
  // The help viewer takes the topic after the file; the first Windows release opens the file alone.
  const char* page = FirstWindowsRelease() ? nullptr : HelpTopicPage(Topic);
  return reinterpret_cast<ULONG_PTR>(ShellExecuteA(Window, "open", file.c_str(), page, nullptr, SW_SHOWNORMAL)) > 32;
}
