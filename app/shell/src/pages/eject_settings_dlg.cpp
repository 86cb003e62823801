/*
 * Edits two eject words owned by the caller, one per kind of media, by unpacking three nibbles of
 * each into combo boxes and checkboxes. SetOptions must come before the dialog opens, because
 * OnInitDialog fills and enables the controls from the pointers it stored. After that the state
 * lives in the controls until OnOK packs it back into the words. Loading the defaults is the
 * exception, as it writes the words at once. On the platforms that support it, the dialog also
 * listens for session changes and closes itself on some of them.
 */
#include "eject_settings_dlg.h"

#include <disc/driver_options.h>
#include <disc/eject_revisions.h>

#include "../shell_state.h"
#include "../tovshell_app.h"
#include "page_ids.h"
#include "page_values.h"

namespace tovshell {
namespace {

// The nibble each group takes in a word, and the flag on top of it.
constexpr int kGroupShift[3] = {16, 20, 8};
// Lies inside the group's nibble, so 0xC and 0xD carry the flag while 0x8 does not.
constexpr DWORD kGroupFlag = 0x4;
constexpr DWORD kCloseOnEject = 0x10;
// The position in the combo box after the four revisions, which take 0 to 3. It depends on the
// order in which FillCombos adds the entries.
constexpr int kNoneEntry = 4;
constexpr const char* kRevisions[4] = {"1.02", "1.5", "2.0", "2.5"};

}  // namespace

BEGIN_MESSAGE_MAP(CEjectSettingsDlg, CDialog)
  ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_MESSAGE(WM_PAINT, OnPaint)
  ON_COMMAND(kSettingsHelp, OnHelp)
  ON_COMMAND(kSettingsDefaults, OnLoadDefaults)
  ON_CONTROL(CBN_SELCHANGE, kFirstWordCombos[0], OnComboChange1)
  ON_CONTROL(CBN_SELCHANGE, kFirstWordCombos[1], OnComboChange2)
  ON_CONTROL(CBN_SELCHANGE, kFirstWordCombos[2], OnComboChange3)
  ON_CONTROL(CBN_SELCHANGE, kSecondWordCombos[0], OnComboChange4)
  ON_CONTROL(CBN_SELCHANGE, kSecondWordCombos[1], OnComboChange5)
  ON_CONTROL(CBN_SELCHANGE, kSecondWordCombos[2], OnComboChange6)
END_MESSAGE_MAP()

CEjectSettingsDlg::CEjectSettingsDlg() : CDialog(kEjectSettingsTemplate) {}

// Keeps the pointers, not copies, so the words must outlive the dialog. A null pointer switches
// that half of the dialog off.
void CEjectSettingsDlg::SetOptions(DWORD* SecondWord, DWORD* FirstWord, DWORD CallerWord1, DWORD CallerWord2,
                                   DWORD Unused, int GroupMode) {
  secondWord = SecondWord;
  firstWord = FirstWord;
  callerWord1 = CallerWord1;
  callerWord2 = CallerWord2;
  unusedWord = Unused;
  groupMode = GroupMode;
}

// Registering and unregistering both ask this, so the two calls stay matched.
bool CEjectSettingsDlg::NotifiesSessions() const {
  return App().m_nPlatformClass == kWinXP || App().m_nPlatformClass == kWinVista;
}

// The order counts: a combo box needs its entries before ShowWord can select one, and
// EnableControls comes last because it reads the selection through SyncCheck.
BOOL CEjectSettingsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(LoadText(kStringSettingsCaption).c_str());
  if (firstWord) {
    FillCombos(kFirstWordCombos);
    ShowWord(*firstWord, kFirstWordCombos, kFirstWordChecks);
  }
  EnableControls(firstWord != nullptr);
  if (secondWord) {
    FillCombos(kSecondWordCombos);
    ShowWord(*secondWord, kSecondWordCombos, kSecondWordChecks);
  }
  EnableControls2(secondWord != nullptr);
  if (NotifiesSessions()) WTSRegisterSessionNotification(m_hWnd, NOTIFY_FOR_THIS_SESSION);
  return TRUE;
}

void CEjectSettingsDlg::FillCombos(const int (&Combos)[3]) {
  for (int group = 0; group < 3; ++group) {
    HWND combo = ::GetDlgItem(m_hWnd, Combos[group]);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (int entry = 0; entry < 4; ++entry) {
      std::string text = FormatText(kStringRevision, kRevisions[entry]);
      // The note goes on "2.0" in the first two groups and on "2.5" in the third.
      if (entry == (group == 2 ? 3 : 2)) text += LoadText(kStringRevisionNote);
      SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadText(kStringRevisionNone).c_str()));
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadText(kStringRevisionOther).c_str()));
  }
}

// Word 0xCC0D11 splits into 0xC for group 0 (bits 16 to 19), 0xC for group 1 (bits 20 to 23) and
// 0xD for group 2 (bits 8 to 11). All three contain 0x4, so all three boxes are ticked.
void CEjectSettingsDlg::ShowWord(DWORD Word, const int (&Combos)[3], const int (&Checks)[3]) {
  for (int group = 0; group < 3; ++group) {
    const DWORD nibble = (Word >> kGroupShift[group]) & 0xF;
    SendDlgItemMessageA(m_hWnd, Combos[group], CB_SETCURSEL, static_cast<WPARAM>(disc::EjectRevisionEntryOf(nibble)), 0);
    CheckDlgButton(m_hWnd, Checks[group], (nibble & kGroupFlag) ? BST_CHECKED : BST_UNCHECKED);
  }
}

// With the "none" entry the box is ticked and locked. Choosing another entry unlocks it but leaves
// the tick as it is.
void CEjectSettingsDlg::SyncCheck(int Combo, int Check) {
  const LRESULT entry = SendDlgItemMessageA(m_hWnd, Combo, CB_GETCURSEL, 0, 0);
  if (entry == kNoneEntry) {
    CheckDlgButton(m_hWnd, Check, BST_CHECKED);
    ::EnableWindow(::GetDlgItem(m_hWnd, Check), FALSE);
  } else {
    ::EnableWindow(::GetDlgItem(m_hWnd, Check), TRUE);
  }
}

void CEjectSettingsDlg::EnableArea(bool Enable, int Heading, const int (&Combos)[3], const int (&Checks)[3],
                                   const int (&Labels)[3]) {
  ::EnableWindow(::GetDlgItem(m_hWnd, Heading), Enable);
  // Group modes count from 1 and groups from 0, so mode 2 enables group 1 alone. The heading
  // follows Enable in either case.
  const bool single = Enable && groupMode >= 1 && groupMode <= 3;
  for (int group = 0; group < 3; ++group) {
    const bool on = single ? group == groupMode - 1 : Enable;
    for (int id : {Combos[group], Checks[group], Labels[group]}) ::EnableWindow(::GetDlgItem(m_hWnd, id), on);
    // Must follow the enabling above, since it may lock the checkbox again for the "none" entry.
    if (on) SyncCheck(Combos[group], Checks[group]);
  }
}

void CEjectSettingsDlg::EnableControls(bool Enable) {
  EnableArea(Enable, kFirstWordHeading, kFirstWordCombos, kFirstWordChecks, kFirstWordLabels);
}

void CEjectSettingsDlg::EnableControls2(bool Enable) {
  EnableArea(Enable, kSecondWordHeading, kSecondWordCombos, kSecondWordChecks, kSecondWordLabels);
}

// Packs the controls back into the word, the reverse of ShowWord. Bits outside the closing nibble
// and the edited groups are kept.
void CEjectSettingsDlg::StoreWord(DWORD* Word, const int (&Combos)[3], const int (&Checks)[3]) {
  if (!Word) return;
  // Storing sets the closing nibble to 0x10 whatever it held, so confirming the dialog also
  // chooses closing on eject.
  DWORD word = (*Word & ~0xF0u) | kCloseOnEject;
  for (int group = 0; group < 3; ++group) {
    // In single-group mode the other groups keep the bits they had.
    if (groupMode >= 1 && groupMode <= 3 && group != groupMode - 1) continue;
    const LRESULT entry = SendDlgItemMessageA(m_hWnd, Combos[group], CB_GETCURSEL, 0, 0);
    DWORD nibble = disc::EjectRevisionNibbleOf(static_cast<int>(entry));
    if (IsDlgButtonChecked(m_hWnd, Checks[group]) == BST_CHECKED) nibble |= kGroupFlag;
    // The old nibble is cleared before the new one goes in: for group 2, mask 0xF00 is emptied and
    // a nibble of 0xD is stored as 0xD00.
    word = (word & ~(0xFu << kGroupShift[group])) | (nibble << kGroupShift[group]);
  }
  *Word = word;
}

// The words are stored while the controls still exist. The base class handler is not called, so
// EndDialog here is what closes the dialog.
void CEjectSettingsDlg::OnOK() {
  StoreWord(firstWord, kFirstWordCombos, kFirstWordChecks);
  StoreWord(secondWord, kSecondWordCombos, kSecondWordChecks);
  if (NotifiesSessions()) WTSUnRegisterSessionNotification(m_hWnd);
  EndDialog(1);
}

// Leaves the words as they are, which includes defaults loaded earlier.
void CEjectSettingsDlg::OnCancel() {
  if (NotifiesSessions()) WTSUnRegisterSessionNotification(m_hWnd);
  EndDialog(0);
}

LRESULT CEjectSettingsDlg::OnSessionChange(WPARAM Event, LPARAM Session) {
  if (HWND parent = ::GetParent(m_hWnd)) ::PostMessageA(parent, WM_WTSSESSION_CHANGE, Event, Session);
  // Console disconnect, remote disconnect, logoff and lock close the dialog with the same answer
  // as Cancel, so the choices in the controls are not stored.
  if (Event == 2 || Event == 4 || Event == 6 || Event == 7) EndDialog(0);
  return 0;
}

// Draws nothing, but the pair of calls validates the update region; without it the paint message
// would return endlessly.
LRESULT CEjectSettingsDlg::OnPaint(WPARAM, LPARAM) {
  PAINTSTRUCT paint;
  BeginPaint(m_hWnd, &paint);
  EndPaint(m_hWnd, &paint);
  return 0;
}

// The help viewer is not part of this system; the command is taken and nothing is shown.
void CEjectSettingsDlg::OnHelp() {}

void CEjectSettingsDlg::OnLoadDefaults() {
  disc::DriverOptions factory = {};
  // If the factory settings cannot be read, both words become zero instead of keeping their old
  // values.
  if (!disc::GetFactoryConfig(&factory)) factory = {};
  if (secondWord) {
    *secondWord = factory.WriteOnceWord;
    ShowWord(*secondWord, kSecondWordCombos, kSecondWordChecks);
  }
  if (firstWord) {
    *firstWord = factory.RewritableWord;
    ShowWord(*firstWord, kFirstWordCombos, kFirstWordChecks);
  }
  // Selecting an entry by message sends no CBN_SELCHANGE, so the checkboxes have to be brought
  // into line here after ShowWord.
  EnableControls(firstWord != nullptr);
  EnableControls2(secondWord != nullptr);
}

// These handlers receive no control id, hence one per combo box: 1 to 3 serve the first word, 4 to
// 6 the second.
void CEjectSettingsDlg::OnComboChange1() { SyncCheck(kFirstWordCombos[0], kFirstWordChecks[0]); }
void CEjectSettingsDlg::OnComboChange2() { SyncCheck(kFirstWordCombos[1], kFirstWordChecks[1]); }
void CEjectSettingsDlg::OnComboChange3() { SyncCheck(kFirstWordCombos[2], kFirstWordChecks[2]); }
void CEjectSettingsDlg::OnComboChange4() { SyncCheck(kSecondWordCombos[0], kSecondWordChecks[0]); }
void CEjectSettingsDlg::OnComboChange5() { SyncCheck(kSecondWordCombos[1], kSecondWordChecks[1]); }
void CEjectSettingsDlg::OnComboChange6() { SyncCheck(kSecondWordCombos[2], kSecondWordChecks[2]); }

}  // namespace tovshell
