// CTovanelApp: the application object. InitInstance runs the whole program: the start-up, the
// single-instance rule, the main window (modal) and the shut-down; it always answers FALSE.
#pragma once
#include <disc/jobs/job_window.h>
#include <mfc/mfc.h>
#include <outside/insertion_popups.h>

#include <atomic>
#include <string>

#include "ui/start_state.h"

// The name of the semaphore whose existence marks a running instance, the title the second
// instance looks for, and how often it looks.
constexpr char kSingleInstanceName[] = "Pyrelle.exe";
constexpr int kInstanceAttempts = 3;
constexpr DWORD kInstanceRetryMs = 1000;
// The exit code of a start that found the running instance's window but could not reach it.
constexpr int kExitHandOverFailed = 1;
// Cross-session drive semaphores: the prefix, then the drive letter.
constexpr char kDriveSemaphorePrefix[] = "Global\\TovanelGlobalMutex";
constexpr char kPopupMutexName[] = "DisableVTBlankdiscPopup";
constexpr ULONG kBlockedPopupKinds = 0x3FE;
// A holder's name as the holder file keeps it: at most this many bytes are read.
constexpr DWORD kHolderNameLimit = 256;

class CTovanelApp : public CWinApp, public disc::CrossSessionDrives {
 public:
  CTovanelApp();
  ~CTovanelApp() override;

  BOOL InitInstance() override;
  // The program's exit code: 0, or kExitHandOverFailed.
  int ExitInstance() override { return m_exitCode; }
  void WinHelp(DWORD_PTR dwData, UINT nCmd) override;

  void ParseCommandLine();
  bool CreateDriveSemaphore(int Index);
  bool TryAcquireDrive(int Index, bool Show) override;
  void ReleaseDriveSemaphore(int Index) override;
  void RecordDriveUser(int Index);
  void WriteDriveUserName(const std::string& Name, int Index);
  void ReadDriveUserName(std::string* Text, int Index);
  void ShowDriveHolder(int Index);
  void BlockMediaINsertionPopups();
  void UnblockMediaINsertionPopups();

  // The path of the drive's holder file, and the help file the help command opens (empty when
  // the application's folder is not registered).
  static std::string DriveUserNamePath(int Index);
  std::string HelpFilePath() const;

  // The cross-session semaphores from start-up step 9 and their end at step 13, for the start
  // and for tests that run a window without InitInstance.
  void OpenDriveSemaphores();
  void CloseDriveSemaphores();
  // Start-up step 10: the popup manager made and registered as our client (null when missing).
  void StartPopupManager();
  void StopPopupManager();
  HANDLE DriveSemaphore(int Index) const { return m_driveSemaphores[Index]; }
  bool HoldsPopupMutex() const { return m_popupMutex != nullptr; }

  int m_osClass = ui::OS_WINXP;
  bool m_sessionActive = true;
  HINSTANCE m_resourceModule = nullptr;
  // The last help asked for: the file (with ">secondary" for a context) and the context.
  std::string m_lastHelpPath;
  UINT m_lastHelpContext = 0;

 private:
  // Start-up step 5: true when this is the only instance; else the first one was told, or the
  // program's exit code says it could not be.
  bool BecomeOnlyInstance(HANDLE* Marker);
  int m_exitCode = 0;
  bool BuildDriveSecurity(SECURITY_DESCRIPTOR* Descriptor, PACL* Acl, PSID Sids[3]) const;

  HANDLE m_driveSemaphores[26] = {};
  // Which of this process's acquires are still to be released, per drive: a release without
  // an acquire would let a second job of another session onto the drive.
  std::atomic<int> m_driveHeld[26] = {};
  HANDLE m_popupMutex = nullptr;
  HMODULE m_advapi = nullptr;
  using AclBuilder = DWORD (*)(ULONG, PEXPLICIT_ACCESS_A, PACL, PACL*);
  AclBuilder m_setEntriesInAcl = nullptr;
  IInsertionPopupManager* m_popupManager = nullptr;

  DECLARE_MESSAGE_MAP()
};

// The application object of this process (null before it is made).
CTovanelApp* TheApp();
