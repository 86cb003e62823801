// Names as the file dialog handles them: its filter list, and paths of the machine ("C:\A\B.TXT")
// resolved against the folder it shows.
#pragma once
#include <string>
#include <vector>

#include "common_dialogs/api.h"

namespace commdlg {

struct FileFilter {
  std::string Description;
  std::vector<std::string> Patterns;  // "*.TXT", from "*.TXT;*.LOG"
};

// The description and pattern pairs of lpstrFilter, up to the empty text that ends them (a pair
// missing its patterns is dropped); at most kMaxFilters of them.
constexpr size_t kMaxFilters = 64;
std::vector<FileFilter> ParseFilter(LPCSTR Filter);
bool HasWildcard(const std::string& Name);
// Name ("X:\..." whole, "\..." on the folder's drive, else within Folder) with "." and ".."
// parts folded; a ".." at the root stays at the root.
std::string ResolvePath(const std::string& Folder, const std::string& Name);
// The folder of a path ("C:\" for a file at the root) and the name after it.
std::string FolderOf(const std::string& Path);
std::string NameOf(const std::string& Path);
// Path with "." and Extension added when its name has no extension and Extension is given.
std::string WithDefaultExtension(const std::string& Path, LPCSTR Extension);

}  // namespace commdlg
