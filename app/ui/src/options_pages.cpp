// The display, eject and administration pages of the options dialog.
#include <disc/driver_options.h>
#include <disc/drive_status.h>
#include <disc/jobs/drive_masks.h>
#include <disc/user_settings.h>

#include "options_companions.h"
#include "ui/main_dlg.h"
#include "ui/operation_prompts.h"
#include "ui/options_dialog.h"
#include "ui/start_state.h"

namespace {

constexpr UINT kDisplayHelpTopic = 110, kEjectHelpTopic = 120, kAdminHelpTopic = 300;
constexpr UINT kResetQuestion = 241;
constexpr UINT kOkCancelMode = 4;
constexpr uint32_t kNibble = 0xF;
constexpr int kCloseShift = 4;

// Display page controls.
constexpr int kPopUp = 1027, kSysTray = 1026, kOnTop = 1031, kAnchor = 1032, kShowWindow = 1073, kResetButton = 1181;
// Eject page controls.
constexpr int kShowCheck = 1029, kKeepRadio = 1177, kCloseRadio = 1178, kSettingsButton = 1030;
// Administration page controls.
constexpr int kUseDrtDm = 1133, kUseMrw = 1168, kVerifyRw = 1171, kMountBlank = 1172, kAppEnabled = 1144;

// The key is created when it does not exist yet. A failure is dropped without a word to the
// caller, and the setting then keeps its old value.
void WriteUserDword(const char* Name, DWORD Value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kSettingsBase) + kSettingsSubKey).c_str(), 0, nullptr, 0,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, Name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Value), sizeof Value);
  RegCloseKey(key);
}

// The check boxes take 1 as ticked, so any byte other than zero, such as 0xFF, is brought down to
// 1.
int Flag(BYTE Value) { return Value ? 1 : 0; }

}  // namespace

// ---- Display ----

BEGIN_MESSAGE_MAP(CDisplayDlg, COptionsPage)
ON_COMMAND(IDOK, OnOkCommand)
ON_COMMAND(IDCANCEL, OnCancelCommand)
ON_COMMAND(IDC_HELP_KEY, OnHelpKey)
ON_COMMAND(IDC_OPTIONS_HELP, OnHelpCommand)
ON_COMMAND(IDC_DEFAULTS, OnDefaultsCommand)
ON_COMMAND(kResetButton, OnResetQuestions)
ON_MESSAGE(WM_PAGE_FOCUS_FIRST, OnFocusFirst)
ON_MESSAGE(WM_PAGE_FOCUS_CURRENT, OnFocusCurrent)
END_MESSAGE_MAP()

void CDisplayDlg::DoDataExchange(CDataExchange* pDX) {
  COptionsPage::DoDataExchange(pDX);
  DDX_Check(pDX, kPopUp, bPopUp);
  DDX_Check(pDX, kSysTray, bSysTray);
  DDX_Check(pDX, kOnTop, bOnTop);
  DDX_Check(pDX, kAnchor, bAnchor);
  DDX_Check(pDX, kShowWindow, showWindow);
}

void CDisplayDlg::LoadDefaults() {
  disc::DriverOptions factory = {};
  // Without the factory settings the page stays as it is, instead of showing a row of zeros as
  // defaults.
  if (!disc::GetFactoryConfig(&factory)) return;
  bPopUp = Flag(factory.DisplayOnInsert);
  bSysTray = Flag(factory.ShowTray);
  bOnTop = Flag(factory.FrontMost);
  bAnchor = Flag(factory.StartLowerRight);
  // The factory flag means the opposite of the check box, so it is turned round.
  showWindow = factory.Hidden ? 0 : 1;
  UpdateData(FALSE);
}

void CDisplayDlg::OnHelpCommand() { ShowOptionsHelp(kDisplayHelpTopic); }

// The reset is carried out as soon as the question is answered with OK; it does not wait for the
// options dialog to be accepted.
void CDisplayDlg::OnResetQuestions() {
  CMessageDlg question;
  question.SetMessage(kResetQuestion, kNoDrive, kOkCancelMode);
  if (question.DoModal() != 1) return;
  if (CMainDlg* main = TheMainDlg()) {
    // The flag has to be set before UpdateReg is called, which is the only step here that can act
    // on it.
    main->m_ResetChoices = 1;
    main->UpdateReg();
  }
  // The page's parent window is the tab control. The permanent map gives the program's own object
  // or null; a temporary wrapper would not be a COptionsTabCtrl, and the cast would be wrong.
  auto* tabs = static_cast<COptionsTabCtrl*>(CWnd::FromHandlePermanent(::GetParent(m_hWnd)));
  if (!tabs) return;
  if (tabs->FileTypes && tabs->FileTypes->m_hWnd) tabs->FileTypes->ResetQuestions();
  if (CEjectTabDlg* eject = tabs->Eject; eject && eject->m_hWnd) {
    // This keeps the radio buttons out of the next exchange. closeSelected may be older than what
    // the user has clicked, since OnKeep and OnClose do not update it, and writing it out would
    // undo that click.
    eject->skipOnce = 1;
    eject->bShow = 1;
    eject->UpdateData(FALSE);
  }
}

LRESULT CDisplayDlg::OnFocusFirst(WPARAM, LPARAM) {
  HWND focus = ::GetFocus();
  // The focus moves only when it is already inside this page, and then to the next control of the
  // same group.
  if (focus && ::IsChild(m_hWnd, focus)) ::SetFocus(::GetNextDlgGroupItem(m_hWnd, focus, FALSE));
  return 0;
}

// ---- Eject ----

BEGIN_MESSAGE_MAP(CEjectTabDlg, COptionsPage)
ON_COMMAND(IDOK, OnOkCommand)
ON_COMMAND(IDCANCEL, OnCancelCommand)
ON_COMMAND(IDC_HELP_KEY, OnHelpCommand)
ON_COMMAND(IDC_OPTIONS_HELP, OnHelpCommand)
ON_COMMAND(kSettingsButton, OnSettings)
ON_COMMAND(kKeepRadio, OnKeep)
ON_COMMAND(kCloseRadio, OnClose)
ON_COMMAND(IDC_DEFAULTS, OnDefaultsCommand)
ON_MESSAGE(WM_PAGE_FOCUS_FIRST, OnFocusFirst)
ON_MESSAGE(WM_PAGE_FOCUS_CURRENT, OnFocusCurrent)
END_MESSAGE_MAP()

void CEjectTabDlg::DoDataExchange(CDataExchange* pDX) {
  COptionsPage::DoDataExchange(pDX);
  if (!skipOnce) DDX_Radio(pDX, kKeepRadio, closeSelected);
  DDX_Check(pDX, kShowCheck, bShow);
  // The skip lasts for a single exchange, in either direction.
  skipOnce = 0;
}

// Sets the radio pair, the member behind it and the settings button together, because the eject
// settings can be opened only while close is chosen.
void CEjectTabDlg::ShowCloseChoice(bool Close) {
  ::CheckRadioButton(m_hWnd, kKeepRadio, kCloseRadio, Close ? kCloseRadio : kKeepRadio);
  closeSelected = Close ? 1 : 0;
  ::EnableWindow(::GetDlgItem(m_hWnd, kSettingsButton), Close);
}

// The window is asked, not closeSelected, which may be out of date. With neither button checked
// the answer is close.
bool CEjectTabDlg::CloseSelected() const { return ::IsDlgButtonChecked(m_hWnd, kKeepRadio) != BST_CHECKED; }

void CEjectTabDlg::LoadDefaults() {
  disc::DriverOptions factory = {};
  if (!disc::GetFactoryConfig(&factory)) return;
  WriteOnceWord = factory.WriteOnceWord;
  RewritableWord = factory.RewritableWord;
  // The factory write-once word is split as in the dialog: 0x10 gives show 0 and close chosen,
  // 0x01 gives show 1 and keep chosen.
  bShow = static_cast<int>(WriteOnceWord & kNibble);
  UpdateData(FALSE);
  // The exchange above still puts the earlier closeSelected on the radio buttons; this call then
  // sets them to the factory choice.
  ShowCloseChoice(((WriteOnceWord >> kCloseShift) & kNibble) != 0);
}

void CEjectTabDlg::OnHelpCommand() { ShowOptionsHelp(kEjectHelpTopic); }

void CEjectTabDlg::OnSettings() {
  // The dialog works on copies, so the page's words change only when it was accepted. They reach
  // the record later, through the options dialog's OnAccept.
  uint32_t rewritable = RewritableWord, writeOnce = WriteOnceWord;
  if (ui::RunEjectSettings(this, &rewritable, &writeOnce)) {
    RewritableWord = rewritable;
    WriteOnceWord = writeOnce;
  }
}

// Only the button follows the click here; the choice itself is read from the window on OK.
void CEjectTabDlg::OnKeep() { ::EnableWindow(::GetDlgItem(m_hWnd, kSettingsButton), FALSE); }
void CEjectTabDlg::OnClose() { ::EnableWindow(::GetDlgItem(m_hWnd, kSettingsButton), TRUE); }

LRESULT CEjectTabDlg::OnFocusFirst(WPARAM, LPARAM) {
  FocusControl(kShowCheck);
  return 0;
}

BOOL CEjectTabDlg::PreTranslateMessage(MSG* pMsg) {
  // Shift+Tab from the check box goes back to the keep choice when it is the one chosen.
  if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_TAB && (GetKeyState(VK_SHIFT) & 0x8000) &&
      ::GetDlgCtrlID(::GetFocus()) == kShowCheck && ::IsDlgButtonChecked(m_hWnd, kKeepRadio) == BST_CHECKED) {
    // The focus is set by hand and the key is used up, so the dialog manager does not move it a
    // second time.
    FocusControl(kKeepRadio);
    return TRUE;
  }
  return COptionsPage::PreTranslateMessage(pMsg);
}

// ---- Administration ----

BEGIN_MESSAGE_MAP(AdminOptDlg, COptionsPage)
ON_COMMAND(IDOK, OnOkCommand)
ON_COMMAND(IDCANCEL, OnCancelCommand)
ON_COMMAND(IDC_HELP_KEY, OnHelpCommand)
ON_COMMAND(IDC_OPTIONS_HELP, OnHelpCommand)
ON_COMMAND(IDC_DEFAULTS, OnDefaultsCommand)
ON_MESSAGE(WM_PAINT, OnPaintEmpty)
ON_MESSAGE(WM_PAGE_FOCUS_FIRST, OnFocusFirst)
ON_MESSAGE(WM_PAGE_FOCUS_CURRENT, OnFocusCurrent)
END_MESSAGE_MAP()

void AdminOptDlg::DoDataExchange(CDataExchange* pDX) {
  COptionsPage::DoDataExchange(pDX);
  DDX_Check(pDX, kUseDrtDm, UseDRTDM);
  DDX_Check(pDX, kUseMrw, UseMRW);
  DDX_Check(pDX, kVerifyRw, VerifyRW);
  DDX_Check(pDX, kMountBlank, MountBlank);
  DDX_Check(pDX, kAppEnabled, ApplicationEnabled);
}

BOOL AdminOptDlg::OnInitDialog() {
  COptionsPage::OnInitDialog();
  disc::DriverSwitches switches = {};
  if (!disc::GetDriverSwitches(&switches)) {
    ui::Log(1, "Options Dialog, admin page: the driver switches could not be read");
    // Marks the page as cancelled, so LoadDefaults and Apply do nothing and the unread switches
    // are never overwritten with guesses.
    OnCancel();
    return TRUE;
  }
  VerifyRW = switches.VerifyAfterFormat ? 1 : 0;
  // The driver keeps this switch and the one for UseMRW as a "no", so both are turned round on
  // reading, and Apply turns them back on writing.
  MountBlank = switches.NoBlankMount ? 0 : 1;
  UseDRTDM = switches.DefectManagement ? 1 : 0;
  UseMRW = switches.NoEasyWrite ? 0 : 1;
  if (CMainDlg* main = TheMainDlg()) ApplicationEnabled = main->m_ApplicationEnabled ? 1 : 0;
  disc::DriverOptions factory = {};
  // When the factory settings enable the application, the user gets no choice: the box is disabled
  // and hidden. It still takes part in the exchange, so Apply stores its value like the others.
  if (disc::GetFactoryConfig(&factory) && factory.ApplicationEnabled) {
    HWND enabled = ::GetDlgItem(m_hWnd, kAppEnabled);
    ::EnableWindow(enabled, FALSE);
    ::ShowWindow(enabled, SW_HIDE);
    applicationLocked = 1;
  }
  // All members have to be set before this, as it copies them to the controls.
  UpdateData(FALSE);
  return TRUE;
}

void AdminOptDlg::OnCancel() {
  // Without the switches nothing here may be written: the page stays out of the dialog's OK.
  m_cancelled = true;
  EndDialog(IDCANCEL);
}

void AdminOptDlg::LoadDefaults() {
  disc::DriverOptions factory = {};
  if (m_cancelled || !disc::GetFactoryConfig(&factory)) return;
  VerifyRW = Flag(factory.VerifyAfterFormat);
  MountBlank = Flag(factory.MountBlankMedia);
  UseDRTDM = Flag(factory.DefectManagement);
  UseMRW = factory.NoEasyWrite ? 0 : 1;
  UpdateData(FALSE);
}

// Stores the page's choices in the user's settings first and then in the driver. If the driver
// switches cannot be read, the user's settings are already saved and only the driver part and the
// eject notice are left out.
void AdminOptDlg::Apply() {
  if (m_cancelled) return;
  UpdateData(TRUE);
  WriteUserDword("VerifyRW", static_cast<DWORD>(VerifyRW));
  WriteUserDword("MountBlank", static_cast<DWORD>(MountBlank));
  WriteUserDword("UseMRW", static_cast<DWORD>(UseMRW));
  WriteUserDword("UseDRTDM", static_cast<DWORD>(UseDRTDM));
  WriteUserDword("ApplicationEnabled", static_cast<DWORD>(ApplicationEnabled));
  const DWORD dontShowNeedEject = disc::ReadUserSetting("DontShowNeedEject", 0);
  if (CMainDlg* main = TheMainDlg()) main->m_ApplicationEnabled = ApplicationEnabled;
  disc::SetRunAtLogon(ApplicationEnabled != 0);
  disc::DriverSwitches before = {};
  if (!disc::GetDriverSwitches(&before)) return;
  // Starting from a copy keeps every switch that this page does not show at its present value.
  disc::DriverSwitches after = before;
  after.NoBlankMount = MountBlank ? FALSE : TRUE;
  after.VerifyAfterFormat = VerifyRW ? TRUE : FALSE;
  after.NoEasyWrite = UseMRW ? FALSE : TRUE;
  after.DefectManagement = UseDRTDM ? TRUE : FALSE;
  disc::SetDriverSwitches(&after);
  // Only blank mounting and defect management call for an eject. Each side is reduced to true or
  // false first, so 1 and another nonzero value do not count as a change.
  const bool needsEject = (before.NoBlankMount != 0) != (after.NoBlankMount != 0) ||
                          (before.DefectManagement != 0) != (after.DefectManagement != 0);
  if (dontShowNeedEject || !needsEject) return;
  bool mediaPresent = false;
  // The drives are asked only when a notice is still due, and the search stops at the first one
  // with a disc in it.
  for (int drive = 0; drive < kDriveCount && !mediaPresent; ++drive) mediaPresent = disc::IsMediaPresent(drive);
  // The notice comes up only with a disc present, and its answer is stored only when the user
  // asked not to see it again.
  if (mediaPresent && ui::RunNeedEjectNotice(this)) WriteUserDword("DontShowNeedEject", 1);
}

void AdminOptDlg::OnHelpCommand() { ShowOptionsHelp(kAdminHelpTopic); }

LRESULT AdminOptDlg::OnPaintEmpty(WPARAM, LPARAM) {
  // The pair draws nothing but marks the window as painted; without it Windows would keep sending
  // the paint message.
  PAINTSTRUCT ps;
  ::BeginPaint(m_hWnd, &ps);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT AdminOptDlg::OnFocusFirst(WPARAM, LPARAM) {
  // With the application box hidden, the focus goes to the defect management box instead, because
  // a hidden control cannot be used.
  FocusControl(applicationLocked ? kUseDrtDm : kAppEnabled);
  return 0;
}
