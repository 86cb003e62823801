// The operation prompts' placing and session notices.
#include "ui/prompt_window.h"

#include <window_ui.h>
#include <disc/jobs/drive_masks.h>
#include <disc/jobs/job_helpers.h>
#include <mfc/mfc.h>

#include "ui/start_state.h"

namespace ui {

namespace {
// Codes that WM_WTSSESSION_CHANGE carries in wParam when the user leaves the session; connecting,
// logging on and unlocking have others.
constexpr WPARAM kConsoleDisconnect = 2, kRemoteDisconnect = 4, kLogoff = 6, kLock = 7;
}  // namespace

void CenterOnParentMonitor(HWND Dialog) {
  HWND owner = GetWindow(Dialog, GW_OWNER);
  if (!owner) {
    CWnd* main = AfxGetMainWnd();
    owner = main ? main->m_hWnd : nullptr;
  }
  // With neither an owner nor a main window the dialog stays where it was.
  if (owner) disc::CenterOnOwnerMonitor(owner, Dialog);
}

void ShowOnTopMost(HWND Dialog) {
  BringWindowToTop(Dialog);
  SetWindowPos(Dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void StartSessionNotices(HWND Dialog) {
  if (Start().OsClass >= OS_WINXP) disc::RegisterSessionNotification(Dialog);
}

void StopSessionNotices(HWND Dialog) {
  if (Start().OsClass >= OS_WINXP) disc::UnregisterSessionNotification(Dialog);
}

bool IsSessionLeft(WPARAM Event) {
  return Event == kConsoleDisconnect || Event == kRemoteDisconnect || Event == kLogoff || Event == kLock;
}

}  // namespace ui

namespace ui {
void ClearOpenDrive(std::atomic<int>& Open, int Drive) {
  int expected = Drive;
  // Frees the slot only while it still names this drive: for Drive 3 a slot holding 3 becomes -1,
  // but one holding 4 is kept, where a plain store would wipe out the other drive's entry.
  Open.compare_exchange_strong(expected, -1);
}
}  // namespace ui
