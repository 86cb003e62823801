// Placement and session registration of the main window's dialogs.
#include "ui/dialog_support.h"

#include <disc/jobs/drive_masks.h>
#include <disc/jobs/job_helpers.h>

#include "ui/main_dlg.h"
#include "ui/start_state.h"

namespace ui {

namespace {
constexpr WPARAM kConsoleDisconnect = 2, kRemoteDisconnect = 4, kSessionLogoff = 6, kSessionLock = 7;

bool SessionsNoticed() { return Start().OsClass >= OS_WINXP; }
}  // namespace

HWND MainWindowHandle() {
  CWnd* main = AfxGetMainWnd();
  return main ? main->m_hWnd : nullptr;
}

void PlaceDialogForOwner(HWND Dialog) {
  HWND main = MainWindowHandle();
  if (!main || main == Dialog) return;
  disc::CenterOnOwnerMonitor(main, Dialog);
  auto* window = dynamic_cast<CMainDlg*>(AfxGetMainWnd());
  if (window && window->IsPlacedForOwner()) {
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

}  // namespace ui
