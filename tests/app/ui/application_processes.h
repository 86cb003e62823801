// Tovanel.exe started as the user starts it, from the installed copy on C:; whatever is still
// running when the test ends is asked to quit, and stopped if it does not.
#pragma once
#include <disc/main_window.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app_install.h"

namespace test {

// The application's own request to end (its "quit" message).
constexpr UINT kApplicationQuit = 0x0411;
constexpr DWORD kApplicationEndLimitMs = 60000;

class ApplicationProcesses {
 public:
  ApplicationProcesses() = default;
  ApplicationProcesses(const ApplicationProcesses&) = delete;
  ApplicationProcesses& operator=(const ApplicationProcesses&) = delete;
  ~ApplicationProcesses() { EndAll(); }

  // The process, or null when it could not be started.
  HANDLE Start(const std::string& Switches) {
    std::string line = std::string("\"") + kAppProgram + "\" " + Switches;
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(kAppProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info))
      return nullptr;
    Started_.push_back(info);
    return info.hProcess;
  }
  // Its exit code once it ended (bounded); ~0 when it did not end.
  static DWORD EndOf(HANDLE Process) {
    DWORD code = ~0u;
    if (WaitForSingleObject(Process, kApplicationEndLimitMs) == WAIT_OBJECT_0) GetExitCodeProcess(Process, &code);
    return code;
  }
  void EndAll() {
    for (PROCESS_INFORMATION& p : Started_) {
      if (WaitForSingleObject(p.hProcess, 0) != WAIT_OBJECT_0) {
        if (HWND window = disc::FindMainWindow()) PostMessageA(window, kApplicationQuit, 0, 0);
        if (WaitForSingleObject(p.hProcess, kApplicationEndLimitMs) != WAIT_OBJECT_0) TerminateProcess(p.hProcess, 1);
      }
      CloseHandle(p.hThread);
      CloseHandle(p.hProcess);
    }
    Started_.clear();
  }

 private:
  std::vector<PROCESS_INFORMATION> Started_;
};

// The main window's children in its full form as it starts, one line each as the window tree
// dump gives them.
constexpr char kMainWindowChildren[] =
    "  Button 1400 (96,2,113,19) \"\"\n"
    "  Button 1300 (79,2,96,19) \"\"\n"
    "  Button 1000 (93,84,115,103) \"\"\n"
    "  Button 1100 (94,64,116,83) \"\"\n"
    "  Button 2300 (94,44,116,63) \"\"\n"
    "  Button 1200 (94,25,116,44) \"\" focus\n"
    "  SysAnimate32 1024 (4,24,79,102) \"\" hidden closed\n";

}  // namespace test
