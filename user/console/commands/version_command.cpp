// VERSION: the file versions of the product's drivers and programs in the system folders.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "drive_commands.h"

namespace zev {
namespace {

constexpr int kRuleLength = 39;
constexpr int kVersionWidth = 11;
constexpr char kNoVersion[] = "?.??.???";
constexpr char kVersionQuery[] = "\\StringFileInfo\\%04x%04x\\FileVersion";
constexpr const char* kShownKinds[] = {".EXE", ".386", ".VXD", ".SYS", ".DLL", ".COM"};

enum class Folder { System, Windows };
struct FilePattern {
  Folder In;
  const char* Pattern;
};
// The component folder, then the product's drivers and programs, older generations included.
constexpr FilePattern kPatterns[] = {
    {Folder::System, "ZEV\\*"},          {Folder::System, "drivers\\ZEV*"}, {Folder::System, "drivers\\cdbport.sys"},
    {Folder::System, "drivers\\edmcore.sys"}, {Folder::System, "ZEV*"}, {Folder::System, "Tov*"},
    {Folder::Windows, "ZEV*"},          {Folder::Windows, "Tov*"},
};

bool Shown(const std::string& Name) {
  std::string upper;
  for (char c : Name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* kind : kShownKinds)
    if (upper.find(kind) != std::string::npos) return true;
  return false;
}

// The FileVersion text of the first translation of the file's version resource.
std::string FileVersion(const std::string& Path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(Path.c_str(), &handle);
  if (!size) return kNoVersion;
  std::string block(size, '\0');
  if (!GetFileVersionInfoA(Path.c_str(), handle, size, block.data())) return kNoVersion;
  const WORD* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", (LPVOID*)&translation, &length) ||
      length < 2 * sizeof(WORD))
    return kNoVersion;
  char query[64];
  std::snprintf(query, sizeof query, kVersionQuery, translation[0], translation[1]);
  const char* text = nullptr;
  if (!VerQueryValueA(block.data(), query, (LPVOID*)&text, &length) || !text || !length) return kNoVersion;
  return std::string(text, strnlen(text, length));
}

void PrintFolder(const std::string& Folder, const char* Pattern) {
  const std::string pattern = Folder + "\\" + Pattern;
  const std::string prefix = pattern.substr(0, pattern.find_last_of('\\') + 1);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || !Shown(found.cFileName)) continue;
    const std::string path = prefix + found.cFileName;
    console::ConPrint("%-*s%s\n", kVersionWidth, FileVersion(path).c_str(), path.c_str());
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

int Version(int, char**) {
  char windows[MAX_PATH] = {}, system[MAX_PATH] = {};
  const UINT w = GetWindowsDirectoryA(windows, sizeof windows);
  const UINT s = GetSystemDirectoryA(system, sizeof system);
  if (!w || w >= sizeof windows || !s || s >= sizeof system) return Failed("ERROR: system folders not found\n");
  const std::string rule(kRuleLength, '-');
  console::ConPrint("Version    %s\n%s\n", windows, rule.c_str());
  for (const FilePattern& p : kPatterns) PrintFolder(p.In == Folder::System ? system : windows, p.Pattern);
  console::ConPrint("%s\n", rule.c_str());
  console::ConSetErrorLevel(0);
  return 0;
}

const console::ConRegistration kVersion("VERSION", "    Display version information.\n", Version);

}  // namespace
}  // namespace zev
