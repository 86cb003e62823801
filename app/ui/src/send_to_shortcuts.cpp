// The per-drive shortcuts in the user's Send To folder: refreshed at every start, kept when the
// program ends.
#include <com/com_api.h>
#include <com/persist_file.h>
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <shell32/shell_link.h>

#include <vector>

#include "ui/main_dlg.h"

namespace {

constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kIconKey[] = "SOFTWARE\\Korvane\\Tovanel\\9.1";
constexpr int kShortcutTries = 3;

// Text with "%s" and "%c" filled in turn from Parts; no other directive is honoured.
std::string FillParts(const std::string& Pattern, const std::vector<std::string>& Parts) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] == '%' && i + 1 < Pattern.size() && (Pattern[i + 1] == 's' || Pattern[i + 1] == 'c')) {
      if (next < Parts.size()) out += Parts[next++];
      ++i;
    } else if (Pattern[i] == '%' && i + 1 < Pattern.size() && Pattern[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += Pattern[i];
    }
  }
  return out;
}

std::string SendToFolder() {
  char folder[MAX_PATH] = "";
  DWORD type = 0, size = sizeof folder - 1;
  if (!CMainDlg::ReadRegistryValue(HKEY_CURRENT_USER, kShellFoldersKey, "Sendto", &type, folder, &size) ||
      type != REG_SZ)
    return std::string();
  folder[size < sizeof folder ? size : sizeof folder - 1] = '\0';
  return folder;
}

// The link's icon: a file under the program's folder that the machine's setting names; none for
// a name that would leave that folder.
std::string SendToIconPath() {
  char name[MAX_PATH] = "";
  DWORD type = 0, size = sizeof name - 1;
  if (!CMainDlg::ReadRegistryValue(HKEY_LOCAL_MACHINE, kIconKey, "SendToIcon", &type, name, &size) ||
      type != REG_SZ)
    return std::string();
  name[size < sizeof name ? size : sizeof name - 1] = '\0';
  const std::string relative = name;
  if (relative.empty() || relative.find(':') != std::string::npos || relative[0] == '\\' ||
      relative.find("..") != std::string::npos)
    return std::string();
  char program[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  std::string folder(program, length);
  folder = folder.substr(0, folder.find_last_of('\\') + 1);
  const std::string path = folder + relative;
  return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES ? std::string() : path;
}

}  // namespace

std::string CMainDlg::SendToShortcutPath(int Index) {
  const std::string letter(1, static_cast<char>('A' + Index));
  return FillParts(disc::AppString(IDS_SEND_TO_LINK),
                   {SendToFolder(), disc::AppString(IDS_SEND_TO_DESCRIPTION), letter});
}

void CMainDlg::UpdateSendToShortcuts(bool Exiting) {
  // At the end the shortcuts stay as they are.
  if (Exiting) return;
  const ULONG drives = disc::GetCapableDriveMask();
  bool initialised = false;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!(drives & (1u << i))) continue;
    if (!initialised) {
      CoInitialize(nullptr);
      initialised = true;
    }
    bool made = false;
    for (int attempt = 0; attempt < kShortcutTries && !made; ++attempt) made = CreateSendToShortcut(i);
    if (!made) RemoveSendToShortcut(i);
  }
  if (initialised) CoUninitialize();
}

bool CMainDlg::CreateSendToShortcut(int Index) {
  // Without the folder the link would land wherever an empty folder leads.
  if (Index < 0 || Index >= kDriveCount || SendToFolder().empty()) return false;
  const std::string root = std::string(1, static_cast<char>('A' + Index)) + ":\\";
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))) ||
      !link)
    return false;
  bool ok = SUCCEEDED(link->SetPath(root.c_str()));
  const std::string icon = SendToIconPath();
  if (ok && !icon.empty()) ok = SUCCEEDED(link->SetIconLocation(icon.c_str(), 0));
  ok = ok && SUCCEEDED(link->SetWorkingDirectory(root.c_str()));
  ok = ok && SUCCEEDED(link->SetDescription(disc::AppString(IDS_SEND_TO_DESCRIPTION).c_str()));
  IPersistFile* file = nullptr;
  if (ok) ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) && file;
  if (ok) {
    const std::string path = SendToShortcutPath(Index);
    std::vector<WCHAR> wide(path.size() + 1);
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    ok = SUCCEEDED(file->Save(wide.data(), TRUE));
  }
  if (file) file->Release();
  link->Release();
  return ok;
}

void CMainDlg::RemoveSendToShortcut(int Index) {
  if (Index >= 0 && Index < kDriveCount && !SendToFolder().empty()) DeleteFileA(SendToShortcutPath(Index).c_str());
}
