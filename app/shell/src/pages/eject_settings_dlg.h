// The extension's eject settings dialog: how discs are closed on eject, for rewritable media (the
// first word) and write-once media (the second word), three revision groups each. The words
// belong to the caller and change only on OK or Defaults.
#pragma once
#include <mfc/mfc.h>

namespace tovshell {

class CEjectSettingsDlg : public CDialog {
 public:
  CEjectSettingsDlg();

  // Second word first, as the callers pass them; GroupMode 0 edits all three groups, 1..3 only
  // that one.
  void SetOptions(DWORD* SecondWord, DWORD* FirstWord, DWORD CallerWord1, DWORD CallerWord2, DWORD Unused,
                  int GroupMode);

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  void EnableControls(bool Enable);
  void EnableControls2(bool Enable);
  void OnLoadDefaults();
  void OnComboChange1();
  void OnComboChange2();
  void OnComboChange3();
  void OnComboChange4();
  void OnComboChange5();
  void OnComboChange6();

  DWORD* firstWord = nullptr;
  DWORD* secondWord = nullptr;
  DWORD callerWord1 = 0, callerWord2 = 0, unusedWord = 0;
  int groupMode = 0;

 private:
  LRESULT OnSessionChange(WPARAM Event, LPARAM Session);
  LRESULT OnPaint(WPARAM, LPARAM);
  void OnHelp();
  void FillCombos(const int (&Combos)[3]);
  void ShowWord(DWORD Word, const int (&Combos)[3], const int (&Checks)[3]);
  void EnableArea(bool Enable, int Heading, const int (&Combos)[3], const int (&Checks)[3], const int (&Labels)[3]);
  void StoreWord(DWORD* Word, const int (&Combos)[3], const int (&Checks)[3]);
  void SyncCheck(int Combo, int Check);
  bool NotifiesSessions() const;
  DECLARE_MESSAGE_MAP()
};

}  // namespace tovshell
