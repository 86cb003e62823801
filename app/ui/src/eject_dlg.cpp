// The eject dialog: whether the disc's session is closed before the eject (and the disc
// finalised), whether to ask again next time, and the way to the eject settings.
#include <disc/app_strings.h>

#include "ui/dialog_drives.h"
#include "ui/dialog_support.h"
#include "ui/eject_choice.h"
#include "ui/eject_dialogs.h"

namespace {

constexpr int kSettingsButton = 1013, kFinaliseCheck = 1080, kPromptCheck = 1004, kKeepRadio = 1171,
              kCloseRadio = 1010, kHelpButton = 1007;
constexpr int kHelpTopic = 130;
constexpr UINT kSettingsLockedText = 57430, kCloseQuestion = 57448;
constexpr DWORD kNoQuestionMedia = 0x40000;
constexpr int kDvdGroupMode = 2;
constexpr UINT WM_OPEN_SETTINGS = WM_APP + 0x130;
// WM_POWERBROADCAST codes for the suspend and standby queries and for the events themselves.
constexpr WPARAM kPowerQuerySuspend = 0, kPowerQueryStandby = 1, kPowerSuspend = 4, kPowerStandby = 5;

// Moves the group field down to bit 0, so a word with 0x50000 in that field yields 5.
DWORD CdGroup(DWORD Word) { return (Word & ui::kEjectCdGroup) >> 16; }

}  // namespace

BEGIN_MESSAGE_MAP(CEjectDlg, CDialog)
  ON_COMMAND(kSettingsButton, OnSettings)
  ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
  ON_MESSAGE(WM_POWERBROADCAST, OnPowerChange)
  ON_COMMAND(kHelpButton, OnHelpButton)
  ON_COMMAND(kKeepRadio, OnKeepChoice)
  ON_COMMAND(kCloseRadio, OnCloseChoice)
  ON_WM_DESTROY()
  ON_COMMAND(IDOK, OnConfirm)
  ON_MESSAGE(WM_OPEN_SETTINGS, OnOpenSettings)
END_MESSAGE_MAP()

void CEjectDlg::SetInfo(DWORD* Word, int SettingsLocked, int GroupMode, DWORD MediaKind, int Drive, int Check1080,
                        int UseFirstWord, int, int OpenSettings) {
  // The pointer is kept, not the value: OnCloseChoice, the settings dialog and OnOK write through
  // it, so the caller's word must outlive the dialog. Null is allowed and leaves the choices
  // unsaved.
  m_word = Word;
  m_settingsLocked = SettingsLocked;
  m_groupMode = GroupMode;
  m_mediaKind = MediaKind;
  m_drive = Drive;
  m_useFirstWord = UseFirstWord;
  m_openSettings = OpenSettings;
  // A non-zero Check1080 ticks the box outright; otherwise the word's finalise bits decide, and
  // only when UseFirstWord is set.
  m_check1080 = Check1080 ? 1 : (Word && (*Word & ui::kEjectFinaliseBits) && UseFirstWord ? 1 : 0);
  // Published here, before the window exists, and put back to -1 in OnDestroy.
  EjectDialogDrive = Drive;
}

void CEjectDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Check(pDX, kPromptCheck, m_promptCheck);
  DDX_Check(pDX, kFinaliseCheck, m_check1080);
}

void CEjectDlg::EnableItem(int Id, bool Enable) { ::EnableWindow(::GetDlgItem(m_hWnd, Id), Enable); }

BOOL CEjectDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ui::PlaceDialogForOwner(m_hWnd);
  const DWORD word = m_word ? *m_word : 0;
  m_promptCheck = (word & ui::kEjectShowBits) ? 1 : 0;
  if (word & ui::kEjectCloseBits) {
    m_closeChoice = 1;
    EnableItem(kSettingsButton, true);
  } else {
    m_closeChoice = 0;
    EnableItem(kSettingsButton, CdGroup(word) == 0);
  }
  const bool closing = m_closeChoice == 1 && CdGroup(word) != 0;
  EnableItem(kFinaliseCheck, closing);
  ::CheckDlgButton(m_hWnd, kCloseRadio, closing ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(m_hWnd, kKeepRadio, closing ? BST_UNCHECKED : BST_CHECKED);
  // Comes after the general enabling above so that it wins: in this mode the box shows its state
  // but cannot be changed.
  if (m_useFirstWord) EnableItem(kFinaliseCheck, false);
  UpdateData(FALSE);
  // A compressed disc closes only with the first revision code.
  if (m_settingsLocked && m_word) *m_word = (*m_word & ~ui::kEjectCdGroup) | (1u << 16);
  ::SetFocus(::GetDlgItem(m_hWnd, IDOK));
  ui::RegisterDialogSessions(m_hWnd);
  // Posted rather than called, so that this dialog finishes its initialisation before the nested
  // modal dialog starts.
  if (m_openSettings) ::PostMessageA(m_hWnd, WM_OPEN_SETTINGS, 0, 0);
  // FALSE keeps the focus on the OK button, where it was just put; TRUE would let the dialog
  // manager move it.
  return FALSE;
}

LRESULT CEjectDlg::OnOpenSettings(WPARAM, LPARAM) {
  RunSettings();
  return 0;
}

void CEjectDlg::OnKeepChoice() {
  m_closeChoice = 0;
  UpdateData(TRUE);
  EnableItem(kFinaliseCheck, false);
  EnableItem(kSettingsButton, false);
}

void CEjectDlg::OnCloseChoice() {
  m_closeChoice = 1;
  // Stored at once because RunSettings reads the close choice back from the word afterwards;
  // without this bit, cancelling the settings would turn the choice back to keeping the session
  // open.
  if (m_word) *m_word = (*m_word & ~ui::kEjectCloseBits) | 0x10u;
  UpdateData(TRUE);
  EnableItem(kFinaliseCheck, !m_useFirstWord);
  EnableItem(kSettingsButton, true);
}

void CEjectDlg::OnSettings() {
  if (m_settingsLocked) {
    ui::ShowMessage(m_hWnd, kSettingsLockedText);
    return;
  }
  RunSettings();
}

// Hands the one word to one of the two slots, so the settings dialog enables just that word's
// controls. m_settingsShown is set even if the user cancels there, which keeps OnConfirm from
// asking its question again.
void CEjectDlg::RunSettings() {
  if (!m_word) return;
  CEjectSettingsDlg settings;
  settings.m_pParentWnd = this;
  if (m_useFirstWord)
    settings.SetOptions(nullptr, m_word, 0, 0, 0, m_groupMode);
  else
    settings.SetOptions(m_word, nullptr, 0, 0, 0, m_groupMode);
  settings.DoModal();
  m_settingsShown = 1;
  m_closeChoice = (*m_word & ui::kEjectCloseBits) ? 1 : 0;
}

// Asks once more before closing when the group is 1 or 5 and the settings were not visited.
// Answering No opens the settings and leaves this dialog open; the next OK then passes straight
// through. A null word counts as group 0 and is never questioned.
void CEjectDlg::OnConfirm() {
  const DWORD group = m_word ? CdGroup(*m_word) : 0;
  if (!m_useFirstWord && !m_settingsShown && m_groupMode == kDvdGroupMode && m_mediaKind != kNoQuestionMedia &&
      (group == 1 || group == 5)) {
    if (ui::ShowMessage(m_hWnd, kCloseQuestion, MB_YESNO | MB_ICONEXCLAMATION) == IDNO) {
      RunSettings();
      return;
    }
  }
  OnOK();
}

// Packs the three choices into the word and leaves its other bits, such as the revision groups,
// alone. With closing, prompting and finalising all chosen, 0x01000011 is set. The result 1 is
// what RunEjectChoice takes as consent.
void CEjectDlg::OnOK() {
  UpdateData(TRUE);
  if (m_word) {
    *m_word = (*m_word & ~(ui::kEjectCloseBits | ui::kEjectShowBits | ui::kEjectFinaliseBits)) |
              (DWORD(m_closeChoice ? 1 : 0) << 4) | DWORD(m_promptCheck ? 1 : 0) |
              (DWORD(m_check1080 ? 1 : 0) << 24);
  }
  ui::UnregisterDialogSessions(m_hWnd);
  EndDialog(1);
}

void CEjectDlg::OnCancel() {
  ui::UnregisterDialogSessions(m_hWnd);
  EndDialog(0);
}

void CEjectDlg::OnHelpButton() {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpTopic, 0);
}

LRESULT CEjectDlg::OnSessionChange(WPARAM Event, LPARAM) {
  if (ui::SessionEventEndsDialog(Event)) {
    // Unregistering comes first, while the window handle is certain to be valid.
    ui::UnregisterDialogSessions(m_hWnd);
    EndDialog(0);
  }
  return 0;
}

// Suspend and standby count as a cancel, so no question stays open across them. TRUE grants the
// query.
LRESULT CEjectDlg::OnPowerChange(WPARAM Event, LPARAM) {
  if (Event == kPowerQuerySuspend || Event == kPowerQueryStandby || Event == kPowerSuspend || Event == kPowerStandby)
    OnCancel();
  return TRUE;
}

// Reached however the dialog ends, so the drive is cleared after OK, cancel and session or power
// events alike.
void CEjectDlg::OnDestroy() {
  Default();
  EjectDialogDrive = -1;
}
