// The eject settings dialog: for each eject options word given (the rewritable word first, the
// write-once word second), the file-system revision each revision group closes with and whether
// ISO 9660 names are written too.
#include <disc/app_strings.h>
#include <disc/driver_options.h>
#include <disc/eject_revisions.h>

#include <cstdio>

#include "ui/dialog_support.h"
#include "ui/eject_dialogs.h"

namespace ui {

int RevisionIndexOf(DWORD Nibble) { return disc::EjectRevisionEntryOf(Nibble); }

// The flag is added, not combined by OR, so the entry's own nibble has to come without it.
DWORD RevisionNibbleOf(int Index, bool Flag) { return disc::EjectRevisionNibbleOf(Index) + (Flag ? kRevisionFlag : 0); }

}  // namespace ui

namespace {

constexpr UINT kRevisionFormat = 57428, kRecommended = 238, kNoRevision = 239, kLastRevision = 57458;
constexpr int kHelpTopic = 120;
// Combo entries with special handling in SyncCheck: entry 0 leaves the check box as it is, entry 4
// forces it on.
constexpr int kNoEntryChange = 0, kForcedEntry = 4;
// The groups' nibbles in the word: first, second, third.
constexpr int kGroupShift[3] = {16, 20, 8};
constexpr const char* kRevisionTexts[4] = {"1.02", "1.5", "2.0", "2.5"};

// The groups do not lie in ascending order: for 0x00A50310, group 0 is 5, group 1 is 0xA and group
// 2 is 3.
DWORD NibbleOf(DWORD Word, int Group) { return (Word >> kGroupShift[Group]) & 0xF; }

}  // namespace

// One word's controls: its label, and per group a combo box, a check box and a label.
struct CEjectSettingsDlg::Area {
  int Label;
  int Combo[3];
  int Check[3];
  int GroupLabel[3];
};

// Index 0 holds the controls of the first word and index 1 those of the second, as OnDefaults
// pairs them.
const CEjectSettingsDlg::Area CEjectSettingsDlg::kAreas[2] = {
    {1179, {1136, 1137, 1138}, {1147, 1148, 1149}, {1193, 1194, 1195}},
    {1180, {1132, 1133, 1135}, {1144, 1145, 1146}, {1196, 1197, 1198}},
};

BEGIN_MESSAGE_MAP(CEjectSettingsDlg, CDialog)
  ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
  ON_COMMAND(IDOK, OnConfirm)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_MESSAGE(WM_PAINT, OnPaintMessage)
  ON_COMMAND(1025, OnHelpButton)
  ON_COMMAND(1192, OnDefaults)
  ON_CONTROL(CBN_SELCHANGE, 1136, OnSelectionChange)
  ON_CONTROL(CBN_SELCHANGE, 1137, OnSelectionChange)
  ON_CONTROL(CBN_SELCHANGE, 1138, OnSelectionChange)
  ON_CONTROL(CBN_SELCHANGE, 1132, OnSelectionChange)
  ON_CONTROL(CBN_SELCHANGE, 1133, OnSelectionChange)
  ON_CONTROL(CBN_SELCHANGE, 1135, OnSelectionChange)
END_MESSAGE_MAP()

void CEjectSettingsDlg::SetOptions(DWORD* Second, DWORD* First, DWORD CallerWord1, DWORD CallerWord2, DWORD,
                                   int GroupMode) {
  // Both words stay the caller's and are changed in place, so they must live until the dialog
  // closes. A null pointer greys out that word's area. Call this before DoModal, since
  // OnInitDialog fills the controls from it.
  m_secondWord = Second;
  m_firstWord = First;
  m_callerWords[0] = CallerWord1;
  m_callerWords[1] = CallerWord2;
  // A mode outside 0 to 3 falls back to 0.
  m_groupMode = GroupMode >= 0 && GroupMode <= 3 ? GroupMode : 0;
}

BOOL CEjectSettingsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ui::PlaceDialogForOwner(m_hWnd);
  for (int area = 0; area < 2; ++area) {
    if (WordOf(area)) {
      // The order matters: ShowWord can select only entries that FillArea has added, and
      // EnableArea then sets the check boxes by those selections.
      FillArea(area);
      ShowWord(area, *WordOf(area));
      EnableArea(area, true);
    } else {
      EnableArea(area, false);
    }
  }
  ui::RegisterDialogSessions(m_hWnd);
  return TRUE;
}

// The position of an entry in the list is its revision index, as used by ShowWord and OnConfirm,
// so entries must be added in this order and the combo boxes must not sort.
void CEjectSettingsDlg::FillArea(int AreaIndex) {
  const Area& area = kAreas[AreaIndex];
  for (int group = 0; group < 3; ++group) {
    HWND combo = ::GetDlgItem(m_hWnd, area.Combo[group]);
    ::SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    // "2.0" is recommended for the first two groups, "2.5" for the third.
    const int recommended = group == 2 ? 3 : 2;
    // Entries 0 to 3 are the numbered revisions, 4 means none, and anything after that gets the
    // last text.
    for (int entry = 0; entry < ui::kRevisionEntries; ++entry) {
      std::string text = entry < 4 ? disc::AppStringWith(kRevisionFormat, kRevisionTexts[entry])
                                   : disc::AppString(entry == 4 ? kNoRevision : kLastRevision);
      if (entry == recommended) text += disc::AppString(kRecommended);
      ::SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
  }
}

void CEjectSettingsDlg::ShowWord(int AreaIndex, DWORD Word) {
  const Area& area = kAreas[AreaIndex];
  for (int group = 0; group < 3; ++group) {
    const DWORD nibble = NibbleOf(Word, group);
    ::SendDlgItemMessageA(m_hWnd, area.Combo[group], CB_SETCURSEL, ui::RevisionIndexOf(nibble), 0);
    ::CheckDlgButton(m_hWnd, area.Check[group], (nibble & ui::kRevisionFlag) ? BST_CHECKED : BST_UNCHECKED);
  }
}

void CEjectSettingsDlg::EnableArea(int AreaIndex, bool Enable) {
  const Area& area = kAreas[AreaIndex];
  ::EnableWindow(::GetDlgItem(m_hWnd, area.Label), Enable);
  for (int group = 0; group < 3; ++group) {
    // Groups that the mode does not allow still show their value, but greyed; OnConfirm leaves
    // their bits untouched.
    const bool on = Enable && GroupAllowed(group);
    for (int id : {area.Combo[group], area.Check[group], area.GroupLabel[group]}) ::EnableWindow(::GetDlgItem(m_hWnd, id), on);
    if (on) SyncCheck(area.Combo[group], area.Check[group]);
  }
}

// Brings a check box in line with its combo box. With nothing selected the entry is negative, and
// the box keeps its state.
void CEjectSettingsDlg::SyncCheck(int Combo, int Check) {
  const LRESULT entry = ::SendDlgItemMessageA(m_hWnd, Combo, CB_GETCURSEL, 0, 0);
  HWND box = ::GetDlgItem(m_hWnd, Check);
  if (entry == kForcedEntry) {
    // Without a UDF revision the ISO 9660 names are all the disc gets.
    ::CheckDlgButton(m_hWnd, Check, BST_CHECKED);
    ::EnableWindow(box, FALSE);
  } else if (entry != kNoEntryChange && entry >= 0) {
    ::EnableWindow(box, TRUE);
  }
}

// One handler serves all six combo boxes and is not told which one changed, so it brings every
// allowed pair in use into line.
void CEjectSettingsDlg::OnSelectionChange() {
  for (int area = 0; area < 2; ++area) {
    if (!WordOf(area)) continue;
    for (int group = 0; group < 3; ++group)
      if (GroupAllowed(group)) SyncCheck(kAreas[area].Combo[group], kAreas[area].Check[group]);
  }
}

void CEjectSettingsDlg::OnConfirm() {
  UpdateData(TRUE);
  for (int area = 0; area < 2; ++area) {
    DWORD* word = WordOf(area);
    // A word in use gets its close nibble set to 1 below: confirming revisions here also means
    // that the session is to be closed.
    if (!word) continue;
    *word = (*word & ~0xF0u) | 0x10u;
    for (int group = 0; group < 3; ++group) {
      if (!GroupAllowed(group)) continue;
      const int entry = static_cast<int>(::SendDlgItemMessageA(m_hWnd, kAreas[area].Combo[group], CB_GETCURSEL, 0, 0));
      const bool flag = ::IsDlgButtonChecked(m_hWnd, kAreas[area].Check[group]) == BST_CHECKED;
      // Only this group's four bits are replaced: for group 1, shift 20, a new nibble of 6 turns
      // 0x00250010 into 0x00650010.
      const int shift = kGroupShift[group];
      *word = (*word & ~(0xFu << shift)) | (ui::RevisionNibbleOf(entry, flag) << shift);
    }
  }
  ui::UnregisterDialogSessions(m_hWnd);
  EndDialog(1);
}

void CEjectSettingsDlg::OnCancel() {
  ui::UnregisterDialogSessions(m_hWnd);
  UpdateData(TRUE);
  EndDialog(0);
}

// Writes the factory words straight into the caller's words, then redraws the controls from them.
// If the factory settings cannot be read, the second word stays as it is and the first becomes 0.
void CEjectSettingsDlg::OnDefaults() {
  disc::DriverOptions factory = {};
  const bool read = disc::GetFactoryConfig(&factory) == 1;
  if (read && m_secondWord) {
    *m_secondWord = factory.WriteOnceWord;
    ShowWord(1, *m_secondWord);
    EnableArea(1, true);
  }
  if (m_firstWord) {
    *m_firstWord = read ? factory.RewritableWord : 0;
    ShowWord(0, *m_firstWord);
    // Needed after ShowWord because the new selection may force a check box on or free it again.
    EnableArea(0, true);
  }
}

void CEjectSettingsDlg::OnHelpButton() {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpTopic, 0);
}

// The begin and end pair validates the window; a handler that did nothing would be sent WM_PAINT
// again and again.
LRESULT CEjectSettingsDlg::OnPaintMessage(WPARAM, LPARAM) {
  PAINTSTRUCT paint;
  ::BeginPaint(m_hWnd, &paint);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}

LRESULT CEjectSettingsDlg::OnSessionChange(WPARAM Event, LPARAM Session) {
  // Passed on first, so that the dialog which opened this one can end as well and is not left
  // waiting.
  if (HWND parent = ::GetParent(m_hWnd)) ::PostMessageA(parent, WM_WTSSESSION_CHANGE, Event, Session);
  if (ui::SessionEventEndsDialog(Event)) EndDialog(0);
  return 0;
}
