/*
 * Works out where the help page lies from the installed program's path in the registry, and tests
 * for it by opening the file for reading. An empty string carries any failure along, from the
 * registry read to the presence test.
 */
#include "ui/help_video.h"

#include <windows.h>

namespace ui {

namespace {

constexpr char kInstallKey[] = "Software\\Korvane\\Tovanel\\8.0";
constexpr char kPathValue[] = "Path";
constexpr DWORD kPathLimit = MAX_PATH;

}  // namespace

std::string HelpVideoPathFor(const std::string& InstalledPath) {
  std::string path = InstalledPath;
  // "C:\Apps\Tovanel\bin\Tovanel.exe" loses the file name, then "\bin", leaving "C:\Apps\Tovanel".
  for (int cut = 0; cut < 2; ++cut) {
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos) return {};
    path.erase(slash);
  }
  return path + "\\Help" + "\\LaunchVID_Tovanel.html";
}

std::string HelpVideoPath() {
  char text[kPathLimit + 1] = "";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = kPathLimit;
  const LONG read = RegQueryValueExA(key, kPathValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return {};
  // Registry strings may be stored without a terminator; the size offered was one less than the
  // buffer, which leaves room for this one.
  text[kPathLimit] = '\0';
  return HelpVideoPathFor(text);
}

bool IsHelpVideoPresent() {
  const std::string path = HelpVideoPath();
  if (path.empty()) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace ui
