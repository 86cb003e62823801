/*
 * Works on names as text alone, without asking the file system. ParseFilter turns the caller's
 * packed list into filters, and ResolvePath joins a typed name to a folder and folds it into one
 * full path. FolderOf and NameOf then cut such a path in two.
 */
#include "file_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace commdlg {
namespace {

constexpr size_t kMaxFilterText = 0x10000;  // a filter without its ending 0 is not read further

bool IsSeparator(char C) { return C == '\\' || C == '/'; }
bool HasDrive(const std::string& Path) { return Path.size() >= 2 && Path[1] == ':' && std::isalpha(uint8_t(Path[0])); }

std::vector<std::string> Split(const std::string& Text, char Separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= Text.size()) {
    const size_t end = std::min(Text.find(Separator, at), Text.size());
    // Empty parts are dropped, so doubled or trailing separators do no harm: "\A\\B\" gives A and
    // B.
    if (end > at) parts.push_back(Text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<FileFilter> ParseFilter(LPCSTR Filter) {
  std::vector<FileFilter> filters;
  if (!Filter) return filters;
  const char* at = Filter;
  while (*at && filters.size() < kMaxFilters && size_t(at - Filter) < kMaxFilterText) {
    FileFilter f;
    f.Description = at;
    at += f.Description.size() + 1;
    // An empty text here means the list ended after a description.
    if (!*at) break;
    const std::string patterns = at;
    at += patterns.size() + 1;
    f.Patterns = Split(patterns, ';');
    if (!f.Patterns.empty()) filters.push_back(f);
  }
  return filters;
}

bool HasWildcard(const std::string& Name) { return Name.find_first_of("*?") != std::string::npos; }

std::string ResolvePath(const std::string& Folder, const std::string& Name) {
  std::string whole;
  // Unless Name has a drive, Folder must begin with one, as its first two characters are taken
  // unchecked. "..\B.TXT" in "C:\A" becomes "C:\A\..\B.TXT"; A is pushed, then popped, leaving
  // "C:\B.TXT".
  if (HasDrive(Name)) whole = Name;
  else if (!Name.empty() && IsSeparator(Name[0])) whole = Folder.substr(0, 2) + Name;
  else whole = Folder + "\\" + Name;
  const std::string drive = whole.substr(0, 2);
  std::vector<std::string> parts;
  std::string rest = whole.substr(2);
  for (char& c : rest)
    if (c == '/') c = '\\';
  for (const std::string& part : Split(rest, '\\')) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string path = drive + "\\";
  for (size_t i = 0; i < parts.size(); ++i) path += (i ? "\\" : "") + parts[i];
  return path;
}

std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  // The root keeps its backslash, because "C:" alone means the drive's current folder.
  return slash <= 2 ? Path.substr(0, slash + 1) : Path.substr(0, slash);
}

std::string NameOf(const std::string& Path) {
  // A colon ends the folder part too, so "C:LOG.TXT" gives "LOG.TXT".
  const size_t slash = Path.find_last_of("\\/:");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string WithDefaultExtension(const std::string& Path, LPCSTR Extension) {
  if (!Extension || !*Extension || NameOf(Path).find('.') != std::string::npos) return Path;
  return Path + "." + Extension;
}

}  // namespace commdlg
