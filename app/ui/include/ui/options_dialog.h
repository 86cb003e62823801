// The options dialog the settings command opens: a tab control hosting the display, eject and
// administration pages and, when a companion application is installed, the file-type defaults
// page. The dialog edits an OptionsRecord; the administration page writes the registry and the
// core's driver switches itself during OK.
#pragma once
#include <mfc/common_controls.h>
#include <mfc/mfc.h>
#include <windows.h>

#include <cstdint>

#include "ui/options_record.h"

// Page-to-dialog messages (wParam and lParam 0), and the dialog's to its pages.
constexpr UINT WM_OPTIONS_OK = 0x8032;
constexpr UINT WM_OPTIONS_CANCEL = 0x8033;
constexpr UINT WM_OPTIONS_HELP = 0x8034;
constexpr UINT WM_OPTIONS_DEFAULTS = 0x8035;
constexpr UINT WM_PAGE_FOCUS_FIRST = 0x8036;
constexpr UINT WM_OPTIONS_FOCUS_TABS = 0x8037;
constexpr UINT WM_PAGE_FOCUS_CURRENT = 0x8038;

// Template and control ids.
constexpr UINT IDD_OPTIONS = 110;
constexpr UINT IDD_DISPLAY_PAGE = 1208;
constexpr UINT IDD_EJECT_PAGE = 1209;
constexpr UINT IDD_ADMIN_PAGE = 233;
constexpr UINT IDD_FILE_TYPES_PAGE = 230;
constexpr int IDC_OPTION_TABS = 1206;
constexpr int IDC_DEFAULTS = 1199;
constexpr int IDC_OPTIONS_HELP = 1025;
constexpr int IDC_HELP_KEY = 32774;

// The file-type settings block, a copy of the main window's: ask flags of audio, MP3, video,
// DVD-Video, slide show, image and a seventh; choices of audio, video, MP3, DVD-Video, slide
// show, image; a word passed through.
struct FileTypeSettings {
  uint32_t AskFlags[7];
  uint32_t Choices[6];
  uint32_t PassedOn;
};
static_assert(sizeof(FileTypeSettings) == 14 * 4);

// Keyboard shared by the pages: the arrows switch tabs; Tab moves among the page's controls and,
// from the page's exit control, on to the tab control.
class COptionsPage : public CDialog {
 public:
  explicit COptionsPage(UINT Template) : CDialog(Template) {}
  virtual void LoadDefaults() = 0;

 protected:
  BOOL PreTranslateMessage(MSG* pMsg) override;
  // The page's entry and exit controls for Tab; Tab becomes Down (Up) unless ArrowsForTab is off.
  virtual bool IsExitControl(int Id) const = 0;
  virtual bool IsEntryControl(int Id) const = 0;
  virtual bool ArrowsForTab() const { return true; }
  void Tell(UINT Message) { ::SendMessageA(::GetParent(m_hWnd), Message, 0, 0); }
  void FocusControl(int Id);
  void OnOkCommand() { Tell(WM_OPTIONS_OK); }
  void OnCancelCommand() { Tell(WM_OPTIONS_CANCEL); }
  void OnDefaultsCommand() { Tell(WM_OPTIONS_DEFAULTS); }
  LRESULT OnFocusCurrent(WPARAM, LPARAM) { return 0; }
  // The pages live inside the dialog: OK and Cancel go to it, never end the page.
  void OnOK() override {}
  void OnCancel() override {}
};

class CDisplayDlg : public COptionsPage {
 public:
  CDisplayDlg() : COptionsPage(IDD_DISPLAY_PAGE) {}
  void LoadDefaults() override;
  int bPopUp = 0, bSysTray = 0, bOnTop = 0, bAnchor = 0, showWindow = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  bool IsExitControl(int Id) const override { return Id == 1181; }
  bool IsEntryControl(int Id) const override { return Id == 1073; }
  void OnHelpKey() { Tell(WM_OPTIONS_HELP); }
  void OnHelpCommand();
  void OnResetQuestions();
  LRESULT OnFocusFirst(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()
};

class CEjectTabDlg : public COptionsPage {
 public:
  CEjectTabDlg() : COptionsPage(IDD_EJECT_PAGE) {}
  void LoadDefaults() override;
  // Checks 1178 (and enables 1030) when Close, else 1177 (1030 disabled).
  void ShowCloseChoice(bool Close);
  bool CloseSelected() const;
  uint32_t WriteOnceWord = 0, RewritableWord = 0;
  int bShow = 0;
  int closeSelected = 0;  // 0: keep (1177), 1: close (1178)
  int skipOnce = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  bool IsExitControl(int Id) const override { return Id == 1029; }
  bool IsEntryControl(int Id) const override { return Id == 1177 || Id == 1178; }
  void OnHelpCommand();
  void OnSettings();
  void OnKeep();
  void OnClose();
  LRESULT OnFocusFirst(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  CWnd m_settingsButton;
};

class AdminOptDlg : public COptionsPage {
 public:
  AdminOptDlg() : COptionsPage(IDD_ADMIN_PAGE) {}
  void LoadDefaults() override;
  // Writes the settings and the driver switches (run from the options dialog's OK).
  void Apply();
  int UseDRTDM = 0, UseMRW = 0, VerifyRW = 0, MountBlank = 0, ApplicationEnabled = 0;
  int applicationLocked = 0;
  // The page could not read the driver switches and cancelled itself: nothing is applied.
  bool Cancelled() const { return m_cancelled; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  bool IsExitControl(int Id) const override { return Id == (applicationLocked ? 1133 : 1144); }
  bool IsEntryControl(int Id) const override { return Id == 1171; }
  void OnCancel() override;
  void OnHelpCommand();
  LRESULT OnPaintEmpty(WPARAM, LPARAM);
  LRESULT OnFocusFirst(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  bool m_cancelled = false;
};

class CFTChoiceDefaultDlg : public COptionsPage {
 public:
  CFTChoiceDefaultDlg() : COptionsPage(IDD_FILE_TYPES_PAGE) {}
  void SetSettings(FileTypeSettings* Settings) { m_settings = Settings; }
  void LoadDefaults() override;
  // The combo boxes read into the settings block (the options dialog's OK).
  void Collect();
  // Every question asked again: all ask flags 1, every row on its ask entry.
  void ResetQuestions();
  // The row's label text: the extensions of its rule type, or for DVD-Video its folders.
  static std::string ExtensionList(int Row);

 protected:
  BOOL OnInitDialog() override;
  bool IsExitControl(int Id) const override { return Id == 1116; }
  bool IsEntryControl(int Id) const override { return Id == 1112; }
  bool ArrowsForTab() const override { return false; }
  void OnHelpCommand();
  LRESULT OnPaintHeadings(WPARAM, LPARAM);
  LRESULT OnFocusFirst(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  // Selects the row's ask entry when its flag is set, else the entry of its choice.
  void ShowRow(int Row);
  FileTypeSettings* m_settings = nullptr;
};

class COptionsTabCtrl : public CTabCtrl {
 public:
  ~COptionsTabCtrl() override;
  // Makes the pages (the file-types page when offered) as the tab control's children.
  void Init();
  void ShowPage(int Index);
  int ShownPage() const { return m_shown; }
  int PageCount() const { return m_pageCount; }
  COptionsPage* Page(int Index) const;

  CDisplayDlg* Display = nullptr;
  CEjectTabDlg* Eject = nullptr;
  AdminOptDlg* Admin = nullptr;
  CFTChoiceDefaultDlg* FileTypes = nullptr;
  FileTypeSettings Settings = {};
  bool fileTypesOffered = false;

 protected:
  LRESULT OnLButtonDown(WPARAM, LPARAM);
  void OnSelChange(NMHDR*, LRESULT* pResult);
  void OnSelChanging(NMHDR*, LRESULT* pResult);
  // The pages' OK, Cancel and Defaults go on to the dialog unchanged.
  LRESULT OnPassOk(WPARAM, LPARAM) { return PassOn(WM_OPTIONS_OK); }
  LRESULT OnPassCancel(WPARAM, LPARAM) { return PassOn(WM_OPTIONS_CANCEL); }
  LRESULT OnPassDefaults(WPARAM, LPARAM) { return PassOn(WM_OPTIONS_DEFAULTS); }
  LRESULT OnFocusTabs(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowFocusedPage();
  int m_shown = 0;
  int m_pageCount = 3;
  LRESULT PassOn(UINT Message) { return ::SendMessageA(::GetParent(m_hWnd), Message, 0, 0); }
};

class COptionsDlg : public CDialog {
 public:
  explicit COptionsDlg(CWnd* Parent = nullptr);
  void SetRecord(OptionsRecord* Record);
  // The tab control; valid while the dialog stands.
  COptionsTabCtrl& Tabs() { return m_Tabs; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnHelpCommand();
  void OnAccept();
  void OnDefaults();
  LRESULT OnOptionsOk(WPARAM, LPARAM);
  LRESULT OnOptionsCancel(WPARAM, LPARAM);
  LRESULT OnOptionsDefaults(WPARAM, LPARAM);
  LRESULT OnOptionsHelp(WPARAM, LPARAM);
  LRESULT OnFocusTabs(WPARAM, LPARAM);
  LRESULT OnSessionChange(WPARAM, LPARAM);
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  bool NotifiesSessions() const;
  OptionsRecord* m_record = nullptr;
  int bClose = 0, bCloseCopy = 0;
  uint32_t m_REjOp = 0, m_RWEjOp = 0;
  int bShow = 0, bPopUp = 0, bSysTray = 0, bOnTop = 0, bAnchor = 0, Compress = 0, showWindow = 0;
  bool m_registered = false;
  COptionsTabCtrl m_Tabs;
};

// The help topic of the dialog or one of its pages.
void ShowOptionsHelp(UINT Topic);

// Whether the options dialog offers the file-types page: the file rules switch the hand-off on
// and one of the companion applications is installed.
bool FileTypesOffered();
