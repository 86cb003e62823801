#include "tovshell_app.h"

#include <disc/main_window.h>
#include <mfc/file_dialog.h>

#include <cstdio>
#include <cstring>

#include "shell_state.h"
#include "string_ids.h"

namespace tovshell {
namespace {

CTovShellApp theApp;

constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tovanel.exe";
constexpr char kResourceLibrary[] = "Lumbrel.dll";
constexpr char kDeviceTool[] = "Probewin";

}  // namespace

CTovShellApp& App() { return theApp; }

int PlatformClassOf(const OSVERSIONINFOA& Version) {
  if (Version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return kWin9x;
  if (Version.dwPlatformId != VER_PLATFORM_WIN32_NT) return kPlatformUnknown;
  if (Version.dwMajorVersion <= 4) return kWinNT4;
  if (Version.dwMajorVersion == 5) return Version.dwMinorVersion == 0 ? kWin2000 : kWinXP;
  return kWinVista;
}

BOOL CTovShellApp::InitInstance() {
  for (disc::VolumeHandleEntry& e : m_VolumeHandles.Drives) {
    e.Volume = INVALID_HANDLE_VALUE;
    e.DeviceNotification = reinterpret_cast<PVOID>(-1);
  }
  if (!disc::InitApiSession(nullptr, &m_VolumeHandles, false)) return FALSE;
  State().SessionStarted = true;
  COleObjectFactory::RegisterAll();
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version)) m_nPlatformClass = PlatformClassOf(version);
  m_dwEjectOptions = EjectOptionsAtStart(m_dwEjectOptions);
  m_dwEjectOptionsRW = EjectOptionsAtStart(m_dwEjectOptionsRW);
  LoadResourceDll();
  State().AppTitle = LoadText(kStringAppTitle);
  return TRUE;
}

int CTovShellApp::ExitInstance() {
  if (State().SessionStarted) disc::ReleaseApiSession(false, false);
  State().SessionStarted = false;
  return CWinApp::ExitInstance();
}

// The Path value is taken as a folder that ends in its backslash: nothing is inserted, so a
// value without one names a library that does not load and the library's own texts stay.
void CTovShellApp::LoadResourceDll() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  char folder[MAX_PATH] = "";
  DWORD size = sizeof folder - 1, type = 0;
  const LONG read = RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return;
  folder[size < sizeof folder ? size : sizeof folder - 1] = '\0';
  const std::string path = std::string(folder) + kResourceLibrary;
  // Only a full path: a bare name would be looked for in folders the user may not own.
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return;
  if (HMODULE resources = LoadLibraryA(path.c_str())) AfxSetResourceHandle(resources);
}

std::string CTovShellApp::GetLibraryPath() {
  HMODULE self = nullptr;
  char path[MAX_PATH] = "";
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&theApp), &self))
    return "";
  const DWORD length = GetModuleFileNameA(self, path, sizeof path);
  return length && length < sizeof path ? std::string(path, length) : std::string();
}

std::string CTovShellApp::GetExtensionFolder() {
  const std::string full = GetLibraryPath();
  const size_t slash = full.find_last_of('\\');
  return slash == std::string::npos ? "" : full.substr(0, slash + 1);
}

bool StartProgram(const std::string& Path, const std::string& Arguments) {
  // The program's own path comes first, quoted, so that blanks in it never start an argument.
  std::string line = "\"" + Path + "\"";
  if (!Arguments.empty() && Arguments[0] != ' ') line += ' ';
  line += Arguments;
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESIZE;
  start.wShowWindow = SW_SHOWDEFAULT;
  start.dwX = start.dwY = start.dwXSize = start.dwYSize = static_cast<DWORD>(CW_USEDEFAULT);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(Path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

bool CTovShellApp::LaunchProgram(const std::string& Arguments, const std::string& Program) {
  std::string path = GetExtensionFolder() + Program;
  for (;;) {
    if (StartProgram(path, Arguments)) break;
    char text[MAX_PATH + 600];
    std::snprintf(text, sizeof text, LoadText(kStringCannotStart).c_str(), path.c_str());
    const std::string question = std::string(text) + "\n" + LoadText(kStringLocateProgram);
    if (MessageBoxA(nullptr, question.c_str(), State().AppTitle.c_str(),
                    MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND) != IDYES)
      return false;
    CFileDialog locate(TRUE, "EXE", State().AppTitle.c_str(), OFN_HIDEREADONLY,
                       "Programs|*.EXE|All Files (*.*)|*.*||");
    if (locate.DoModal() != IDOK) return false;
    path = static_cast<LPCSTR>(locate.GetPathName());
  }
  if (Program.rfind(kDeviceTool, 0) != 0) return true;
  // The device tool shows the drive the application selects; the wait is bounded so that the
  // shell's window thread never hangs on a tool that brings no window up.
  for (DWORD waited = 0; waited < kWindowWaitLimitMs; waited += kWindowWaitPauseMs) {
    if (HWND app = disc::FindMainWindow()) {
      disc::AskMainWindow(app, disc::WM_USER_SELECT_DRIVE, static_cast<WPARAM>(State().CurrentDrive), 0);
      break;
    }
    Sleep(kWindowWaitPauseMs);
  }
  return true;
}

}  // namespace tovshell
