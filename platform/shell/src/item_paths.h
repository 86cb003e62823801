// What kind of item a path names, as the shell's menus and sheets ask it.
#pragma once
#include <windows.h>

#include <string>

namespace shell {

inline bool IsDriveRoot(const std::string& Path) {
  return Path.size() == 3 && Path[1] == ':' && Path[2] == '\\';
}
// A drive's root counts while the drive is there, with or without a medium.
inline bool ItemExists(const std::string& Path) {
  if (IsDriveRoot(Path)) return GetDriveTypeA(Path.c_str()) > DRIVE_NO_ROOT_DIR;
  return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
// A drive's root or a folder: what can be opened and dropped onto.
inline bool IsFolderItem(const std::string& Path) {
  if (IsDriveRoot(Path)) return ItemExists(Path);
  const DWORD attributes = GetFileAttributesA(Path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace shell
