/*
 * Loads a library by full path from the program's folder, then from the system folder, so the
 * named file is not searched for in the current directory or PATH. A folder that cannot be
 * determined is skipped.
 */
#include "common/library_paths.h"

#include <cctype>
#include <string>

namespace {

// The folder with its trailing separator (the program's file may be named with either kind).
std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return "";
  const std::string file(path, n);
  const size_t cut = file.find_last_of("\\/");
  return cut == std::string::npos ? "" : file.substr(0, cut + 1);
}

std::string SystemFolder() {
  char path[MAX_PATH];
  const UINT n = GetSystemDirectoryA(path, sizeof path);
  return n == 0 || n >= sizeof path ? "" : std::string(path, n) + "\\";
}

}  // namespace

// Each test stops at the terminator, so short texts are not overrun. "C:\x" and "\\server" pass;
// "C:x" and "C:/x" do not.
BOOL IsFullPath(LPCSTR Path) {
  if (!Path) return FALSE;
  const bool drive = std::isalpha(static_cast<unsigned char>(Path[0])) && Path[1] == ':' && Path[2] == '\\';
  const bool share = Path[0] == '\\' && Path[1] == '\\' && Path[2] && Path[2] != '\\';
  return drive || share;
}

HMODULE LoadLibraryFromKnownFolders(LPCSTR Name) {
  if (!Name || !*Name) return nullptr;
  for (const std::string& folder : {ProgramFolder(), SystemFolder()}) {
    if (folder.empty()) continue;
    if (HMODULE library = LoadLibraryA((folder + Name).c_str())) return library;
  }
  return nullptr;
}
