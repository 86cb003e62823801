// Tovanel.exe started on the machine as the user starts it, by its full path, and ended by its
// quit request (or, past a bounded wait, ended outright).
#pragma once
#include <disc/main_window.h>
#include <wait_until.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_install.h"

namespace test {

constexpr auto kAppWindowLimit = std::chrono::seconds(60);
constexpr DWORD kAppEndLimitMs = 60000;
// The main window's quit request.
constexpr UINT kAppQuitRequest = 0x0411;

// The application's main window as another program finds it, null when it does not run.
inline HWND AppMainWindow() { return FindWindowA(disc::kMainWindowClass, disc::kMainWindowTitle); }

// The environment variable set for the programs a test starts, and put back after.
class ScopedVariable {
 public:
  ScopedVariable(const char* Name, const std::string& Value) : Name_(Name) {
    if (const char* old = std::getenv(Name)) Old_ = old;
    setenv(Name, Value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (Old_) setenv(Name_, Old_->c_str(), 1);
    else unsetenv(Name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* Name_;
  std::optional<std::string> Old_;
};

class ApplicationRuns {
 public:
  ApplicationRuns() = default;
  ApplicationRuns(const ApplicationRuns&) = delete;
  ApplicationRuns& operator=(const ApplicationRuns&) = delete;
  ~ApplicationRuns() { EndAll(); }

  // The started program's process, null when it could not start.
  HANDLE Start(const std::string& Switches) {
    InstallApplication();
    // Another test may have put a stand-in of its own in the program's place and taken it away.
    std::error_code ignored;
    if (std::filesystem::file_size(HostPath(kAppProgram), ignored) != std::filesystem::file_size(TOVANEL_PATH))
      InstallFileAnew(TOVANEL_PATH, HostPath(kAppProgram));
    std::string line = std::string("\"") + kAppProgram + "\" " + Switches;
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(kAppProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info))
      return nullptr;
    Started_.push_back(info);
    return info.hProcess;
  }
  static ::testing::AssertionResult WindowShows() {
    return WaitUntil([] { return AppMainWindow() != nullptr; }, "the main window shows",
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, kAppWindowLimit);
  }
  // The process's exit code once it has ended, ~0 when it did not end in time.
  static DWORD EndOf(HANDLE Process) {
    DWORD code = ~0u;
    if (WaitForSingleObject(Process, kAppEndLimitMs) == WAIT_OBJECT_0) GetExitCodeProcess(Process, &code);
    return code;
  }
  // Every program started that still runs is asked to quit, then ended past the limit.
  void EndAll() {
    for (PROCESS_INFORMATION& p : Started_) {
      if (WaitForSingleObject(p.hProcess, 0) != WAIT_OBJECT_0) {
        if (HWND window = AppMainWindow()) PostMessageA(window, kAppQuitRequest, 0, 0);
        if (WaitForSingleObject(p.hProcess, kAppEndLimitMs) != WAIT_OBJECT_0) TerminateProcess(p.hProcess, 1);
      }
      CloseHandle(p.hThread);
      CloseHandle(p.hProcess);
    }
    Started_.clear();
  }
  size_t StartedCount() const { return Started_.size(); }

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
