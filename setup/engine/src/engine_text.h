// Small text helpers of the setup engine: bounded copies and appends, as the engine's fixed
// buffers need them.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>

namespace setup {

constexpr DWORD kPathBufferSize = 300;

// Copies Text into Out, cut at Size - 1 characters and terminated.
inline void CopyCut(LPSTR Out, DWORD Size, const std::string& Text) {
  if (!Out || Size == 0) return;
  const size_t n = Text.size() < Size - 1 ? Text.size() : Size - 1;
  std::memcpy(Out, Text.data(), n);
  Out[n] = '\0';
}

// The file's attributes; INVALID_FILE_ATTRIBUTES when it does not exist.
inline bool Exists(const std::string& Path) { return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }
inline bool IsFolder(const std::string& Path) {
  const DWORD a = GetFileAttributesA(Path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// True when Name is absolute: it begins with "\" or has ":" as its second character.
inline bool IsAbsolute(LPCSTR Name) { return Name[0] == '\\' || (Name[0] && Name[1] == ':'); }

// Path with the extension of its last component replaced by "." and Extension.
std::string WithExtension(const std::string& Path, LPCSTR Extension);

// The path's short (8.3) form; the path itself when it has none.
std::string ShortPath(const std::string& Path);

}  // namespace setup
