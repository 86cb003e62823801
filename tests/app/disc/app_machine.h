// The application's side of the test machine: the drive access library it loads by name put in
// (and taken out of) the machine's system folder, and a main window that keeps the
// WM_USER_FSD_NOTIFICATION messages the session delivers to it.
#pragma once
#include <disc/api_binding.h>
#include <disc/api_session.h>
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "machine_environment.h"
#include "machine_operator.h"

namespace test {

inline std::filesystem::path SystemFolder() {
  return std::filesystem::path(TestMachine()) / "drive_c" / "WINDOWS" / "system32";
}

// Puts the library built at Source into the system folder as Name.
inline void InstallLibrary(const char* Source, const char* Name) {
  std::filesystem::copy_file(Source, SystemFolder() / Name, std::filesystem::copy_options::overwrite_existing);
}

// Ends any session a test left, and takes both names of the library out of the system folder.
inline void RemoveApiLibraries() {
  while (disc::api::IsApiDllLoaded() && disc::ReleaseApiSession(false, true) > 0) {
  }
  disc::TermApiSession(true);
  disc::api::UnloadApiDll();
  // C: ignores case: the machine's own install may have given the library another spelling.
  const auto lower = [](std::string Name) {
    for (char& c : Name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Name;
  };
  std::error_code ignored;
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(SystemFolder(), ignored))
    for (const char* name : {disc::api::kPreferredLibrary, disc::api::kLibrary})
      if (lower(entry.path().filename().string()) == lower(name)) found.push_back(entry.path());
  for (const auto& file : found) std::filesystem::remove(file, ignored);
}

// The real drive access library put where the application finds it by name, and the session
// started over it as the main window starts it (Main may be null, as for a job's own session).
inline ::testing::AssertionResult StartSessionOverRealLibrary(HWND Main, disc::VolumeHandleTable* Table) {
  StartMachine();
  RemoveApiLibraries();
  InstallLibrary(ZEVAPI_PATH, disc::api::kLibrary);
  if (disc::InitApiSession(Main, Table, false)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the session did not start over " << ZEVAPI_PATH;
}

// A top-level window of this thread standing in for the application's main window.
class NotifiedWindow {
 public:
  NotifiedWindow() {
    WNDCLASSA c = {};
    c.lpfnWndProc = Procedure;
    c.lpszClassName = "AppDiscTestMain";
    RegisterClassA(&c);
    Window = CreateWindowExA(0, c.lpszClassName, "Tovanel test", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    Seen().clear();
  }
  ~NotifiedWindow() {
    if (Window) DestroyWindow(Window);
  }
  NotifiedWindow(const NotifiedWindow&) = delete;
  NotifiedWindow& operator=(const NotifiedWindow&) = delete;

  // Handles what is queued for this thread now.
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // wParam and lParam of each notification, in the order they came.
  static std::vector<std::pair<WPARAM, LPARAM>>& Seen() {
    static std::vector<std::pair<WPARAM, LPARAM>> seen;
    return seen;
  }
  HWND Window = nullptr;

 private:
  static LRESULT Procedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == disc::WM_USER_FSD_NOTIFICATION) {
      Seen().push_back({WParam, LParam});
      return 0;
    }
    return DefWindowProcA(Window, Message, WParam, LParam);
  }
};

}  // namespace test
