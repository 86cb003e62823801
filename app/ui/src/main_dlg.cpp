// The main window's frame: construction, the start of the window, its own loop, destruction and
// the message map.
#include "ui/main_dlg.h"

#include <disc/api_session.h>
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/jobs/drive_masks.h>
#include <image_resources/image_resources.h>

#include "ui/private_messages.h"
#include "ui/start_state.h"
#include "ui/tovanel_app.h"

namespace {

// Builds the main window's object, runs the window in a message loop of its own and releases what
// the object holds. The constructor fills m_jobs and publishes the object through gMainDlg,
// SetJobWindow and SetHandOffUi; the destructor withdraws each of these if it still names this
// object. DoModal creates the window and pumps messages until EndMainWindow sets m_ended, the
// window is gone or WM_QUIT arrives. Posted messages pass PreTranslateMessage first and sent ones
// enter at WindowProc, which is why each has its own test for requests that carry an address.
// InitDriveSems brings semaphores and drive windows into line with m_dwCurDrives.
CMainDlg* gMainDlg = nullptr;

// The window class other programs find the window by; the dialog manager gives windows of a
// class with the plain default procedure the dialog procedure.
void RegisterMainWindowClass() {
  // The flag is set only on success, so a failed registration is tried again by the next object. A
  // class that already exists counts as success.
  static bool registered = false;
  if (registered) return;
  WNDCLASSA c = {};
  c.lpfnWndProc = DefWindowProcA;
  c.lpszClassName = disc::kMainWindowClass;
  c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  registered = RegisterClassA(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

CMainDlg* TheMainDlg() { return gMainDlg; }

bool CMainDlg::s_hoverComputed = false;
bool CMainDlg::s_mouseOverLink = false;
// 0 means free and 1 taken; it is changed through atomic operations that let one holder in at a
// time.
LONG CMainDlg::s_animationLock = 0;
int CMainDlg::s_miniLayout = 0;
HANDLE CMainDlg::s_messageLog = nullptr;
HANDLE CMainDlg::s_secondSemaphore = nullptr;
bool CMainDlg::s_eraseRequested = false;

// Many commands are entered under two ids, such as 1300 and 32773 for OnMini. A change of handler
// has to be made for both, or the two ways to the command part.
BEGIN_MESSAGE_MAP(CMainDlg, CDialog)
  ON_WM_DESTROY()
  ON_MESSAGE(WM_SYSCOMMAND, OnSysCommand)
  ON_MESSAGE(WM_PAINT, OnPaint)
  ON_COMMAND(1200, OnOption)
  ON_COMMAND(32771, OnOption)
  ON_COMMAND(ID_HELP, OnHelp)
  ON_COMMAND(1100, OnHelp)
  ON_COMMAND(32774, OnHelp)
  ON_COMMAND(3000, OnHelpVideo)
  ON_COMMAND(1000, OnEject)
  ON_COMMAND(32776, OnEject)
  ON_COMMAND(1300, OnMini)
  ON_COMMAND(32773, OnMini)
  ON_COMMAND(1400, OnHide)
  ON_COMMAND(32775, OnHide)
  ON_WM_ENDSESSION()
  ON_COMMAND(1500, OnSettingsCommand)
  ON_COMMAND(32788, OnSettingsCommand)
  ON_COMMAND(1600, OnScan)
  ON_COMMAND(1700, OnFormat)
  ON_COMMAND(32781, OnFormat)
  ON_COMMAND(2200, OnEraseCommand)
  ON_COMMAND(32783, OnEraseCommand)
  ON_COMMAND(2800, OnExit)
  ON_COMMAND(32791, OnExit)
  ON_COMMAND(1800, OnPasteCommand)
  ON_COMMAND(32784, OnPasteCommand)
  ON_COMMAND(1900, OnRename)
  ON_COMMAND(32782, OnRename)
  ON_COMMAND(2000, OnDriveChoice)
  ON_COMMAND(32780, OnDriveChoice)
  ON_COMMAND(2100, OnProperties)
  ON_COMMAND(32779, OnProperties)
  ON_COMMAND(2300, OnOpenDisc)
  ON_COMMAND(32772, OnOpenDisc)
  ON_COMMAND(2900, OnAbout)
  ON_COMMAND(32786, OnAbout)
  ON_COMMAND(2600, OnOnTopToggle)
  ON_COMMAND(32778, OnOnTopToggle)
  ON_COMMAND(3200, OnEnableDriveAccess)
  ON_COMMAND(3300, OnDisableDriveAccess)
  ON_COMMAND(32792, OnToggleDriveAccess)
  ON_MESSAGE(WM_WINDOWPOSCHANGING, OnWindowPosChanging)
  ON_MESSAGE(WM_QUERYDRAGICON, OnQueryDragIcon)
  ON_MESSAGE(WM_MOUSEMOVE, OnMouseMove)
  ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
  ON_MESSAGE(WM_LBUTTONDOWN, OnLButtonDown)
  ON_MESSAGE(WM_RBUTTONUP, OnRButtonUp)
  ON_MESSAGE(WM_RBUTTONDOWN, OnRButtonDown)
  ON_MESSAGE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
  ON_MESSAGE(WM_DROPFILES, OnDropFiles)
  ON_WM_DEVICECHANGE()
  ON_WM_POWERBROADCAST()
  ON_WM_QUERYENDSESSION()
  ON_WM_WTSSESSION_CHANGE()
  ON_WM_COPYDATA()
  ON_WM_TIMER()
  ON_MESSAGE(WM_DISPLAYCHANGE, OnDisplayChange)
  ON_WM_ACTIVATE()
  ON_MESSAGE(WM_SYSCOLORCHANGE, OnSysColorChange)
  ON_MESSAGE(WM_USER_ICON, OnTrayIcon)
  ON_MESSAGE(WM_USER_DISC_FORMAT, OnFormatMessage)
  ON_MESSAGE(WM_USER_DISC_EJECT, OnEjectRequest)
  ON_MESSAGE(disc::WM_USER_DISC_ERASE, OnErase)
  ON_MESSAGE(disc::WM_USER_SELECT_DRIVE, OnSelectDriveMessage)
  ON_MESSAGE(WM_USER_FNK_RELEASE, OnFnkRelease)
  ON_MESSAGE(WM_USER_REFRESH_REG, OnRefreshReg)
  ON_MESSAGE(WM_USER_FORMAT_DONE, OnFormatDone)
  ON_MESSAGE(WM_USER_ERASE_DONE, OnEraseDone)
  ON_MESSAGE(WM_USER_QUIT, OnQuit)
  ON_MESSAGE(WM_USER_REFRESH, OnRefresh)
  ON_MESSAGE(WM_USER_MAKEWRITABLE, OnMakeWritable)
  ON_MESSAGE(WM_USER_RENAME_FILE, OnRenameFile)
  ON_MESSAGE(WM_USER_UNHIDE, OnUnhide)
  ON_MESSAGE(WM_USER_START_ROTATION, OnStartRotation)
  ON_MESSAGE(WM_USER_STOP_ROTATION, OnStopRotation)
  ON_MESSAGE(WM_USER_CANSHELLFORMAT, OnCanShellFormat)
  ON_MESSAGE(WM_USER_COMPLETEPROGRESS, OnCompleteProgress)
  ON_MESSAGE(WM_USER_DISABLEAUTOPLAYPOPUPS, OnDisablePopups)
  ON_MESSAGE(WM_USER_ENABLEAUTOPLAYPOPUPS, OnEnablePopups)
  ON_MESSAGE(WM_USER_FNK_UNLOCKANDUNBLOCKUNMOUNTED, OnUnlockUnmounted)
  ON_MESSAGE(WM_USER_VERIFY_ERRORS, OnVerifyErrors)
  ON_MESSAGE(WM_USER_POWER_WARNING, OnPowerWarning)
  ON_MESSAGE(WM_USER_MAKE_PROGRESS, OnMakeProgress)
  ON_MESSAGE(WM_USER_FILE_OVERWRITE, OnFileOverwrite)
  ON_MESSAGE(WM_USER_DO_MESSAGE, OnDoMessage)
  ON_MESSAGE(WM_USER_SHELL_DROP, OnShellDrop)
  ON_MESSAGE(WM_USER_ONTOP, OnOnTopMessage)
  ON_MESSAGE(WM_USER_FIX_LONGNAME, OnFixLongName)
  ON_MESSAGE(WM_USER_BEGIN_FORMAT_FOR_JOB, OnBeginFormatForJob)
  ON_MESSAGE(disc::WM_USER_RESCAN_DRIVES, OnRescanDrives)
  ON_MESSAGE(WM_USER_MOVEFORVISTA, OnMoveForVista)
  ON_MESSAGE(disc::WM_USER_FSD_NOTIFICATION, OnFsdNotification)
  ON_COMMAND_RANGE(ID_SELECT_DRIVE_FIRST, ID_SELECT_DRIVE_LAST, OnSelectDriveCommand)
END_MESSAGE_MAP()

CMainDlg::CMainDlg(CWnd* pParent) : CDialog(IDD_MAIN_DIALOG, pParent) {
  gMainDlg = this;
  RegisterMainWindowClass();
  m_ApplicationEnabled = 1;
  HIGHCONTRASTA contrast = {};
  contrast.cbSize = sizeof contrast;
  // Under high contrast a window colour of 0, which is black, gives skin 1 and any other colour
  // skin 2. Otherwise m_skin keeps its initial value.
  if (SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
      (contrast.dwFlags & HCF_HIGHCONTRASTON))
    m_skin = GetSysColor(COLOR_WINDOW) != 0 ? 2 : 1;
  // One count of at most one makes the semaphore a lock. Unlike a mutex it has no owning thread,
  // so another thread may release it.
  m_displaySemaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  if (!s_secondSemaphore) s_secondSemaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  m_tooltipText = disc::AppString(IDS_MAIN_TOOLTIP);
  ui::Start().MainTooltipText = m_tooltipText;
  m_app = TheApp();
  m_mainIcon = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_MAIN));
  // m_jobs gets the address of a member here, so it must not be used after this object is gone.
  m_jobs.Handles = &m_volumeHandles;
  m_jobs.CrossSession = m_app;
  m_jobs.OsClass = ui::Start().OsClass;
  OpenMessageLog();
  m_changeNotify = disc::StartChangeNotifyThread();
  m_jobs.StagingWatch = m_changeNotify;
  disc::SetJobWindow(&m_jobs);
  disc::SetHandOffUi(this);
}

CMainDlg::~CMainDlg() {
  // The window goes first, while the semaphores, bitmaps and drive windows that its handlers may
  // reach still exist.
  if (m_hWnd) DestroyWindow();
  for (int i = 0; i < kDriveCount; ++i) DestroyDriveWindows(i);
  if (m_jobs.OsClass >= ui::OS_WIN2000)
    for (int i = 0; i < kDriveCount; ++i) disc::CloseDriveNotification(&m_jobs, i);
  for (int i = 0; i < kDriveCount; ++i) {
    if (m_jobs.JobSemaphore[i]) CloseHandle(m_jobs.JobSemaphore[i]);
    m_jobs.JobSemaphore[i] = nullptr;
  }
  if (m_changeNotify) disc::StopChangeNotifyThread(m_changeNotify);
  m_changeNotify = nullptr;
  if (m_displaySemaphore) CloseHandle(m_displaySemaphore);
  delete m_settings;
  CloseMessageLog();
  for (HRGN* region : {&m_fullRegion, &m_expandedRegion})
    if (*region) DeleteObject(*region);
  for (HBITMAP* bitmap : {&m_expandedBitmap, &m_backgroundBitmap})
    if (*bitmap) DeleteObject(*bitmap);
  // The test keeps a newer object's registration from being wiped by the end of an older one.
  if (disc::TheJobWindow() == &m_jobs) disc::SetJobWindow(nullptr);
  if (disc::TheHandOffUi() == this) disc::SetHandOffUi(nullptr);
  if (gMainDlg == this) gMainDlg = nullptr;
}

void CMainDlg::OnFinalRelease() {
  CDialog::OnFinalRelease();
  ui::Log(1, "OnFinalRelease");
}

void CMainDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  // The control is subclassed once: when values go to the window and m_animation has no handle
  // yet. Later calls of UpdateData(FALSE) pass by.
  if (!pDX->m_bSaveAndValidate && !m_animation.m_hWnd) {
    if (HWND control = ::GetDlgItem(m_hWnd, IDC_ANIMATION)) m_animation.SubclassWindow(control);
  }
}

// Gives -1 when the window can't be created or WM_QUIT ends the loop, otherwise the result left by
// EndMainWindow, or 0 if the window went away without it.
INT_PTR CMainDlg::DoModal() {
  m_ended = false;
  m_endResult = 0;
  if (!Create(IDD_MAIN_DIALOG, m_pParentWnd)) return -1;
  MSG msg;
  while (!m_ended && m_hWnd) {
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      // GetMessage has taken WM_QUIT out of the queue. It is posted again with its exit code so
      // that an outer loop ends as well.
      PostQuitMessage(static_cast<int>(msg.wParam));
      m_endResult = -1;
      break;
    }
    AfxTranslateAndDispatch(&msg);
  }
  if (m_hWnd) DestroyWindow();
  return m_endResult;
}

// The loop tests m_ended after the current message has been dispatched, so the caller's handler
// still runs to its end before DoModal destroys the window.
void CMainDlg::EndMainWindow(int Result) {
  m_endResult = Result;
  m_ended = true;
  EndDialog(Result);
}

BOOL CMainDlg::PreTranslateMessage(MSG* pMsg) {
  // A request that carries an address is for this process's own senders, which send it: a
  // posted one (from another program, or one that outlives its record) is dropped.
  if (pMsg->hwnd == m_hWnd && ui::CarriesAddress(pMsg->message)) return TRUE;
  // Accelerators come before the dialog's own key handling, which could otherwise use up the key.
  if (m_accelerators && TranslateAcceleratorA(m_hWnd, m_accelerators, pMsg)) return TRUE;
  if (m_tooltip.m_hWnd) m_tooltip.RelayEvent(pMsg);
  return CDialog::PreTranslateMessage(pMsg);
}

LRESULT CMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Another program may send the private messages only as numbers: one that would make this
  // window follow an address is refused.
  DWORD sender = 0;
  if (ui::CarriesAddress(message) && GetCopyDataSender(&sender, nullptr, 0)) return 0;
  return CDialog::WindowProc(message, wParam, lParam);
}

// The log line is written on the way to the default handling, so a message that a handler answers
// without calling Default() leaves none.
LRESULT CMainDlg::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  WriteMessageLine(message, wParam, lParam);
  return CDialog::DefWindowProc(message, wParam, lParam);
}

// Size goes in as the buffer's capacity in bytes and comes back as the length of the data.
// Registry text may lack its terminator, so the caller has to provide one and check Type.
bool CMainDlg::ReadRegistryValue(HKEY Root, const char* Key, const char* Value, DWORD* Type, void* Buffer,
                                 DWORD* Size) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(Root, Key, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  const LONG result = RegQueryValueExA(key, Value, nullptr, Type, static_cast<BYTE*>(Buffer), Size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool CMainDlg::IsPlacedForOwner() const { return !m_OnTop || m_hidden; }

POINT CMainDlg::CurrentPosition() const {
  RECT r = {};
  if (m_hWnd) ::GetWindowRect(m_hWnd, &r);
  return {r.left, r.top};
}

// May be called again whenever the mask changes. With a mask of 0x18, drives 3 and 4 get a
// semaphore and windows and all others lose theirs. An existing semaphore is kept, because a new
// one would forget that a job holds it.
void CMainDlg::InitDriveSems() {
  ui::Log(1, "InitDriveSems, Called");
  for (int i = 0; i < kDriveCount; ++i) {
    if (m_dwCurDrives & (1u << i)) {
      ui::Log(1, "InitDriveSems, drive %d is initialized", i);
      if (!m_jobs.JobSemaphore[i]) m_jobs.JobSemaphore[i] = CreateSemaphoreA(nullptr, 1, 1, nullptr);
      CreateDriveWindows(i);
    } else {
      if (m_jobs.JobSemaphore[i]) CloseHandle(m_jobs.JobSemaphore[i]);
      // The cleared entry lets a later pass make a new semaphore when the drive returns.
      m_jobs.JobSemaphore[i] = nullptr;
      DestroyDriveWindows(i);
    }
  }
}

void CMainDlg::UpdateVolumeName(int Drive) {
  char label[64] = "";
  // A failed read gives an empty name, so the name of the previous disc does not stay behind here
  // or in m_jobs.
  if (!disc::GetMediaVolumeName(Drive, label, sizeof label)) label[0] = '\0';
  m_volumeName = label;
  m_jobs.SetVolumeName(m_volumeName);
}
