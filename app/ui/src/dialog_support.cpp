// Placement and session registration of the main window's dialogs.
#include "ui/dialog_support.h"

#include <disc/jobs/drive_masks.h>
#include <disc/jobs/job_helpers.h>

#include "ui/main_dlg.h"
#include "ui/start_state.h"

namespace ui {

namespace {
// Codes that WM_WTSSESSION_CHANGE carries in WPARAM; connect, logon and unlock are left out, so
// they close nothing.
constexpr WPARAM kConsoleDisconnect = 2, kRemoteDisconnect = 4, kSessionLogoff = 6, kSessionLock = 7;

bool SessionsNoticed() { return Start().OsClass >= OS_WINXP; }
}  // namespace

HWND MainWindowHandle() {
  CWnd* main = AfxGetMainWnd();
  return main ? main->m_hWnd : nullptr;
}

// Does nothing without a main window, or when Dialog is the main window itself and so has no owner
// to be centred on.
void PlaceDialogForOwner(HWND Dialog) {
  HWND main = MainWindowHandle();
  if (!main || main == Dialog) return;
  disc::CenterOnOwnerMonitor(main, Dialog);
  auto* window = dynamic_cast<CMainDlg*>(AfxGetMainWnd());
  if (window && window->IsPlacedForOwner()) {
    // Going topmost and straight back lifts Dialog above other windows without leaving it pinned
    // there; these flags keep the position that the centring has just set.
    constexpr UINT keep = SWP_NOMOVE | SWP_NOSIZE;
    ::SetWindowPos(Dialog, HWND_TOPMOST, 0, 0, 0, 0, keep);
    ::SetWindowPos(Dialog, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
  }
}

void RegisterDialogSessions(HWND Dialog) {
  if (SessionsNoticed()) disc::RegisterSessionNotification(Dialog);
}

void UnregisterDialogSessions(HWND Dialog) {
  if (SessionsNoticed()) disc::UnregisterSessionNotification(Dialog);
}

bool SessionEventEndsDialog(WPARAM Event) {
  return Event == kConsoleDisconnect || Event == kRemoteDisconnect || Event == kSessionLogoff || Event == kSessionLock;
}

BEGIN_MESSAGE_MAP(CSessionBoundDlg, CDialog)
  ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL CSessionBoundDlg::OnInitDialog() {
  const BOOL result = CDialog::OnInitDialog();
  RegisterDialogSessions(m_hWnd);
  // Tells OnDestroy that there is a registration to undo.
  m_registered = true;
  return result;
}

LRESULT CSessionBoundDlg::OnSessionChange(WPARAM Event, LPARAM) {
  // DoModal then returns m_declined to its caller; other session events leave the dialog open.
  if (SessionEventEndsDialog(Event)) EndDialog(static_cast<int>(m_declined));
  return 0;
}

void CSessionBoundDlg::OnDestroy() {
  // Must run while m_hWnd is still valid, so before the base class handles the destruction.
  if (m_registered) UnregisterDialogSessions(m_hWnd);
  m_registered = false;
  CDialog::OnDestroy();
}

}  // namespace ui
