/*
 * Lists a tree into one flat vector by recursion: a folder's own entries are all appended first,
 * then its subfolders are entered one after another, so reading the vector backwards meets
 * children before their parents.
 */
#include "folder_walk.h"

#include <cstring>

namespace {
// A cycle cannot happen on a drive, but a damaged one should not send the walk down for ever.
constexpr int kMaxDepth = 64;

bool WalkFolder(const std::string& Root, const std::string& Relative, int Depth, std::vector<TreeEntry>* Out) {
  if (Depth > kMaxDepth) return false;
  WIN32_FIND_DATAA found;
  std::string folder = Relative.empty() ? Root : JoinPath(Root, Relative);
  HANDLE find = FindFirstFileA(JoinPath(folder, "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  std::vector<std::string> folders;
  do {
    if (!std::strcmp(found.cFileName, ".") || !std::strcmp(found.cFileName, "..")) continue;
    std::string name = Relative.empty() ? found.cFileName : JoinPath(Relative, found.cFileName);
    bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ULONGLONG size = (ULONGLONG(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    Out->push_back({name, directory, directory ? 0 : size});
    if (directory) folders.push_back(name);
  } while (FindNextFileA(find, &found));
  // The search is closed before going down, so only one find handle is open at a time, however
  // deep the tree.
  FindClose(find);
  for (const std::string& sub : folders)
    if (!WalkFolder(Root, sub, Depth + 1, Out)) return false;
  return true;
}
}  // namespace

std::string JoinPath(const std::string& Folder, const std::string& Name) {
  // A drive's root already ends in a separator: "D:\" and "a" give "D:\a", while "D:\x" and "a"
  // give "D:\x\a".
  if (!Folder.empty() && (Folder.back() == '\\' || Folder.back() == '/')) return Folder + Name;
  return Folder + "\\" + Name;
}

bool WalkTree(const std::string& Root, std::vector<TreeEntry>* Out) { return WalkFolder(Root, "", 0, Out); }
