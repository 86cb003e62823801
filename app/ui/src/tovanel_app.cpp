// The application object: start-up, the single-instance rule and shut-down.
#include "ui/tovanel_app.h"

#include <com/com_api.h>
#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/file_rules.h>
#include <disc/main_window.h>

#include <algorithm>

#include "ui/main_dlg.h"
#include "ui/private_messages.h"
#include "ui/single_instance.h"

namespace {
CTovanelApp* gTheApp = nullptr;
}  // namespace

CTovanelApp* TheApp() { return gTheApp; }

BEGIN_MESSAGE_MAP(CTovanelApp, CWinApp)
  ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CTovanelApp::CTovanelApp() : CWinApp("Tovanel") { gTheApp = this; }

CTovanelApp::~CTovanelApp() {
  StopPopupManager();
  CloseDriveSemaphores();
  if (gTheApp == this) gTheApp = nullptr;
}

// Cuts off the program's path and hands the rest to ParseSwitches. From "C:\my-app\x.exe" -a, with
// the quotes, only the part after the closing quote remains; an unquoted path ends at the first
// blank.
void CTovanelApp::ParseCommandLine() {
  const char* line = m_lpCmdLine ? m_lpCmdLine : GetCommandLineA();
  std::string text = line ? line : "";
  // The program's own path comes first: a "-" in a folder's name is no switch.
  size_t at = text.find_first_not_of(" \t");
  if (at != std::string::npos && text[at] == '"') {
    const size_t close = text.find('"', at + 1);
    // Without a closing quote the whole text counts as the path, leaving no switches.
    at = close == std::string::npos ? text.size() : close + 1;
  } else if (at != std::string::npos) {
    at = std::min(text.find_first_of(" \t", at), text.size());
  }
  ui::ParseSwitches(at == std::string::npos ? std::string() : text.substr(at), &ui::Start().Switches);
}

bool CTovanelApp::BecomeOnlyInstance(HANDLE* Marker) {
  ui::InstanceSteps steps;
  steps.TakeMarker = [](HANDLE* Out) {
    HANDLE marker = CreateSemaphoreA(nullptr, 0, 1, kSingleInstanceName);
    // GetLastError must be read straight after the create call. If no semaphore could be made at
    // all, the start goes ahead with a null marker, which InitInstance checks before closing.
    if (!marker || GetLastError() != ERROR_ALREADY_EXISTS) {
      *Out = marker;
      return true;
    }
    // An open handle would keep the name alive after the first instance ends, and every further
    // attempt would find it taken.
    CloseHandle(marker);
    return false;
  };
  steps.FindFirstWindow = [] { return disc::FindMainWindow(); };
  steps.TellFirst = [](HWND First) {
    // Posting only queues the message, so success means that the first instance's window was
    // reached, not that it has acted.
    if (!PostMessageA(First, WM_USER_UNHIDE, 0, 0)) return false;
    const ui::CommandLineSwitches& s = ui::Start().Switches;
    return !s.SelectDrive || PostMessageA(First, disc::WM_USER_SELECT_DRIVE, s.SelectDriveIndex, 0) != FALSE;
  };
  steps.Pause = [] { Sleep(kInstanceRetryMs); };
  const ui::InstanceOutcome outcome = ui::BecomeOnlyInstance(steps, kInstanceAttempts, Marker);
  // Whoever started this start learns that the running instance was not told.
  if (outcome == ui::InstanceOutcome::HandOverFailed) m_exitCode = kExitHandOverFailed;
  return outcome == ui::InstanceOutcome::Only;
}

// Returns FALSE on every path, so MFC starts no message loop of its own: the whole session runs
// inside DoModal.
BOOL CTovanelApp::InitInstance() {
  ui::StartState& start = ui::Start();
  start.Switches = ui::CommandLineSwitches();
  m_sessionActive = true;
  start.Log = new disc::LogFile();
  disc::LoadFileRules();
  // The destructor closes the semaphores even after the early return below, so the handles are
  // nulled before it.
  for (HANDLE& h : m_driveSemaphores) h = nullptr;
  m_popupMutex = nullptr;
  // Must precede the instance check, because handing over reads the parsed switches.
  ParseCommandLine();

  HANDLE instance = nullptr;
  if (!BecomeOnlyInstance(&instance)) {
    delete start.Log;
    start.Log = nullptr;
    return FALSE;
  }

  m_resourceModule = LoadLibraryA("TVLRes.dll");
  if (m_resourceModule) {
    AfxSetResourceHandle(m_resourceModule);
    disc::SetAppStringModule(m_resourceModule);
  }
  if (start.Switches.LoggingOn) {
    // The log goes to the user's own folder, where another user cannot plant or read it.
    const std::string folder = ui::ApplicationDataFolder();
    if (!folder.empty() &&
        start.Log->Open(folder + "\\Tovanel.log", disc::kLogPathIsFile, 15, start.Switches.LogLevel) == disc::kLogOk)
      disc::SetAppLog(start.Log);
  }
  m_osClass = start.OsClass = ui::ComputeOsClass();
  ui::Log(1, "Pyrelle, OS = %d", m_osClass);
  OpenDriveSemaphores();
  StartPopupManager();

  CMainDlg* dialog = new CMainDlg();
  m_pMainWnd = dialog;
  dialog->DoModal();

  disc::ClearFileRules();
  // Closing the last handle frees the name for a start that is still retrying.
  if (instance) CloseHandle(instance);
  ui::Log(1, "Pyrelle, OS = %d Exitting Normally\n", m_osClass);
  CloseDriveSemaphores();
  StopPopupManager();
  m_pMainWnd = nullptr;
  delete dialog;
  // The log is detached before its object is deleted, or a later line would go to freed memory.
  disc::SetAppLog(nullptr);
  delete start.Log;
  start.Log = nullptr;
  return FALSE;
}
