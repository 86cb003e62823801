// The extension's application object: the start of the library in the shell's process (API
// session, factories, platform class, eject option words, resource library) and the helpers the
// handlers share (the library's folder, starting a program beside it).
#pragma once
#include <disc/api_session.h>
#include <mfc/mfc.h>

#include <string>

namespace tovshell {

// Platform classes, from the version the machine reports.
enum PlatformClass { kPlatformUnknown = 0, kWin9x = 1, kWinNT4 = 2, kWin2000 = 3, kWinXP = 4, kWinVista = 5 };
int PlatformClassOf(const OSVERSIONINFOA& Version);

// The eject option words' start value from any earlier value.
constexpr DWORD EjectOptionsAtStart(DWORD Value) { return (Value & 0xFF62F211u) | 0x620211u; }

// The longest the extension waits for the application's window after starting the device tool.
constexpr DWORD kWindowWaitLimitMs = 30000;
constexpr DWORD kWindowWaitPauseMs = 100;

class CTovShellApp : public CWinApp {
 public:
  BOOL InitInstance() override;
  int ExitInstance() override;

  // The full path of this library, and its folder with the trailing backslash.
  static std::string GetLibraryPath();
  static std::string GetExtensionFolder();
  // Starts Program of the library's folder with Arguments; lets the user look for it when it
  // will not start. True when it was started.
  bool LaunchProgram(const std::string& Arguments, const std::string& Program);
  void LoadResourceDll();

  int m_nPlatformClass = kPlatformUnknown;
  DWORD m_dwEjectOptions = 0;
  DWORD m_dwEjectOptionsRW = 0;
  disc::VolumeHandleTable m_VolumeHandles;
};

CTovShellApp& App();

// Starts Path with the quoted path and Arguments as its command line; the start-up record asks
// for the default window place and show state.
bool StartProgram(const std::string& Path, const std::string& Arguments);

}  // namespace tovshell
