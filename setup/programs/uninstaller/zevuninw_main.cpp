// ZEVUninW: installs (-I) or removes (-U) the system through the installer DLL, and shows what
// it collected in one message box without owner.
#include <windows.h>

#include <string>
#include <vector>

#include "command_arguments.h"
#include "run_installer.h"

namespace {

// The program's own path in its short form.
std::string OwnPath() {
  char path[MAX_PATH] = {}, shortPath[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};
  const DWORD s = GetShortPathNameA(path, shortPath, sizeof shortPath);
  return s > 0 && s < sizeof shortPath ? std::string(shortPath, s) : std::string(path, n);
}

}  // namespace

int main() {
  const char* line = GetCommandLineA();
  std::vector<std::string> arguments = SplitArguments(line ? line : "", kArgumentLimit);
  // The line's first argument is the program as it was started: its own path stands there.
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = OwnPath();
  char text[kInstallerTextSize + 1] = {};
  const int exitCode = RunInstaller(arguments, text, sizeof text);
  if (text[0]) MessageBoxA(nullptr, text, arguments[0].c_str(), MB_OK);
  return exitCode;
}
