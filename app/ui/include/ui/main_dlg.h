// CMainDlg: the application's only top-level window, a small dialog that takes dropped files,
// shows the current recorder and its disc and carries the user interface through its buttons,
// menus, the notification-area icon and its private messages.
#pragma once
#include <disc/api_session.h>
#include <disc/cd_burning.h>
#include <disc/drop/drop_host.h>
#include <disc/hand_off.h>
#include <disc/jobs/job_window.h>
#include <disc/reg_key.h>
#include <mfc/common_controls.h>
#include <mfc/mfc.h>
#include <shell32/drop_files.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <ui/hot_bitmap_button.h>
#include "ui/resource_ids.h"

class CTovanelApp;
struct OptionsRecord;
namespace disc {
struct DropJob;
}
class CProgressDlg;
class DiscPrepDlg;

constexpr int kDriveCount = disc::kDriveCount;
constexpr int kNoDrive = -1;
// The window's sizes in its two forms.
constexpr int kFullWidth = 119, kFullHeight = 155;
constexpr int kMiniWidth = 259, kMiniHeight = 63;
// Timers: the end-of-session release, the power check, the slid-open small form.
constexpr UINT_PTR kReleaseTimer = 1, kPowerTimer = 2, kSlideTimer = 3;
// The settings key and the subkey every setting is under.
constexpr char kSettingsBase[] = "Software\\Korvane\\Tovanel\\";
constexpr char kSettingsSubKey[] = "Settings";
// After an erase, how long the release waits for the disc to leave: steps of 100 ms.
constexpr DWORD kReleaseStepMs = 100;
constexpr int kReleaseSteps = 200;
// How long the window's end waits for each drop thread still using it.
constexpr DWORD kDropEndLimitMs = 60000;

class CMainDlg : public CDialog, public disc::DropHost, public disc::SpanHost, public disc::HandOffUi {
 public:
  explicit CMainDlg(CWnd* pParent = nullptr);
  ~CMainDlg() override;

  // Runs the window until it is ended (EndMainWindow); its own loop, as the user drives it.
  INT_PTR DoModal() override;
  // Ends the window's loop with Result; the window is destroyed when DoModal returns.
  void EndMainWindow(int Result);
  bool Ended() const { return m_ended; }

  BOOL SelectDrive(int Index);
  int DropFromShell(HDROP Drop, const std::string& Path, int Operation);
  // Waits (at most LimitMs each) for the drop threads this window started; true when all ended.
  bool WaitForDrops(DWORD LimitMs);
  // The drop threads still running.
  size_t RunningDrops();
  void InitDriveSems();
  void CaptureCommandLog(int Index);
  void StopCommandLog(int Index);
  static bool ReadRegistryValue(HKEY Root, const char* Key, const char* Value, DWORD* Type, void* Buffer,
                                DWORD* Size);
  bool IsPlacedForOwner() const;
  // The window-message log's file.
  static std::string MessageLogPath();

  // The settings store.
  void GetRegValues();
  void ReadDefaults();
  void UpdateReg();
  void SavePosition();
  void GetNextVolName(char* Name, size_t Size);
  void OnSettings();
  // The options dialog on Record; true when it accepted (Record then holds the new values).
  bool RunOptionsDialog(OptionsRecord* Record);
  void UpdateSendToShortcuts(bool Exiting);
  bool CreateSendToShortcut(int Index);
  void RemoveSendToShortcut(int Index);
  static std::string SendToShortcutPath(int Index);

  // DropHost: what a drop thread asks of the window.
  disc::JobWindow& Jobs() override { return m_jobs; }
  bool AskAuthoring(const disc::ScanInfo& Info) override;
  std::string WebSite() override;
  bool BeginFormat(int Drive, HANDLE* Done, bool* Cancelled) override;
  // The format flow on the window's thread; the caller holds the drive's job semaphore. 1 when a
  // format job runs (or nothing was to be done: *Started -1), else 0 with the semaphore still the
  // caller's; *Cancelled 1 when the user refused the format's duration.
  int BeginFormat(int Drive, int Ask, int* Started, int* Cancelled);
  // 1 when the erase job was started.
  int EraseDisc(int Drive);
  disc::SpanHost& Spanning() override { return *this; }
  // SpanHost: the span's questions on the copying thread.
  int AskOverwrite(const std::string& Destination, const WIN32_FIND_DATAA& Existing,
                   const WIN32_FIND_DATAA& Source) override;
  void ShowFailure(const std::string& Text) override;
  // HandOffUi: the hand-off's questions on the drop's thread and its changes to the windows.
  int AskDataChoice(const disc::DataChoiceRequest& Request) override;
  bool ConfirmManyFiles() override;
  void HideDriveWindow(int Drive) override;
  void RestoreZOrder() override;
  void MarkForDvdVideoOrder(int Drive) override;

  int CurrentDrive() const { return m_curDrive; }
  ULONG CapableDrives() const { return m_dwCurDrives; }
  const std::string& VolumeName() const { return m_volumeName; }
  bool IsHidden() const { return m_hidden; }
  // The hover tip computed now, as when the pointer comes, unless it already is.
  void RefreshHover();

  // Two job-state flags: the hover text shows the plain tooltip while a job runs.
  int m_jobStateFlags[2] = {};
  // The folder on the disc the next plain drop copies into.
  std::string m_pendingDropDestination;
  std::string m_webLink, m_webLinkText;
  std::string m_reservedText;
  CTovanelApp* m_app = nullptr;
  HFONT m_displayFont = nullptr, m_eastAsianFont = nullptr;
  int m_currentDiscBlank = 0;
  disc::VolumeHandleTable m_volumeHandles;
  HBITMAP m_expandedBitmap = nullptr, m_backgroundBitmap = nullptr;
  HACCEL m_accelerators = nullptr;
  disc::RegKey* m_settings = nullptr;
  HANDLE m_displaySemaphore = nullptr;

  // Settings (the registry values of the same names).
  int m_ShowAtStart = 1;
  int m_ApplicationEnabled = 1;
  int m_ShowEnableDlg = 1;
  int m_ResetChoices = 0;
  DWORD m_DefaultChoices[6] = {};  // video, audio, MP3, slide show, image, DVD-Video
  int m_Compress = 0, m_AllowCompression = 0, m_AskAudio = 1, m_MakeWritable = 0;
  int m_ShowPowerWarning = 1, m_ShowDLWarning = 1;
  int m_ShowChoices[7] = {1, 1, 1, 1, 1, 1, 1};  // audio, MP3, video, DVD, slide, image, mixed
  int m_WriteProtect = 0, m_UseDRTDM = 0, m_UseMRW = 1, m_MountBlank = 0, m_VerifyRW = 1;

  // Per-drive windows and the jobs' state (the drives' job semaphores are in it).
  disc::JobWindow m_jobs;
  CProgressDlg* m_progress[kDriveCount] = {};
  DiscPrepDlg* m_prep[kDriveCount] = {};

  // Animation.
  bool m_animationShown = false, m_animationRunning = false;

  // Modes.
  int m_mini = 0;
  int m_curDrive = kNoDrive;
  ULONG m_dwCurDrives = 0;
  std::string m_volumeName;
  bool m_hidden = false;
  int m_expanded = 0;
  int m_modeReserved = 0;
  bool m_onTopRequest = false, m_optionsOpen = false;
  // The small form's button places once slid open, in the buttons' order (options, open disc,
  // help, eject, mini, hide).
  RECT m_miniButtonRects[6] = {{147, 8, 169, 27}, {169, 8, 191, 27}, {190, 8, 212, 27},
                               {208, 9, 230, 28}, {237, 16, 254, 33}, {237, 4, 254, 21}};

  int m_OnTop = 0, m_SysTray = 1, m_Show = 1, m_Anchor = 1;
  int m_UserX = 0, m_UserY = 0;

  disc::ImapiWatch* m_changeNotify = nullptr;

  // Per drive: copy running (copy engine), job running and progress shown (job flows),
  // notification pending (system events).
  int m_copyRunning[kDriveCount] = {};
  int m_jobRunning[kDriveCount] = {};
  int m_progressShown[kDriveCount] = {};
  int m_notificationPending[kDriveCount] = {};
  bool m_ejectInProgress = false;
  int m_ejectDrive = kNoDrive;

  CAnimateCtrl m_animation;
  CToolTipCtrl m_tooltip;
  HICON m_mainIcon = nullptr;
  std::string m_tooltipText;
  bool m_active = true;
  int m_skin = 0;  // 0 normal, 1 high contrast on a dark window colour, 2 on a light one
  int m_miniFontHeight = 0;
  // Set by the buttons while the pointer is over one of them.
  BOOL m_overButton = FALSE;
  // The place a display change goes back to, and whether the screen is below 800 wide.
  POINT m_displayPosition = {};
  bool m_smallScreen = false;
  // The tip shown while the pointer rests on the window (free space, the web link).
  std::string m_hoverText, m_shownTip;

  HRGN m_fullRegion = nullptr, m_expandedRegion = nullptr;

  CHotBitmapButton m_ejectButton, m_helpButton, m_optionsButton, m_miniButton, m_hideButton, m_openButton;

  int m_defaultDrive = kNoDrive;

  // The flags of the system-event dialogs and the power check.
  bool m_eventDialogOpen[3] = {};
  bool m_powerCheckRunning = false;
  // System events: a suspend or standby was announced; the last end-of-session query was
  // refused; the capable drives last seen; the scan tool offered per drive.
  bool m_suspending = false, m_endSessionRefused = false;
  ULONG m_lastDriveMask = 0;
  int m_scanOffered[kDriveCount] = {};
  // The threads the eject flows and the event handlers started; they use the window's job
  // state until they end, so the window waits for them (pumping) before it goes.
  std::vector<HANDLE> m_eventThreads;
  void KeepEventThread(HANDLE Thread);
  // Starts Routine with Record as a job thread (StartJobThread) and keeps it; false when not
  // started.
  bool StartEventThread(LPTHREAD_START_ROUTINE Routine, void* Record, HANDLE StartedEvent);
  bool WaitForEventThreads(DWORD LimitMs);

  // Process-wide members of the window.
  static bool s_hoverComputed;
  static bool s_mouseOverLink;
  static LONG s_animationLock;
  static int s_miniLayout;
  static HANDLE s_messageLog;
  static HANDLE s_secondSemaphore;
  static bool s_eraseRequested;

 protected:
  void OnFinalRelease() override;
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  // Frame.
  LRESULT OnQueryDragIcon(WPARAM, LPARAM);
  BOOL OnCopyData(CWnd* pWnd, COPYDATASTRUCT* pCopyDataStruct);
  void OnTimer(UINT_PTR nIDEvent);
  void OnSelectDriveCommand(UINT nID);
  LRESULT OnSelectDriveMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnFnkRelease(WPARAM wParam, LPARAM lParam);
  LRESULT OnUnhide(WPARAM wParam, LPARAM lParam);
  LRESULT OnCompleteProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnQuit(WPARAM wParam, LPARAM lParam);
  LRESULT OnDisablePopups(WPARAM wParam, LPARAM lParam);
  LRESULT OnEnablePopups(WPARAM wParam, LPARAM lParam);
  LRESULT OnUnlockUnmounted(WPARAM wParam, LPARAM lParam);
  LRESULT OnFixLongName(WPARAM wParam, LPARAM lParam);
  LRESULT OnRescanDrives(WPARAM wParam, LPARAM lParam);
  LRESULT OnRefreshReg(WPARAM wParam, LPARAM lParam);
  void OnSettingsCommand() { OnSettings(); }

  // Appearance.
  LRESULT OnPaint(WPARAM wParam, LPARAM lParam);
  void OnOption();
  void OnHelp();
  void OnHelpVideo();
  void OnMini();
  void OnHide();
  void OnDriveChoice();
  void OnOnTopToggle();
  LRESULT OnOnTopMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnWindowPosChanging(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnRButtonUp(WPARAM wParam, LPARAM lParam);
  LRESULT OnRButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnDisplayChange(WPARAM wParam, LPARAM lParam);
  void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
  LRESULT OnSysColorChange(WPARAM wParam, LPARAM lParam);
  LRESULT OnTrayIcon(WPARAM wParam, LPARAM lParam);
  LRESULT OnMoveForVista(WPARAM wParam, LPARAM lParam);
  void GetWebLink();
  void LoadSkinBitmaps();
  void BuildRegions();
  void AddTrayIcon();
  void RemoveTrayIcon();
  void CreateTooltip();
  void CreateButtons();
  void DrawBackground();
  // With Broadcast set, older systems are told the disc arrived.
  void DrawDriveText(int Broadcast = 0);
  void CreateFullButtons();
  void CreateMiniButtons();
  void DestroyButtons();
  void RecreateTooltips();
  void SlideSmallForm(int Open);
  void UpdateSmallLayout();
  bool IsCursorInHotRegion();
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam);
  void KeepOnMonitor();
  void MoveOutOfSidebar();
  void ReadStagingFolder();
  // The slid-open small form closes once the cursor has left it.
  void OnSlideTimer();
  // Starts the idle watcher of the window (false when it cannot be started).
  bool StartIdleWatcher();

  // Eject flows.
  void OnEject();
  LRESULT OnEjectRequest(WPARAM wParam, LPARAM lParam);
  // Ejects the drive's disc; ShuttingDown when the window or the session ends.
  int EjectDisc(int Drive, bool ShuttingDown);
  // The write-once and rewritable flows and the plain eject; the caller holds both semaphores.
  int Eject_R(int Drive, bool ShuttingDown);
  int Eject_RW(int Drive, bool ShuttingDown);
  int EjectAll(int Drive);
  // The job semaphore and the cross-session semaphore of the drive given back.
  void ReleaseDrive(int Drive);
  // The eject button's work for Drive (the button, the eject message and the driver's button).
  void EjectFromButton(int Drive);
  void PumpMessages();

  // System events.
  void OnDestroy();
  void OnEndSession(BOOL bEnding);
  BOOL OnQueryEndSession();
  BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  UINT OnPowerBroadcast(UINT nPowerEvent, LPARAM nEventData);
  void OnSessionChange(UINT nSessionState, UINT nId);
  LRESULT OnFsdNotification(WPARAM wParam, LPARAM lParam);
  void MountCapableDrives();
  void RunPowerCheck();
  bool CanShutdownStopBGF();
  // Timer 1: the end-of-session query's holds settled when the session did not end.
  void OnReleaseTimer();
  // Gives back (on loan) the job semaphores of the drives whose eject, format or message
  // dialog is open, and takes them back for the dialogs still open.
  void LendDialogSemaphores(const char* Who, bool Message);
  void ReclaimDialogSemaphores(const char* Who);
  void OnVolumeDriveEvent(UINT Event, int Drive, bool Volume);
  void OnMediaEvent(UINT Event, int Drive);
  BOOL OnQueryRemove(int Drive);
  LRESULT OnMountNotification(int Drive, LPARAM SubCode);
  void OnFaultNotification(int Drive, bool Write);
  int DriveOfHandleBroadcast(const void* Header) const;
  void UpdateIMAPIMonitor(int Drive);
  // The question asked when the user has not yet accepted the application: its result bits.
  int AskToEnable();

  // Drive commands, drops and relays.
  void OnScan();
  void OnExit();
  void OnPasteCommand();
  void OnRename();
  void OnProperties();
  void OnOpenDisc();
  void OnEnableDriveAccess();
  void OnDisableDriveAccess();
  void OnToggleDriveAccess();
  LRESULT OnLButtonDblClk(WPARAM wParam, LPARAM lParam);
  LRESULT OnDropFiles(WPARAM wParam, LPARAM lParam);
  LRESULT OnRefresh(WPARAM wParam, LPARAM lParam);
  LRESULT OnRenameFile(WPARAM wParam, LPARAM lParam);
  LRESULT OnStartRotation(WPARAM wParam, LPARAM lParam);
  LRESULT OnStopRotation(WPARAM wParam, LPARAM lParam);
  LRESULT OnVerifyErrors(WPARAM wParam, LPARAM lParam);
  LRESULT OnPowerWarning(WPARAM wParam, LPARAM lParam);
  LRESULT OnMakeProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnFileOverwrite(WPARAM wParam, LPARAM lParam);
  LRESULT OnDoMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnShellDrop(WPARAM wParam, LPARAM lParam);
  int FindRecorderWithMedia();
  int FindFirstRecorder();
  int GetBestDefaultDrive();
  void InitCommandLog(int Index);
  void CreateDriveWindows(int Drive);
  // Destroys and frees the drive's progress and preparation windows (none is left in its slots).
  void DestroyDriveWindows(int Drive);
  int GetDiscVolName(int Drive, char* Text, size_t Size);
  void StartBusyAnimation();
  void StopBusyAnimation();
  void ShowProp();
  // Starts Routine (a drop or a paste) with Job and waits until it has copied the job.
  void StartDropThread(LPTHREAD_START_ROUTINE Routine, disc::DropJob& Job);

  // Format, erase and make-writable flows.
  void OnFormat();
  void OnEraseCommand();
  LRESULT OnFormatMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnErase(WPARAM wParam, LPARAM lParam);
  // A format asked for by a drop or a span on its own thread, run here: lParam a FormatForJob.
  LRESULT OnBeginFormatForJob(WPARAM wParam, LPARAM lParam);
  void ShowPrepWindow(int Drive, UINT Text);
  void HidePrepWindow(int Drive);
  // Starts the drive's progress window with Request (its started event made here) and shows it;
  // the window, or null when the drive has none.
  HWND StartProgressWindow(int Drive, ProgressStartRequest Request);
  void PointerMove();
  LRESULT OnFormatDone(WPARAM wParam, LPARAM lParam);
  // Ends every format hand-over still waited for, as the window goes.
  void EndFormatHandOvers();
  LRESULT OnEraseDone(WPARAM wParam, LPARAM lParam);
  LRESULT OnMakeWritable(WPARAM wParam, LPARAM lParam);
  LRESULT OnCanShellFormat(WPARAM wParam, LPARAM lParam);

  // About and properties dialogs.
  LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
  void OnAbout();

  DECLARE_MESSAGE_MAP()

 private:
  // Appearance helpers.
  void CreateFormButtons(bool Small);
  void AddTools();
  void ShowSmallFrame(UINT BitmapId);
  void ApplyRegion(HRGN Region);
  std::string ComputeHoverText();
  HFONT DriveTextFont(int* Height);
  void CloseSlideWhenLeft();
  // The window's current screen position, for the settings.
  POINT CurrentPosition() const;
  // Writes a DWORD setting; reads one (false when missing, the member left as it was).
  void WriteSetting(const char* Name, DWORD Value);
  bool ReadSetting(const char* Name, DWORD* Value);
  void ResetChoiceSettings(bool FromWriter);
  void UpdateVolumeName(int Drive);
  void WriteMessageLine(UINT Message, WPARAM wParam, LPARAM lParam);
  void OpenMessageLog();
  void CloseMessageLog();
  // Start steps: the settings key, the drive sessions and the current drive.
  void ChooseCurrentDrive();
  void PlaceAtStart(int* X, int* Y, int* Width, int* Height) const;

  // The drive a drop's target names ("A" the shown one); kNoDrive unless a capable drive's root
  // or a folder on it.
  int DriveOfDropTarget(const char* Target) const;
  void ForgetEndedDrops();

  std::vector<HANDLE> m_dropThreads;
  // Per drive: signalled when the format a drop or span asked for has ended (then forgotten).
  HANDLE m_formatDoneEvent[kDriveCount] = {};
  // The busy animation's count of running jobs.
  std::atomic<long> m_busyCount{0};
  bool m_ended = false;
  int m_endResult = 0;
};

// The main window of this process, null when it does not stand.
CMainDlg* TheMainDlg();
