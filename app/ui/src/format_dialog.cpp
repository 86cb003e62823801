// The format question: the volume name, and quick or full format where the disc allows both.
#include "ui/format_dialog.h"

#include <window_ui.h>
#include <disc/jobs/job_window.h>

#include <cstdio>
#include <string>

#include "ui/main_dlg.h"
#include "ui/operation_prompts.h"
#include "ui/prompt_window.h"

namespace {

// Takes a volume name and a quick or full format from the user and writes the answer into the job
// record given to SetChoice. OnInitDialog sets the checks from the record's chosen item, OnQuick
// and OnFull move Chosen between the two items, and OnOK fills in the item that the checks name.
// The record is shared with the caller by pointer, so changes to Chosen show there at once.
// Session, power and shutdown notices end in OnCancel, which closes with 0 where OnOK closes with
// 1.
constexpr int kLabelEdit = 1035, kFormatGroup = 1074, kQuick = 1036, kFull = 1037, kHelpButton = 1007;
constexpr UINT kHelpTopic = 140;
constexpr UINT kNameRefused = 57350;
constexpr size_t kLabelLimit = 30;
constexpr ULONG kRewritableMedium = 0x20;
constexpr WPARAM kQuerySuspend = 0, kQueryStandby = 1, kSuspend = 4, kStandby = 5;

void Enable(HWND Dialog, int Id, bool On) { ::EnableWindow(::GetDlgItem(Dialog, Id), On); }

}  // namespace

BEGIN_MESSAGE_MAP(CFormatDlg, CDialog)
  ON_WM_WTSSESSION_CHANGE()
  ON_WM_POWERBROADCAST()
  ON_COMMAND(kQuick, OnQuick)
  ON_COMMAND(kFull, OnFull)
  ON_COMMAND(kHelpButton, OnHelpTopic)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_WM_QUERYENDSESSION()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

void CFormatDlg::SetChoice(disc::FormatJobRecord* Job) {
  // The record is borrowed and must outlive the window, since OnDestroy still reads its Drive.
  m_job = Job;
  m_compressionAllowed = Job ? Job->CompressionAllowed & 0xFF : 0;
  if (Job) FormatDialogDrive = Job->Drive;
}

void CFormatDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kLabelEdit, m_label);
}

BOOL CFormatDlg::OnInitDialog() {
  disc::FormatItem* chosen = m_job ? m_job->Chosen : nullptr;
  // The name is set before the base call, which copies m_label into the edit field. strnlen stops
  // at 30 bytes, so a label that fills its space without a terminator is not read past.
  if (chosen) m_label = std::string(chosen->Label, strnlen(chosen->Label, kLabelLimit)).c_str();
  CDialog::OnInitDialog();
  SendDlgItemMessageA(m_hWnd, kLabelEdit, EM_LIMITTEXT, kLabelLimit, 0);
  // With one of the two items missing, the buttons stay as the dialog template has them.
  if (chosen && m_job->Quick && m_job->Full) {
    if (!(chosen->MediaFlags & kRewritableMedium)) {
      // Only a rewritable disc offers the choice.
      Enable(m_hWnd, kFormatGroup, false);
      UpdateData(TRUE);
      Enable(m_hWnd, kQuick, false);
      Enable(m_hWnd, kFull, false);
    } else if (m_job->Full->QuickKind == disc::kQuickMountRainier) {
      Enable(m_hWnd, kFull, false);
    }
    if (chosen == m_job->Quick) {
      CheckDlgButton(m_hWnd, kQuick, BST_CHECKED);
      CheckDlgButton(m_hWnd, kFull, BST_UNCHECKED);
      if (m_job->Full->Type == disc::kFormatNone) Enable(m_hWnd, kFull, false);
    } else {
      CheckDlgButton(m_hWnd, kFull, BST_CHECKED);
      CheckDlgButton(m_hWnd, kQuick, BST_UNCHECKED);
      // When Full is the preset, Quick is switched off, so the user can't go back to it here.
      Enable(m_hWnd, kQuick, false);
    }
  }
  ui::StartSessionNotices(m_hWnd);
  ui::CenterOnParentMonitor(m_hWnd);
  auto* main = dynamic_cast<CMainDlg*>(AfxGetMainWnd());
  if (!main || main->IsPlacedForOwner()) {
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  UpdateData(FALSE);
  return TRUE;
}

// Without a usable quick item the full one is taken; if both have the type kFormatNone, Chosen
// stays as it was.
void CFormatDlg::OnQuick() {
  UpdateData(TRUE);
  if (!m_job) return;
  if (m_job->Quick && m_job->Quick->Type != disc::kFormatNone)
    m_job->Chosen = m_job->Quick;
  else if (m_job->Full && m_job->Full->Type != disc::kFormatNone)
    m_job->Chosen = m_job->Full;
}

void CFormatDlg::OnFull() {
  UpdateData(TRUE);
  if (m_job && m_job->Full) m_job->Chosen = m_job->Full;
}

void CFormatDlg::OnHelpTopic() {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpTopic, 0);
}

// The caller must have tested m_job. Anything but a checked quick button means Full, and the
// result may be null.
disc::FormatItem* CFormatDlg::ChecksChosen() const {
  return IsDlgButtonChecked(m_hWnd, kQuick) == BST_CHECKED ? m_job->Quick : m_job->Full;
}

void CFormatDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  // The name is checked before anything is written to the job: a refused one leaves it as it was.
  std::string label = m_label.GetString();
  if (HasRefusedVolumeCharacter(label)) {
    ui::ShowMessage(m_hWnd, kNameRefused);
    ::SetFocus(::GetDlgItem(m_hWnd, kLabelEdit));
    return;
  }
  if (label.size() > kLabelLimit) label.resize(kLabelLimit);
  // The item is read from the checks, not from Chosen, so the preset counts even when neither
  // button was clicked.
  if (disc::FormatItem* chosen = m_job ? ChecksChosen() : nullptr) {
    m_job->Chosen = chosen;
    if (m_compressionAllowed && chosen->CompressionPossible) chosen->Compress = m_extraValue;
    std::snprintf(chosen->Label, sizeof chosen->Label, "%s", label.c_str());
  }
  ui::StopSessionNotices(m_hWnd);
  EndDialog(1);
}

void CFormatDlg::OnCancel() {
  ui::StopSessionNotices(m_hWnd);
  EndDialog(0);
}

void CFormatDlg::OnSessionChange(UINT Event, UINT) {
  if (ui::IsSessionLeft(Event)) OnCancel();
}

// Both the question (0, 1) and the event itself (4, 5) cancel; TRUE lets the suspend go on.
UINT CFormatDlg::OnPowerBroadcast(UINT Event, LPARAM) {
  if (Event == kQuerySuspend || Event == kQueryStandby || Event == kSuspend || Event == kStandby) OnCancel();
  return TRUE;
}

BOOL CFormatDlg::OnQueryEndSession() {
  if (!Default()) return FALSE;
  // The flow that asked holds the drive: lend its semaphore, so that the end of the session
  // does not wait for it; the flow settles the loan when the cancel reaches it.
  if (m_job && disc::TheJobWindow()) disc::LendJobSemaphore(disc::TheJobWindow(), m_job->Drive);
  OnCancel();
  return TRUE;
}

void CFormatDlg::OnDestroy() {
  CDialog::OnDestroy();
  ui::StopSessionNotices(m_hWnd);
  if (m_job) ui::ClearOpenDrive(FormatDialogDrive, m_job->Drive);
}
