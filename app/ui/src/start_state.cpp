/*
 * Holds the process-wide start record and eject words, sorts Windows versions into classes, passes
 * formatted lines to the log and provides the per-user data folder.
 */
#include "ui/start_state.h"

#include <disc/app_log.h>
#include <shell32/shell_folders.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace ui {

DWORD eject_options = 0;
DWORD eject_optionsRW = 0;

StartState& Start() {
  static StartState state;
  return state;
}

int OsClassOfVersion(DWORD PlatformId, DWORD Major, DWORD Minor) {
  if (PlatformId != VER_PLATFORM_WIN32_NT) return OS_WIN9X;
  if (Major <= 4) return OS_WINNT4;
  // 5.0 is OS_WIN2000, while 5.1 and 5.2 both give OS_WINXP; 6 and above fall through to
  // OS_WINVISTA.
  if (Major == 5) return Minor == 0 ? OS_WIN2000 : OS_WINXP;
  return OS_WINVISTA;
}

int ComputeOsClass() {
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return OS_WINXP;
  return OsClassOfVersion(v.dwPlatformId, v.dwMajorVersion, v.dwMinorVersion);
}

void Log(int Level, const char* Format, ...) {
  if (!disc::AppLogging()) return;
  char line[disc::kLogLineLimit];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(line, sizeof line, Format, args);
  va_end(args);
  // The finished line goes through "%s", so a percent sign in it is not expanded twice.
  disc::AppLogLine(Level, "%s", line);
}

std::string ApplicationDataFolder() {
  char base[MAX_PATH] = "";
  // Callers must expect an empty string.
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base)) || !*base)
    return std::string();
  std::string folder = base;
  if (folder.back() != '\\') folder += '\\';
  folder += "Korvane";
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

}  // namespace ui
