// The main window's format, erase and make-writable flows.
#include "ui/main_dlg.h"

void CMainDlg::OnFormat() {}
void CMainDlg::OnErase() {}
LRESULT CMainDlg::OnFormatRequest(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnEraseRequest(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnFormatDone(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnEraseDone(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnMakeWritable(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnCanShellFormat(WPARAM, LPARAM) { return 0; }
bool CMainDlg::BeginFormat(int, HANDLE*, bool* Cancelled) {
  if (Cancelled) *Cancelled = true;
  return false;
}
