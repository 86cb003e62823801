// The main window's per-drive windows: the job semaphore, the progress window and the
// preparation notice of each drive, made hidden when the drive is first used and kept, owned by
// the main window, until the drive goes or the window ends.
#include "ui/disc_prep_dlg.h"
#include "ui/main_dlg.h"
#include "ui/progress_dlg.h"
#include "ui/resource_ids.h"
#include "ui/start_state.h"

namespace {

// Makes the window of Dialog from Template, hidden and owned by Main, into Slot and Handle;
// nothing when it cannot be made.
template <typename Dialog>
void MakeDriveWindow(CMainDlg* Main, UINT Template, Dialog*& Slot, HWND& Handle, const char* What, int Drive) {
  if (Slot) return;
  auto* dialog = new Dialog(Main);
  if (!dialog->Create(Template, Main)) {
    ui::Log(1, "CreateDriveWindows, no %s window for drive %d", What, Drive);
    delete dialog;
    return;
  }
  Slot = dialog;
  Handle = dialog->m_hWnd;
}

}  // namespace

void CMainDlg::CreateDriveWindows(int Drive) {
  if (Drive < 0 || Drive >= kDriveCount) return;
  if (!m_jobs.JobSemaphore[Drive]) m_jobs.JobSemaphore[Drive] = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  if (!m_hWnd) return;
  MakeDriveWindow(this, IDD_PROGRESS, m_progress[Drive], m_jobs.ProgressWindow[Drive], "progress", Drive);
  MakeDriveWindow(this, IDD_DISC_PREP, m_prep[Drive], m_jobs.PrepWindow[Drive], "preparation", Drive);
}

void CMainDlg::DestroyDriveWindows(int Drive) {
  if (Drive < 0 || Drive >= kDriveCount) return;
  m_jobs.ProgressWindow[Drive] = nullptr;
  m_jobs.PrepWindow[Drive] = nullptr;
  if (CProgressDlg* progress = m_progress[Drive]) {
    m_progress[Drive] = nullptr;
    if (progress->m_hWnd) progress->DestroyWindow();
    delete progress;
  }
  if (DiscPrepDlg* prep = m_prep[Drive]) {
    m_prep[Drive] = nullptr;
    if (prep->m_hWnd) prep->DestroyWindow();
    delete prep;
  }
}
