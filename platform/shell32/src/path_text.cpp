/*
 * Splits, joins and compares backslash-separated paths as text, and asks the disk what a path is.
 * The text functions don't resolve "." or ".." or make a path absolute, so callers compare names
 * as they were given.
 */
#include "path_text.h"

#include <windows.h>
#include <strings.h>

namespace shell {

std::string Joined(const std::string& Folder, const std::string& Name) {
  if (Folder.empty()) return Name;
  return Folder.back() == '\\' ? Folder + Name : Folder + "\\" + Name;
}

// Trailing backslashes are dropped first: "C:\a\" gives "a", and the root "C:\" gives "C:".
std::string LastPart(const std::string& Path) {
  std::string trimmed = Path;
  while (trimmed.size() > 1 && trimmed.back() == '\\') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('\\');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string ParentOf(const std::string& Path) {
  const size_t slash = Path.find_last_of('\\');
  if (slash == std::string::npos) return std::string();
  // "E:\name" has the root "E:\" above it.
  return slash == 2 && Path[1] == ':' ? Path.substr(0, 3) : Path.substr(0, slash);
}

bool IsWithin(const std::string& Path, const std::string& Folder) {
  std::string folder = Folder;
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  if (Path.size() < folder.size() || strncasecmp(Path.c_str(), folder.c_str(), folder.size()) != 0) return false;
  // The character after the prefix must be a separator, or "C:\ab" would count as inside "C:\a". A
  // path is within itself, and case is ignored.
  return Path.size() == folder.size() || Path[folder.size()] == '\\';
}

// The list is names each ended by a zero, with an empty name closing it: "a\0b\0\0" gives "a" and
// "b". Without that closing zero the loop would read past the end.
std::vector<std::string> NameList(const char* List) {
  std::vector<std::string> names;
  if (!List) return names;
  for (const char* name = List; *name; name += std::string(name).size() + 1) names.emplace_back(name);
  return names;
}

bool IsFolder(const std::string& Path) {
  const DWORD attributes = GetFileAttributesA(Path.c_str());
  // The error value has all bits set, so without the first test a missing path would pass as a
  // folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& Path) { return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace shell
