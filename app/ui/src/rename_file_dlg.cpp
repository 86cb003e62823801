// The rename question for a name the disc cannot hold: the name checked before it is taken.
#include <disc/app_strings.h>
#include <disc/jobs/job_helpers.h>

#include <window_ui.h>

#include "ui/copy_prompts.h"
#include "ui/tovanel_app.h"

namespace {

constexpr UINT kHelpTopic = 210;
constexpr UINT kEmptyText = 120, kEmptyCaption = 130;
constexpr UINT kRefusedText = 180, kRefusedCaption = 186;
constexpr UINT kTakenText = 189, kTakenCaption = 188;
constexpr char16_t kRefused[] = u"\\/:*?\"<>|,[]+=;'";
// Offsets within a directory record, as in ISO 9660: byte 32 holds the identifier's length and the
// identifier itself starts at byte 33.
constexpr size_t kRecordIdLength = 32, kRecordId = 33;

// Title and prompt string ids by the reason the name is asked for.
void ReasonTexts(uint32_t Reason, UINT* Title, UINT* Prompt) {
  *Title = Reason == 0 ? 190 : Reason == 1 ? 186 : 110;
  *Prompt = Reason == 0 ? 191 : Reason == 1 ? 192 : 140;
}

}  // namespace

BEGIN_MESSAGE_MAP(CRenameFileDlg, CDialog)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_COMMAND(kRenameAlternative, OnAcceptAlternative)
  ON_COMMAND(kRenameHelp, ShowHelp)
END_MESSAGE_MAP()

BOOL CRenameFileDlg::Create() { return CDialog::Create(m_nIDTemplate, m_parent); }

void CRenameFileDlg::ShowHelp() {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpTopic, 0);
}

void CRenameFileDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kRenameFolder, m_folder);
  DDX_Text(pDX, kRenameDetail, m_detail);
  DDX_Text(pDX, kRenameEdit, m_name);
}

BOOL CRenameFileDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (m_parent && m_parent->m_hWnd) disc::CenterOnOwnerMonitor(m_parent->m_hWnd, m_hWnd);
  UINT title = 0, prompt = 0;
  ReasonTexts(m_reason, &title, &prompt);
  SetWindowText(disc::AppString(title).c_str());
  ::SetDlgItemTextA(m_hWnd, kRenamePrompt, disc::AppString(prompt).c_str());
  ::SendDlgItemMessageA(m_hWnd, kRenameEdit, EM_LIMITTEXT, m_maxLength, 0);
  return TRUE;
}

void CRenameFileDlg::Refuse(UINT Text, UINT Caption) {
  MessageBoxA(m_hWnd, disc::AppString(Text).c_str(), disc::AppString(Caption).c_str(),
              MB_OK | MB_ICONHAND | MB_TOPMOST | MB_SETFOREGROUND);
  // The edit gets the focus back with its whole text selected, so that typing replaces the refused
  // name.
  HWND edit = ::GetDlgItem(m_hWnd, kRenameEdit);
  ::SetFocus(edit);
  ::SendMessageA(edit, EM_SETSEL, 0, -1);
  ::SendMessageA(edit, EM_SCROLLCARET, 0, 0);
}

bool CRenameFileDlg::NameExists(const std::string& Folder, const std::string& Name, const std::u16string& Wide,
                                const BYTE* Records, uint32_t Length) {
  WIN32_FIND_DATAA found;
  // FindFirstFileA reads * and ? as wildcards, so a name has to pass the test for refused
  // characters in Check before it comes here.
  HANDLE find = FindFirstFileA((Folder + "\\" + Name).c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return true;
  }
  if (!Records) return false;
  // Record by record; a record that runs past the buffer ends the walk.
  for (uint32_t at = 0; at < Length && Records[at] != 0;) {
    const uint32_t size = Records[at];
    if (size > Length - at) break;
    const BYTE* record = Records + at;
    // Moved on before the tests below, so that a skipped record still advances the walk.
    at += size;
    if (size <= kRecordIdLength) continue;
    const size_t idLength = record[kRecordIdLength];
    // An identifier that claims to run past its own record is skipped, which keeps the reads below
    // inside the record.
    if (kRecordId + idLength > size) continue;
    const BYTE* id = record + kRecordId;
    if (idLength == 1 && (id[0] == 0 || id[0] == 1)) continue;  // the folder itself and its parent
    // The identifier holds 16-bit units, high byte first, so "AB" matches the four bytes 00 41 00
    // 42. The comparison is exact, and case counts.
    if (idLength != 2 * Wide.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < Wide.size(); ++i) same = id[2 * i] == (Wide[i] >> 8) && id[2 * i + 1] == (Wide[i] & 0xFF);
    if (same) return true;
  }
  return false;
}

void CRenameFileDlg::Check(uint32_t Result) {
  char typed[1024] = "";
  ::GetDlgItemTextA(m_hWnd, kRenameEdit, typed, sizeof typed);
  std::string name = typed;
  // Only leading spaces go. For a text of nothing but spaces the search gives npos and erase
  // empties the string, so it is refused as empty.
  name.erase(0, name.find_first_not_of(' '));
  if (name.empty()) {
    Refuse(kEmptyText, kEmptyCaption);
    return;
  }
  // Without m_wide only an empty name is refused, and m_acceptedWide keeps its earlier value.
  if (m_wide) {
    std::u16string wide(m_maxLength + 1, u'\0');
    // The length is passed without the terminator, so made counts the name's own characters and
    // the resize cuts off the unused rest.
    const int made = MultiByteToWideChar(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), wide.data(),
                                         static_cast<int>(wide.size()));
    wide.resize(made > 0 ? static_cast<size_t>(made) : 0);
    if (wide.find_first_of(kRefused) != std::u16string::npos) {
      Refuse(kRefusedText, kRefusedCaption);
      return;
    }
    if (NameExists(m_folder.GetString(), name, wide, m_dirRecords, m_dirRecordsLength)) {
      Refuse(kTakenText, kTakenCaption);
      return;
    }
    m_acceptedWide = wide;
  }
  m_accepted = name;
  // The dialog does not end itself: m_done and m_result tell that the question is answered and
  // how. Each refusal returns before this point, which leaves the question open for another name.
  m_done = 1;
  m_result = Result;
}

void CRenameFileDlg::OnOK() { Check(IDOK); }
void CRenameFileDlg::OnAcceptAlternative() { Check(kRenameAlternative); }

void CRenameFileDlg::OnCancel() {
  // Cancelling skips the checks, so an empty or refused name in the edit does not hold the user
  // here, and m_accepted is left untouched.
  m_done = 1;
  m_result = IDCANCEL;
}
