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

// A text value of at most MAX_PATH characters; empty when missing or of another type.
std::string ReadPathValue(HKEY Root, const char* Key, const char* Name) {
  char text[MAX_PATH + 1] = "";
  DWORD type = 0, size = MAX_PATH;
  if (!CMainDlg::ReadRegistryValue(Root, Key, Name, &type, text, &size) || type != REG_SZ) return std::string();
  text[size <= MAX_PATH ? size : MAX_PATH] = '\0';
  return text;
}

std::string SendToFolder() { return ReadPathValue(HKEY_CURRENT_USER, kShellFoldersKey, "Sendto"); }

// The link's icon: a file under the program's folder that the machine's setting names; none for
// a name that would leave that folder.
std::string SendToIconPath() {
  const std::string relative = ReadPathValue(HKEY_LOCAL_MACHINE, kIconKey, "SendToIcon");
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
  return disc::AppStringWithTexts(IDS_SEND_TO_LINK, {SendToFolder(), disc::AppString(IDS_SEND_TO_DESCRIPTION), letter});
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
