/*
 * Turns CSIDL numbers into folder paths, creating the folders on request. User folders come from
 * the shared table under the profile of the current user, the rest from a switch or from the
 * system itself. The wide entry point calls the 8-bit one and converts its answer, so both give
 * the same folders and results.
 */
#include "shell32/shell_folders.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <shared/profile_folders.h>

#include "path_text.h"

namespace {

using profile_folders::kProfilesFolder;

std::string UserProfile() {
  char user[257] = {};
  DWORD size = sizeof user;
  if (!GetUserNameA(user, &size) || !user[0]) std::snprintf(user, sizeof user, "%s", "User");
  return shell::Joined(kProfilesFolder, user);
}

// The path of a special folder; false for one without a path.
bool FolderPath(int Folder, std::string* Path) {
  char buffer[MAX_PATH];
  // The desktop's own folder is the desktop of the user's profile.
  const int folder = Folder == CSIDL_DESKTOP ? CSIDL_DESKTOPDIRECTORY : Folder;
  for (const profile_folders::UserFolder& f : profile_folders::kUserFolders) {
    if (f.Csidl != folder) continue;
    *Path = shell::Joined(UserProfile(), f.Path);
    return true;
  }
  switch (Folder) {
    case CSIDL_COMMON_APPDATA:
      *Path = shell::Joined(shell::Joined(kProfilesFolder, profile_folders::kAllUsers), "Application Data");
      return true;
    case CSIDL_PROGRAM_FILES: *Path = "C:\\Program Files"; return true;
    // On a buffer that is too small the system returns the size it needs, so n must be checked
    // before it serves as a length into buffer.
    case CSIDL_WINDOWS: {
      const UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
      *Path = std::string(buffer, n < sizeof buffer ? n : 0);
      return n > 0 && n < sizeof buffer;
    }
    case CSIDL_SYSTEM: {
      const UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
      *Path = std::string(buffer, n < sizeof buffer ? n : 0);
      return n > 0 && n < sizeof buffer;
    }
    default: return false;
  }
}

// Makes the folder and every folder above it that is missing.
bool MadeWithParents(const std::string& Path) {
  if (shell::IsFolder(Path)) return true;
  const std::string parent = shell::ParentOf(Path);
  if (!parent.empty() && parent != Path && !MadeWithParents(parent)) return false;
  return CreateDirectoryA(Path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

SHELLAPI HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  pszPath[0] = '\0';
  std::string path;
  // The flag bits are masked off before the lookup. A path may have at most 259 characters, which
  // with its zero fills the MAX_PATH buffer the caller must supply.
  if (!FolderPath(csidl & ~CSIDL_FLAG_MASK, &path) || path.size() >= MAX_PATH) return E_INVALIDARG;
  if ((csidl & CSIDL_FLAG_CREATE) && !MadeWithParents(path)) return E_FAIL;
  std::memcpy(pszPath, path.c_str(), path.size() + 1);
  // S_FALSE still delivers the path; it says only that no such folder exists now.
  return shell::IsFolder(path) ? S_OK : S_FALSE;
}

SHELLAPI HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  char path[MAX_PATH];
  const HRESULT hr = SHGetFolderPathA(hwnd, csidl, hToken, dwFlags, path);
  // FAILED is false for S_FALSE, so the path of a folder that does not exist is converted too.
  if (FAILED(hr) || !MultiByteToWideChar(CP_ACP, 0, path, -1, pszPath, MAX_PATH)) pszPath[0] = 0;
  return hr;
}
