/*
 * Answers questions about a path: its display name, its type name, or just whether it can be
 * found. The attributes come from the disk or, with SHGFI_USEFILEATTRIBUTES, from the caller, and
 * decide between a folder and a file. The type name is built from the extension's text, with no
 * registry lookup.
 */
#include "shell32/file_info.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "path_text.h"

namespace {

std::string TypeName(const std::string& Path, DWORD Attributes) {
  if (Attributes & FILE_ATTRIBUTE_DIRECTORY) return "File Folder";
  const std::string name = shell::LastPart(Path);
  const size_t dot = name.find_last_of('.');
  // "notes.txt" gives "TXT File", while "readme" and "notes." have no extension text and give
  // plain "File".
  if (dot == std::string::npos || dot + 1 == name.size()) return "File";
  std::string extension = name.substr(dot + 1);
  // The cast to unsigned char matters: toupper is undefined for the negative values a signed char
  // can hold.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension + " File";
}

}  // namespace

SHELLAPI ULONG_PTR SHGetFileInfoA(LPCSTR pszPath, DWORD dwFileAttributes, SHFILEINFOA* psfi, UINT cbFileInfo,
                                  UINT uFlags) {
  if (!pszPath || !*pszPath || (psfi && cbFileInfo < sizeof(SHFILEINFOA))) return 0;
  const std::string path = pszPath;
  DWORD attributes = dwFileAttributes;
  // With the flag set the path need not exist, since the disk is not consulted.
  if (!(uFlags & SHGFI_USEFILEATTRIBUTES)) {
    attributes = GetFileAttributesA(pszPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  }
  // Without a structure to fill, the call is an existence test.
  if (!psfi) return 1;
  *psfi = SHFILEINFOA{};
  if (uFlags & SHGFI_DISPLAYNAME) {
    // A drive root shows as its letter and colon.
    std::string name = path.size() <= 3 && path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : shell::LastPart(path);
    std::snprintf(psfi->szDisplayName, sizeof psfi->szDisplayName, "%s", name.c_str());
  }
  if (uFlags & SHGFI_TYPENAME)
    std::snprintf(psfi->szTypeName, sizeof psfi->szTypeName, "%s", TypeName(path, attributes).c_str());
  return (uFlags & SHGFI_ICON) ? 0 : 1;
}
