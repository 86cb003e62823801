// The volume name dialog: the disc's new name, checked before anything reaches the disc, set by
// the rename thread.
#include <disc/app_strings.h>
#include <disc/jobs/disc_jobs.h>

#include "ui/dialog_support.h"
#include "ui/disc_info_dialogs.h"
#include "ui/operation_prompts.h"
#include "ui/start_state.h"

namespace {
constexpr int kPromptText = 1012, kLabelEdit = 1014, kHelpButton = 1007;
constexpr int kHelpTopic = 180;
constexpr size_t kLabelChars = 30;
constexpr UINT kPromptFormat = 236, kRefusedName = 184;
}  // namespace

BEGIN_MESSAGE_MAP(CVolName, CDialog)
  ON_COMMAND(kHelpButton, OnHelpButton)
  ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
  ON_COMMAND(IDOK, OnOK)
END_MESSAGE_MAP()

void CVolName::Init(char Letter, std::string* Label) {
  m_prompt = disc::AppStringWith(kPromptFormat, std::string(1, Letter)).c_str();
  m_rootPath = std::string(1, Letter) + ":\\";
  // The pointer is kept and written in OnOK, so the caller's string must outlive the dialog. With
  // null, the dialog shows an empty name and renames nothing.
  m_label = Label;
  m_oldLabel = Label ? *Label : std::string();
  m_newLabel = m_oldLabel.c_str();
  ui::Log(5, "CVolName, Init , DrLetter %c, VolName %s", Letter, m_oldLabel.c_str());
}

void CVolName::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kLabelEdit, m_newLabel);
  DDX_Text(pDX, kPromptText, m_prompt);
}

BOOL CVolName::OnInitDialog() {
  CDialog::OnInitDialog();
  ::SendDlgItemMessageA(m_hWnd, kLabelEdit, EM_LIMITTEXT, kLabelChars, 0);
  ui::PlaceDialogForOwner(m_hWnd);
  ::SetFocus(::GetDlgItem(m_hWnd, kLabelEdit));
  ui::RegisterDialogSessions(m_hWnd);
  // FALSE tells the dialog manager to leave the focus on the edit field, where it was just set.
  return FALSE;
}

void CVolName::OnOK() {
  if (!UpdateData(TRUE)) return;
  std::string label = m_newLabel.GetString();
  // The edit field's limit applies to typing only, so the length is enforced again here.
  if (label.size() > kLabelChars) label.resize(kLabelChars);
  // Checked before anything is written: a refused name never reaches the disc.
  if (!IsUsableVolumeName(label)) {
    ui::ShowMessage(m_hWnd, kRefusedName);
    // The old name returns to the field and the dialog stays open for another try.
    m_newLabel = m_oldLabel.c_str();
    UpdateData(FALSE);
    return;
  }
  m_newLabel = label.c_str();
  // An unchanged name starts no thread and simply closes the dialog.
  if (m_label && label != *m_label) {
    // The request lives here: the thread copies it before it signals.
    disc::RenameVolumeRequest request;
    request.StartedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Keeps the drive without its backslash: "E:\" becomes "E:".
    request.Root = m_rootPath.substr(0, 2);
    request.Label = label;
    // The request is a local and its event is closed below, so a successful return must not come
    // before the thread has signalled.
    if (!request.StartedEvent || !disc::StartJobThread(disc::RenameVolumeThread, &request, request.StartedEvent)) {
      ui::ShowMessage(m_hWnd, disc::kRenameFailedText);
      ui::Log(1, "CVolName, Rename Thread couldn't start");
    } else {
      *m_label = label;
      // Reached once the thread has started; the caller's label already holds the new name,
      // whatever the rename then brings.
      ui::Log(5, "CVolName, OnOK , VolName changed to  %s", label.c_str());
    }
    if (request.StartedEvent) CloseHandle(request.StartedEvent);
  }
  ui::UnregisterDialogSessions(m_hWnd);
  EndDialog(1);
}

void CVolName::OnCancel() {
  ui::Log(5, "CVolName, OnCancel ");
  // Done while the window still exists, as in OnOK.
  ui::UnregisterDialogSessions(m_hWnd);
  EndDialog(0);
}

void CVolName::OnHelpButton() {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpTopic, 0);
}

LRESULT CVolName::OnSessionChange(WPARAM Event, LPARAM) {
  // A session event that ends the dialog takes the cancel path, so no rename is started.
  if (ui::SessionEventEndsDialog(Event)) OnCancel();
  return 0;
}
