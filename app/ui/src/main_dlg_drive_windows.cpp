// The main window's per-drive windows: the job semaphore, the progress window and the
// preparation notice of each drive, made hidden when the drive is first used and kept, owned by
// the main window, until the drive goes or the window ends.
#include "ui/disc_prep_dlg.h"
#include "ui/main_dlg.h"
#include "ui/progress_dlg.h"
#include "ui/resource_ids.h"
#include "ui/start_state.h"

void CMainDlg::CreateDriveWindows(int Drive) {
  if (Drive < 0 || Drive >= kDriveCount) return;
  if (!m_jobs.JobSemaphore[Drive]) m_jobs.JobSemaphore[Drive] = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  if (!m_hWnd) return;
  if (!m_progress[Drive]) {
    auto* progress = new CProgressDlg(this);
    if (progress->Create(IDD_PROGRESS, this)) {
      m_progress[Drive] = progress;
      m_jobs.ProgressWindow[Drive] = progress->m_hWnd;
    } else {
      ui::Log(1, "CreateDriveWindows, no progress window for drive %d", Drive);
      delete progress;
    }
  }
  if (!m_prep[Drive]) {
    auto* prep = new DiscPrepDlg(this);
    if (prep->Create(IDD_DISC_PREP, this)) {
      m_prep[Drive] = prep;
      m_jobs.PrepWindow[Drive] = prep->m_hWnd;
    } else {
      ui::Log(1, "CreateDriveWindows, no preparation window for drive %d", Drive);
      delete prep;
    }
  }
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
