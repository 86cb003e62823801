// Files of the test machine written and read back through the win32 calls, on any drive.
#pragma once
#include <windows.h>

#include <string>

namespace test {

inline bool WriteText(const std::string& Path, const std::string& Text) {
  HANDLE file = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, Text.data(), DWORD(Text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == Text.size();
}

// The file's text, or "<missing>" when it cannot be opened.
inline std::string ReadText(const std::string& Path) {
  HANDLE file = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text(4096, '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr);
  CloseHandle(file);
  text.resize(read);
  return text;
}

inline bool Exists(const std::string& Path) { return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Removes Folder with everything under it; what cannot be removed stays.
inline void RemoveFolderTree(const std::string& Folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((Folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = Folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveFolderTree(path);
      else DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(Folder.c_str());
}

}  // namespace test
