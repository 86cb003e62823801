// The questions the main window's flows and relays ask, each a dialog of its template: what a
// flow reads of the answer and nothing more (their own drawing comes with the dialogs' pages).
#pragma once
#include <disc/format_choice.h>
#include <disc/jobs/job_messages.h>
#include <mfc/mfc.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// The overwrite question's record (lParam of WM_USER_FILE_OVERWRITE).
struct OverwritePromptInfo {
  char name[MAX_PATH];
  uint32_t sourceSizeKB;
  FILETIME sourceTime;
  uint32_t targetSizeKB;
  FILETIME targetTime;
  char path[MAX_PATH];
};

// The drive whose format question is open, kNoDrive (-1) when none: drive A: is 0, so 0 cannot
// also mean "none".
extern std::atomic<int> FormatDialogDrive;
extern std::atomic<int> MessageDialogDrive;

namespace ui {
// A message box of the main window: text string Text (or Text itself), caption string Caption,
// top-most and in the foreground.
int ShowMessage(HWND Owner, UINT Text, UINT Style = MB_OK, UINT Caption = 164);
int ShowMessageText(HWND Owner, const std::string& Text, UINT Style = MB_OK, UINT Caption = 164);
}  // namespace ui

// The minutes an erase estimated at Seconds is announced with (never below 2).
int EraseMinutes(int Seconds);

// A volume name the file systems take: at most 30 characters, none of \ " / : ; * ? < > | + = . , [ ] '.
bool IsUsableVolumeName(const std::string& Name);
// A FILETIME (UTC) as the user reads it: local date and time.
std::string LocalTimeText(const FILETIME& Time);

// The format question with the volume name; 1 format with the job's chosen item (its label
// updated), 0 cancelled.
class CFormatDlg : public CDialog {
 public:
  CFormatDlg() : CDialog(140) {}
  void SetChoice(disc::FormatJobRecord* Job);
  CString m_label;
  int m_compressionAllowed = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  disc::FormatJobRecord* m_job = nullptr;
};

// The erase question: 1 erase, 2 not.
class CEraseMessageDlg : public CDialog {
 public:
  CEraseMessageDlg() : CDialog(272) {}
  INT_PTR DoModal() override;
};

// A message with OK and Cancel: 1 accepted, 2 declined.
class CMessageDlg : public CDialog {
 public:
  CMessageDlg() : CDialog(218) {}
  void SetMessage(UINT MessageId, int Drive, UINT Mode);
  INT_PTR DoModal() override;

 private:
  UINT m_messageId = 0;
  UINT m_mode = 0;
};

// The volume name of the drive's disc: 1 set (or unchanged), 0 cancelled.
class CVolName : public CDialog {
 public:
  CVolName() : CDialog(180) {}
  // Label is the window's name of the disc; the new one is stored there.
  void Init(char Letter, std::string* Label);
  CString m_newLabel;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  std::string m_rootPath;
  std::string m_oldLabel;
  std::string* m_label = nullptr;
};

// The disc has defective areas: the dialog's end code.
class CDiscErrorsDlg : public CDialog {
 public:
  CDiscErrorsDlg() : CDialog(216) {}
  void SetInfo(int Drive, int Count);
  INT_PTR DoModal() override;

 private:
  int m_drive = 0, m_count = 0;
};

// The battery warning: 1 go ahead, 0 stop.
class CPowerWarningDlg : public CDialog {
 public:
  CPowerWarningDlg() : CDialog(217) {}
  void SetInfo(const PowerWarningInfo* Info);
  INT_PTR DoModal() override;

 private:
  PowerWarningInfo m_info = {};
};

// The disc's properties; the label may be changed there.
class CPropertiesDlg : public CDialog {
 public:
  CPropertiesDlg() : CDialog(200) {}
  uint32_t mediaFlags = 0;
  int drive = 0;
  uint64_t freeBytes = 0, capacityBytes = 0, usedBytes = 0, otherBytes = 0;
  int labelFlag = 0, versionFlag = 0, blank = 0;
  CString label;
  CString fileSystemName;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};

// The scan tool is not installed.
class CNoVettrixDlg : public CDialog {
 public:
  CNoVettrixDlg() : CDialog(273) {}
};
