// The relays through which worker threads have the main window ask the user: each runs its
// question on the window's thread while the worker waits in SendMessage, and answers with it.
#include <com/com_api.h>
#include <disc/app_strings.h>
#include <disc/jobs/job_helpers.h>
#include <disc/jobs/job_messages.h>
#include <disc/span/long_name.h>
#include <shell32/progress_dialog.h>

#include <algorithm>
#include <cstring>

#include "ui/copy_prompts.h"
#include "ui/main_dlg.h"
#include "ui/operation_prompts.h"
#include "ui/private_messages.h"
#include "ui/start_state.h"

namespace {

// Runs dialogs for requests that come in as window messages, mostly with lParam pointing at the
// sender's own record. Such records are used in place, so they must stay valid until the answer is
// back. Modal questions answer with the dialog's result; the rename question also writes the
// accepted name into the sender's buffer. The progress dialog and the span prompt stay open after
// their handler returns and are handed to the sender through its pointer or record. AskOverwrite
// is the sending side of the overwrite question.
constexpr UINT kProgressAnimation = 220;
constexpr UINT kSpanPromptTemplate = 228;
constexpr LRESULT kRenameUse = 1, kRenameCancel = 2, kRenameUseForAll = 3;
constexpr INT_PTR kRenameForAllButton = 1080;

}  // namespace

LRESULT CMainDlg::OnRenameFile(WPARAM, LPARAM lParam) {
  auto* request = reinterpret_cast<RenameFileRequest*>(lParam);
  // The range is tested before the shift, so the shift is not made with a drive out of range;
  // drive 3 needs bit 0x8 in m_dwCurDrives. A refusal answers 0, which is none of the rename
  // answers.
  if (!request || request->Drive >= static_cast<uintptr_t>(kDriveCount) || !(m_dwCurDrives & (1u << request->Drive)))
    return 0;
  CRenameFileDlg dialog;
  dialog.m_parent = this;
  if (request->Folder) dialog.m_folder = reinterpret_cast<const char*>(request->Folder);
  if (request->Detail) dialog.m_detail = reinterpret_cast<const char*>(request->Detail);
  if (request->Name) dialog.m_name = reinterpret_cast<const char*>(request->Name);
  dialog.m_dirRecords = reinterpret_cast<const BYTE*>(request->DirRecords);
  dialog.m_dirRecordsLength = static_cast<uint32_t>(request->DirRecordsLength);
  dialog.m_wide = static_cast<uint32_t>(request->Wide);
  dialog.m_reason = static_cast<uint32_t>(request->Reason);
  // A zero length, like a null text pointer, leaves the dialog's own default standing.
  if (request->MaxLength) dialog.m_maxLength = static_cast<uint32_t>(request->MaxLength);
  dialog.m_done = 0;
  if (!dialog.Create()) return 0;
  dialog.ShowWindow(SW_SHOW);
  // The question's own loop: the thread's messages until it is answered or its window goes.
  while (!dialog.m_done && dialog.m_hWnd && ::IsWindow(dialog.m_hWnd)) {
    MSG message;
    if (!GetMessageA(&message, nullptr, 0, 0)) {
      // GetMessage has taken WM_QUIT off the queue, so it is posted again for the outer loop,
      // which would otherwise not end.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    AfxTranslateAndDispatch(&message);
  }
  if (dialog.m_hWnd) dialog.DestroyWindow();
  // Any other result answers 0, and then, as after a cancel, the sender's buffer is left
  // untouched.
  const LRESULT answer = dialog.m_result == IDOK                 ? kRenameUse
                         : dialog.m_result == kRenameForAllButton ? kRenameUseForAll
                         : dialog.m_result == IDCANCEL            ? kRenameCancel
                                                                  : 0;
  if ((answer == kRenameUse || answer == kRenameUseForAll) && request->Result) {
    // The buffer must hold limit + 1 characters, wide or narrow: with a limit of 64, a name of 70
    // is cut to 64 and the terminator goes in at index 64.
    const size_t limit = dialog.m_maxLength;
    if (request->Wide) {
      auto* out = reinterpret_cast<WCHAR*>(request->Result);
      const size_t n = std::min(dialog.m_acceptedWide.size(), limit);
      std::copy_n(dialog.m_acceptedWide.data(), n, out);
      out[n] = 0;
    } else {
      std::snprintf(reinterpret_cast<char*>(request->Result), limit + 1, "%s", dialog.m_accepted.c_str());
    }
  }
  return answer;
}

LRESULT CMainDlg::OnVerifyErrors(WPARAM wParam, LPARAM lParam) {
  // An erase another program asked for has no one to answer: a disc with defective areas stops it.
  if (s_eraseRequested) return kVerifyStop;
  CDiscErrorsDlg dialog;
  dialog.SetInfo(static_cast<int>(lParam), static_cast<int>(wParam));
  return dialog.DoModal();
}

LRESULT CMainDlg::OnPowerWarning(WPARAM, LPARAM lParam) {
  CPowerWarningDlg dialog;
  dialog.SetInfo(reinterpret_cast<const PowerWarningInfo*>(lParam));
  return dialog.DoModal();
}

LRESULT CMainDlg::OnMakeProgress(WPARAM, LPARAM lParam) {
  auto** out = reinterpret_cast<IProgressDialog**>(lParam);
  if (!out) return 0;
  if (ui::Start().OsClass < ui::OS_WINXP) CoInitialize(nullptr);
  // The object's one reference passes to the sender through its pointer; nothing here releases it.
  // On failure that pointer is not written, so only the answer 0 tells.
  IProgressDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IProgressDialog,
                              reinterpret_cast<void**>(&dialog))) ||
      !dialog)
    return 0;
  *out = dialog;
  dialog->SetAnimation(AfxGetResourceHandle(), kProgressAnimation);
  dialog->StartProgressDialog(m_hWnd, nullptr, 0, nullptr);
  return 1;
}

LRESULT CMainDlg::OnFileOverwrite(WPARAM, LPARAM lParam) {
  COverwriteDlg dialog;
  dialog.SetFileInfo(reinterpret_cast<const OverwritePromptInfo*>(lParam));
  return dialog.DoModal();
}

LRESULT CMainDlg::OnDoMessage(WPARAM, LPARAM lParam) {
  auto* request = reinterpret_cast<SpanPromptRequest*>(lParam);
  if (!request || request->Drive >= static_cast<uint32_t>(kDriveCount)) return 0;
  // On the heap because the prompt outlives this call; only a failed Create deletes it here.
  auto* dialog = new CSpanDlg;
  if (!dialog->Create(kSpanPromptTemplate, this)) {
    delete dialog;
    return 0;
  }
  // The event must exist before Init, which signals it. The wait is on the same thread, so an Init
  // that did not signal would hang the window; without an event the wait is skipped and the prompt
  // still opens.
  request->StartedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  dialog->Init(request);
  request->Dialog = dialog;
  if (request->StartedEvent) {
    WaitForSingleObject(request->StartedEvent, INFINITE);  // Init has signalled it
    CloseHandle(request->StartedEvent);
    request->StartedEvent = nullptr;
  }
  dialog->ShowWindow(SW_SHOWNORMAL);
  disc::CenterOnOwnerMonitor(m_hWnd, dialog->m_hWnd);
  ::SetWindowPos(dialog->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  return 1;
}

LRESULT CMainDlg::OnFixLongName(WPARAM, LPARAM lParam) {
  auto* request = reinterpret_cast<LongNameRequest*>(lParam);
  if (!request || !request->Name || !request->Result) return kLongNameSkip;
  CLongNameDlg dialog;
  dialog.m_request = request;
  return dialog.DoModal();
}

bool CMainDlg::AskAuthoring(const disc::ScanInfo&) {
  CFabrinSpanDlg dialog;
  return dialog.DoModal() == 1;
}

std::string CMainDlg::WebSite() { return m_webLink; }

int CMainDlg::AskOverwrite(const std::string& Destination, const WIN32_FIND_DATAA& Existing,
                           const WIN32_FIND_DATAA& Source) {
  OverwritePromptInfo info = {};
  std::snprintf(info.name, sizeof info.name, "%s", Source.cFileName);
  // Both halves are joined before the shift to KB: high 1 and low 0 is 4294967296 bytes, giving
  // 4194304, and a file under 1024 bytes gives 0.
  info.sourceSizeKB = static_cast<uint32_t>(((uint64_t(Source.nFileSizeHigh) << 32) | Source.nFileSizeLow) >> 10);
  info.sourceTime = Source.ftLastWriteTime;
  info.targetSizeKB = static_cast<uint32_t>(((uint64_t(Existing.nFileSizeHigh) << 32) | Existing.nFileSizeLow) >> 10);
  info.targetTime = Existing.ftLastWriteTime;
  std::snprintf(info.path, sizeof info.path, "%s", Destination.c_str());
  // The send makes the question run on the window's thread, whichever thread asks. An answer other
  // than the two overwrite ones keeps the existing file.
  switch (::SendMessageA(m_hWnd, WM_USER_FILE_OVERWRITE, 0, reinterpret_cast<LPARAM>(&info))) {
    case disc::kOverwrite:
      return disc::kOverwrite;
    case disc::kOverwriteAll:
      return disc::kOverwriteAll;
    default:
      return disc::kKeepExisting;
  }
}

void CMainDlg::ShowFailure(const std::string& Text) { disc::JobMessageBox(Text, IDS_CAPTION, MB_OK | MB_ICONWARNING); }
