// The install program's work: options parsed, the installer DLL loaded by its full path and
// called, and the text to show collected.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

constexpr DWORD kInstallerTextSize = 1000;
constexpr int kInstallerExitFailed = 255;
constexpr size_t kFolderOptionLimit = 299;

// Arguments[0] is the program's own path. Text (Size characters) receives what the program
// shows. Returns the exit code: 0, or 255 after an error.
int RunInstaller(const std::vector<std::string>& Arguments, LPSTR Text, DWORD Size);
