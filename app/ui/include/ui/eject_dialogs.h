// The eject dialog, which asks what happens to a disc before it leaves the drive, and the eject
// settings dialog, which edits how sessions are closed. Both edit eject options words that the
// caller owns: bits 0-3 ask before ejecting, 4-7 close the session, 16-19, 20-23 and 8-11 the
// first, second and third revision group (a revision code and the flag 4), 24-27 finalise.
#pragma once
#include <disc/eject_revisions.h>
#include <mfc/mfc.h>
#include <window_ui.h>
#include <windows.h>

namespace ui {

// The revision list's entries ("1.02", "1.5", "2.0", "2.5", none, the last) and the codes kept
// in a group's nibble for them; the flag 4 may ride on top of a code.
constexpr int kRevisionEntries = disc::kEjectRevisionEntries;
constexpr DWORD kRevisionFlag = 4;
int RevisionIndexOf(DWORD Nibble);
DWORD RevisionNibbleOf(int Index, bool Flag);

}  // namespace ui

class CEjectSettingsDlg : public CDialog {
 public:
  CEjectSettingsDlg() : CDialog(232) {}
  // Second is the write-once word, First the rewritable one; either may be null. GroupMode 0
  // edits all three groups, 1, 2 or 3 only that one.
  void SetOptions(DWORD* Second, DWORD* First, DWORD CallerWord1, DWORD CallerWord2, DWORD Unused, int GroupMode);

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void OnConfirm();
  void OnDefaults();
  void OnHelpButton();
  void OnSelectionChange();
  LRESULT OnSessionChange(WPARAM, LPARAM);
  LRESULT OnPaintMessage(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  struct Area;
  static const Area kAreas[2];
  DWORD* WordOf(int Area) const { return Area == 0 ? m_firstWord : m_secondWord; }
  void FillArea(int Area);
  void ShowWord(int Area, DWORD Word);
  void EnableArea(int Area, bool Enable);
  void SyncCheck(int Combo, int Check);
  bool GroupAllowed(int Group) const { return m_groupMode == 0 || m_groupMode == Group + 1; }

  DWORD* m_firstWord = nullptr;
  DWORD* m_secondWord = nullptr;
  DWORD m_callerWords[2] = {};
  int m_groupMode = 0;
};

class CEjectDlg : public CDialog {
 public:
  CEjectDlg() : CDialog(130) {}
  // Word is edited in place on OK. SettingsLocked: the settings cannot be changed and the first
  // group is forced to code 1. GroupMode goes to the settings dialog (2 also asks before closing
  // a DVD); MediaKind 0x40000 asks nothing. Check1080 0 derives the finalise box from the word.
  void SetInfo(DWORD* Word, int SettingsLocked, int GroupMode, DWORD MediaKind, int Drive, int Check1080,
               int UseFirstWord, int Unused, int OpenSettings);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnSettings();
  void OnHelpButton();
  void OnKeepChoice();
  void OnCloseChoice();
  void OnConfirm();
  void OnDestroy();
  LRESULT OnSessionChange(WPARAM, LPARAM);
  LRESULT OnPowerChange(WPARAM, LPARAM);
  LRESULT OnOpenSettings(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void RunSettings();
  void EnableItem(int Id, bool Enable);

  DWORD* m_word = nullptr;
  int m_drive = 0;
  int m_promptCheck = 0;
  int m_closeChoice = 0;
  int m_check1080 = 0;
  int m_settingsLocked = 0;
  int m_groupMode = 0;
  int m_useFirstWord = 0;
  DWORD m_mediaKind = 0;
  int m_openSettings = 0;
  int m_settingsShown = 0;
};
