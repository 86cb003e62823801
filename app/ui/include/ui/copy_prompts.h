// The questions the copy asks while it runs: whether a file already on the disc is replaced,
// and whether a drop larger than any disc goes to the disc-authoring application.
#pragma once
#include <mfc/mfc.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include <disc/jobs/job_messages.h>

#include "ui/dialog_support.h"
#include "ui/operation_prompts.h"

// Controls of the overwrite question.
constexpr int kOverwriteNo = 1088;       // keep the file on the disc
constexpr int kOverwriteAllButton = 1089;  // this one and all that follow
constexpr int kOverwriteQuestion = 1090;
constexpr int kOverwriteNewSize = 1091, kOverwriteNewTime = 1094;
constexpr int kOverwriteOldSize = 1095, kOverwriteOldTime = 1096;
constexpr int kOverwriteFolderIcon = 1092, kOverwriteNewIcon = 1093, kOverwriteOldIcon = 1097;
constexpr int kAuthoringHelp = 1127;
// Controls of the long-name question.
constexpr int kLongNameForAll = 1127, kLongNameSkipButton = 1191;
constexpr int kLongNameEdit = 1188, kLongNameText = 1189, kLongNameIcon = 1190;
// Controls of the insert-next-disc prompt.
constexpr int kSpanContinueButton = 1186, kSpanText = 1000;
// Controls of the rename question.
constexpr int kRenameFolder = 1077, kRenameDetail = 1078, kRenameEdit = 1079, kRenameAlternative = 1080;
constexpr int kRenamePrompt = 1081, kRenameHelp = 1085;

// A file of the name is on the disc: 6 overwrite, 5 overwrite this one and all that follow,
// 7 keep it, 2 closed (also when the user leaves the session). The files' times are shown in
// local time.
class COverwriteDlg : public ui::CSessionBoundDlg {
 public:
  COverwriteDlg() : CSessionBoundDlg(221, IDCANCEL) {}
  void SetFileInfo(const OverwritePromptInfo* Info);

  CString m_sourceTime, m_sourceSize, m_targetSize, m_targetTime, m_question;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnYes();
  void OnNo();
  void OnYesToAll();
  LRESULT OnPaint(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  std::string m_name, m_path;
};

// A drop larger than the disc: 1 hand it to the disc-authoring application, 0 not. Ends with 0
// when the session is disconnected, logged off or locked.
class CFabrinSpanDlg : public CDialog {
 public:
  CFabrinSpanDlg() : CDialog(231) {}

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnHelp();
  LRESULT OnPaint(WPARAM, LPARAM);
  LRESULT OnSessionChange(WPARAM Event, LPARAM Session);
  DECLARE_MESSAGE_MAP()

 private:
  void Unregister();
};

// A file name longer than the disc's names: the shorter name made for it. 1 use it, 2 use made
// names for this and every long name that follows, 0 skip (the copy stops). The request's
// result buffer receives the made name.
class CLongNameDlg : public ui::CSessionBoundDlg {
 public:
  CLongNameDlg() : CSessionBoundDlg(253, 0) {}
  // The made name of the request's long name, free in its folder, into its result buffer.
  static std::string MakeUniqueName(const LongNameRequest& Request);

  const LongNameRequest* m_request = nullptr;
  CString m_proposed, m_longName;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnUseForAll();
  void OnSkip();
  DECLARE_MESSAGE_MAP()

 private:
  void Accept(int Result);
};

// The insert-next-disc prompt of a span: modeless on the main window's thread while the span's
// thread waits for its done event. 1 go on, 2 stop the copy. In mode 1 it ends by itself once a
// disc is in the drive. The span's thread dismisses it; the window is destroyed on its own
// thread and the object goes with it.
class CSpanDlg : public CDialog, public SpanPrompt {
 public:
  CSpanDlg() : CDialog(228) {}
  // Takes the request's drive, mode and done event, signals its started event.
  void Init(SpanPromptRequest* Request);
  int GetChoice() const override { return m_choice.load(); }
  void Dismiss() override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnCancel() override;
  void OnContinue();
  void OnTimer(UINT_PTR Id);
  LRESULT OnDismiss(WPARAM, LPARAM);
  void PostNcDestroy() override;
  DECLARE_MESSAGE_MAP()

 private:
  void Finish(int Choice);

  uint32_t m_drive = 0, m_mode = 0;
  HANDLE m_doneEvent = nullptr;
  std::atomic<int> m_choice{0};
  std::mutex m_lock;
  bool m_dismissed = false, m_destroyed = false;
};

// A name the disc cannot hold, asked for again while a disc is closed: modeless on the main
// window's thread for one pump loop of its handler. A bad name is reported and the box stays.
// Ends with done set and result 1 (OK), 1080 (the alternative accept) or 2 (cancel); the
// accepted name is kept narrow, and as UTF-16 in wide mode.
class CRenameFileDlg : public CDialog {
 public:
  CRenameFileDlg() : CDialog(210) {}
  using CDialog::Create;
  // Made from the template and parent stored.
  virtual BOOL Create();
  virtual void ShowHelp();

  CWnd* m_parent = nullptr;
  BYTE m_done = 0;
  uint32_t m_result = 0;
  const BYTE* m_dirRecords = nullptr;
  uint32_t m_dirRecordsLength = 0, m_wide = 0, m_reason = 0, m_maxLength = 260;
  CString m_folder, m_detail, m_name;
  std::string m_accepted;
  std::u16string m_acceptedWide;

  // Whether Name (UTF-16) is taken in Folder or among the directory records (ISO 9660 records
  // whose identifiers are big-endian UTF-16).
  static bool NameExists(const std::string& Folder, const std::string& Name, const std::u16string& Wide,
                         const BYTE* Records, uint32_t Length);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnAcceptAlternative();
  DECLARE_MESSAGE_MAP()

 private:
  void Check(uint32_t Result);
  void Refuse(UINT Text, UINT Caption);
};
