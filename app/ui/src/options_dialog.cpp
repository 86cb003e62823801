// The options dialog and its tab control: the record in, the pages made and placed under the
// tabs, and on OK every page read back into the record.
#include "ui/options_dialog.h"

#include <disc/app_launch.h>
#include <disc/app_strings.h>
#include <disc/file_rules.h>
#include <disc/jobs/drive_masks.h>
#include <disc/jobs/job_helpers.h>
#include <window_ui/common_controls_api.h>

#include "ui/main_dlg.h"
#include "ui/start_state.h"

namespace {

constexpr UINT kHelpTopic = 110;
// The order is shared with COptionsTabCtrl::Page and the templates in Init. The file types come
// last, so leaving them out only shortens the count and moves no other index.
constexpr UINT kTabTexts[] = {242, 243, 244, 245};
// These two cut up the option words: the low four bits of the write-once word hold the show
// choice, and bits 4 to 7 of both words hold the close choice. A write-once word of 0x31 means
// show 1 and close 3.
constexpr uint32_t kNibble = 0xF;
constexpr int kCloseShift = 4;
// Tab's key data as the keyboard sends it; the arrows' and Down/Up's.
constexpr LPARAM kTabKeyData = 0x000F0001;
// The whole key data is compared, with a repeat count of 1 and the extended-key bit set. A key
// held down carries further bits and does not match, and neither do the arrows of the number pad.
constexpr LPARAM kRightKeyData = 0x014D0001;
constexpr LPARAM kLeftKeyData = 0x014B0001;
constexpr LPARAM kDownUpKeyData = 0x01500001;
// Session events that end the dialog as declined: console and remote disconnect, log-off, lock.
constexpr WPARAM kConsoleDisconnect = 2, kRemoteDisconnect = 4;
constexpr WPARAM kEndingSessionEvents[] = {kConsoleDisconnect, kRemoteDisconnect, WTS_SESSION_LOGOFF, WTS_SESSION_LOCK};
constexpr const char* kCompanionApps[] = {"Vidora9.exe", "Dupliva9.exe", "Cantrel9.exe"};

// The high bit says the key is down; the low bit is only the toggle state and has to be masked
// off.
bool ShiftDown() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

}  // namespace

void ShowOptionsHelp(UINT Topic) {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(Topic, 0);
}

bool FileTypesOffered() {
  const auto rules = disc::CurrentFileRules();
  // The file types page needs both enabled rules and at least one of the companion applications on
  // this machine. The search ends at the first one found.
  if (!rules || !rules->Enabled) return false;
  for (const char* app : kCompanionApps)
    if (!disc::FindApplicationPathEx(app).empty()) return true;
  return false;
}

// ---- Pages: the keyboard they share ----

void COptionsPage::FocusControl(int Id) {
  if (HWND control = ::GetDlgItem(m_hWnd, Id)) ::SetFocus(control);
}

BOOL COptionsPage::PreTranslateMessage(MSG* pMsg) {
  // A page sees its keys here before the dialog manager does. The arrows go to the tab control,
  // Tab leaves the page at its edge controls, and the rest is passed on, with Tab turned into an
  // arrow key on pages that ask for it.
  if (pMsg->message != WM_KEYDOWN) return CDialog::PreTranslateMessage(pMsg);
  HWND tabs = ::GetParent(m_hWnd);
  if (pMsg->lParam == kRightKeyData || pMsg->lParam == kLeftKeyData) {
    ::SendMessageA(tabs, WM_KEYDOWN, pMsg->wParam, pMsg->lParam);
    return TRUE;
  }
  if (pMsg->wParam != VK_TAB || pMsg->lParam != kTabKeyData) return CDialog::PreTranslateMessage(pMsg);
  const int focused = ::GetDlgCtrlID(::GetFocus());
  // The tab control gets the key before it gets the focus, so it can act on Tab while the page's
  // control still has the focus.
  if (!ShiftDown() && IsExitControl(focused)) {
    ::SendMessageA(tabs, WM_KEYDOWN, pMsg->wParam, pMsg->lParam);
    ::SetFocus(tabs);
    return TRUE;
  }
  if (!ShiftDown() && IsEntryControl(focused)) {
    ::SetFocus(tabs);
    return TRUE;
  }
  // The message is changed in place, so the dialog manager below moves inside the current group as
  // for Down, or Up with Shift, instead of going to the next tab stop.
  if (ArrowsForTab()) {
    pMsg->wParam = ShiftDown() ? VK_UP : VK_DOWN;
    pMsg->lParam = kDownUpKeyData;
  }
  return CDialog::PreTranslateMessage(pMsg);
}

// ---- The tab control ----

BEGIN_MESSAGE_MAP(COptionsTabCtrl, CTabCtrl)
ON_MESSAGE(WM_LBUTTONDOWN, OnLButtonDown)
ON_NOTIFY_REFLECT(TCN_SELCHANGE, OnSelChange)
ON_NOTIFY_REFLECT(TCN_SELCHANGING, OnSelChanging)
ON_MESSAGE(WM_OPTIONS_OK, OnPassOk)
ON_MESSAGE(WM_OPTIONS_CANCEL, OnPassCancel)
ON_MESSAGE(WM_OPTIONS_DEFAULTS, OnPassDefaults)
ON_MESSAGE(WM_OPTIONS_FOCUS_TABS, OnFocusTabs)
END_MESSAGE_MAP()

COptionsTabCtrl::~COptionsTabCtrl() {
  // The control owns its pages. Each window is destroyed while its object still exists, and a page
  // that was never made is null, which delete accepts.
  for (COptionsPage* page : {static_cast<COptionsPage*>(Display), static_cast<COptionsPage*>(Eject),
                             static_cast<COptionsPage*>(Admin), static_cast<COptionsPage*>(FileTypes)}) {
    if (page && page->m_hWnd) page->DestroyWindow();
    delete page;
  }
}

// The result is null for an index out of range and also for 3 when the file types are not offered,
// so callers test it before use.
COptionsPage* COptionsTabCtrl::Page(int Index) const {
  switch (Index) {
    case 0: return Display;
    case 1: return Eject;
    case 2: return Admin;
    case 3: return FileTypes;
    default: return nullptr;
  }
}

// The tabs have to be inserted and fileTypesOffered set before this runs: the first tab's
// rectangle places the pages, and the flag decides whether there are three or four.
void COptionsTabCtrl::Init() {
  Display = new CDisplayDlg;
  Eject = new CEjectTabDlg;
  Admin = new AdminOptDlg;
  if (fileTypesOffered) {
    FileTypes = new CFTChoiceDefaultDlg;
    // The page gets the address of this control's Settings, which SetRecord has filled by then and
    // OnAccept copies back into the record.
    FileTypes->SetSettings(&Settings);
  }
  m_pageCount = fileTypesOffered ? 4 : 3;
  const UINT templates[] = {IDD_DISPLAY_PAGE, IDD_EJECT_PAGE, IDD_ADMIN_PAGE, IDD_FILE_TYPES_PAGE};
  RECT first = {}, client = {};
  GetItemRect(0, &first);
  GetClientRect(&client);
  // Pages begin one pixel under the tabs and leave one free at the right and the bottom. With a
  // client area of 400 by 300 and a first tab with left 2 and bottom 22, a page sits at 2, 23 and
  // is 397 wide and 276 high.
  const int left = first.left, top = first.bottom + 1;
  const int width = client.right - left - 1, height = client.bottom - first.bottom - 2;
  for (int i = 0; i < m_pageCount; ++i) {
    COptionsPage* page = Page(i);
    page->Create(templates[i], this);
    // A page whose window could not be made keeps its object, which is why the code elsewhere
    // tests m_hWnd before it touches controls.
    if (!page->m_hWnd) continue;
    ::SetWindowPos(page->m_hWnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(page->m_hWnd, i == 0 ? SW_SHOW : SW_HIDE);
  }
  m_shown = 0;
}

void COptionsTabCtrl::ShowPage(int Index) {
  if (Index < 0 || Index >= m_pageCount) return;
  // The old page is hidden before m_shown changes, because afterwards m_shown names the new one.
  // Showing the page that is already shown hides it, shows it again and gives it the focus.
  if (COptionsPage* old = Page(m_shown); old && old->m_hWnd) ::ShowWindow(old->m_hWnd, SW_HIDE);
  m_shown = Index;
  SetCurSel(Index);
  SetCurFocus(Index);
  if (COptionsPage* page = Page(Index); page && page->m_hWnd) {
    ::ShowWindow(page->m_hWnd, SW_SHOW);
    ::SetFocus(page->m_hWnd);
  }
}

void COptionsTabCtrl::ShowFocusedPage() {
  const int focused = GetCurFocus();
  // GetCurFocus gives -1 when no tab has the focus; the selected tab is used then.
  ShowPage(focused >= 0 ? focused : GetCurSel());
}

LRESULT COptionsTabCtrl::OnLButtonDown(WPARAM, LPARAM) {
  // The control handles the click first, so the tab read afterwards is the one just clicked.
  const LRESULT r = Default();
  ShowFocusedPage();
  return r;
}

void COptionsTabCtrl::OnSelChange(NMHDR*, LRESULT* pResult) {
  ShowPage(GetCurSel());
  *pResult = 0;
}

// The selection has not moved yet at this point. The zero result allows the change, and
// OnSelChange then shows the new page.
void COptionsTabCtrl::OnSelChanging(NMHDR*, LRESULT* pResult) {
  if (COptionsPage* page = Page(GetCurFocus()); page && page->m_hWnd) {
    ::ShowWindow(page->m_hWnd, SW_SHOW);
    ::SetFocus(page->m_hWnd);
  }
  *pResult = 0;
}

LRESULT COptionsTabCtrl::OnFocusTabs(WPARAM, LPARAM) {
  // Showing the page also gives it the focus, so the focus is put on the tabs only after this
  // call.
  ShowFocusedPage();
  ::SetFocus(m_hWnd);
  return 0;
}

// ---- The dialog ----

BEGIN_MESSAGE_MAP(COptionsDlg, CDialog)
ON_COMMAND(IDC_OPTIONS_HELP, OnHelpCommand)
ON_COMMAND(IDOK, OnAccept)
ON_COMMAND(IDC_DEFAULTS, OnDefaults)
ON_MESSAGE(WM_OPTIONS_OK, OnOptionsOk)
ON_MESSAGE(WM_OPTIONS_CANCEL, OnOptionsCancel)
ON_MESSAGE(WM_OPTIONS_DEFAULTS, OnOptionsDefaults)
ON_MESSAGE(WM_OPTIONS_HELP, OnOptionsHelp)
ON_MESSAGE(WM_OPTIONS_FOCUS_TABS, OnFocusTabs)
ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
ON_WM_DESTROY()
END_MESSAGE_MAP()

COptionsDlg::COptionsDlg(CWnd* Parent) : CDialog(IDD_OPTIONS, Parent) {}

// The call has to come before the dialog runs, since the tabs and pages are built from what is
// copied here. The pointer is kept and written through on OK, so the record has to outlive the
// dialog.
void COptionsDlg::SetRecord(OptionsRecord* Record) {
  m_record = Record;
  if (!Record) return;
  bShow = static_cast<int>(Record->bShow);
  bPopUp = static_cast<int>(Record->bPopUp);
  bOnTop = static_cast<int>(Record->bOnTop);
  m_RWEjOp = Record->RewritableOptions;
  m_REjOp = Record->WriteOnceOptions;
  bSysTray = static_cast<int>(Record->bSysTray);
  bAnchor = static_cast<int>(Record->bAnchor);
  // When compression is not allowed the value becomes 0, and OnOK stores that 0 in the record.
  Compress = Record->AllowCompression ? static_cast<int>(Record->Compress) : 0;
  showWindow = static_cast<int>(Record->showWindow);
  // The close choice is taken from the write-once word alone; OnOK writes it into both words.
  bClose = bCloseCopy = static_cast<int>((m_REjOp >> kCloseShift) & kNibble);
  ui::Log(1,
          "Options Dialog, Init, m_REjOp.dwOptions = %d, m_RWEjOp.dwOptions = %d, bPopUp = %d, bSysTray = %d, "
          "bShow = %d, bOnTop = %d, bClose = %d, bAnchor = %d",
          static_cast<int>(m_REjOp), static_cast<int>(m_RWEjOp), bPopUp, bSysTray, bShow, bOnTop, bClose, bAnchor);
  m_Tabs.fileTypesOffered = FileTypesOffered();
  if (m_Tabs.fileTypesOffered) {
    std::copy(std::begin(Record->AskFlags), std::end(Record->AskFlags), m_Tabs.Settings.AskFlags);
    std::copy(std::begin(Record->Choices), std::end(Record->Choices), m_Tabs.Settings.Choices);
    m_Tabs.Settings.PassedOn = Record->PassedOn;
  }
}

bool COptionsDlg::NotifiesSessions() const {
  return ui::Start().OsClass == ui::OS_WINXP || ui::Start().OsClass == disc::OS_WINVISTA;
}

void COptionsDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_OPTION_TABS, m_Tabs);
}

BOOL COptionsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ui::Log(1, "Options Dialog, OnInitDialog");
  if (CWnd* main = AfxGetMainWnd()) disc::CenterOnOwnerMonitor(main->m_hWnd, m_hWnd);
  ui::Log(1, "Options Dialog, Insert tabs...");
  // This has to give the same count as Init, or a tab would stand without a page.
  const int tabs = m_Tabs.fileTypesOffered ? 4 : 3;
  for (int i = 0; i < tabs; ++i) m_Tabs.InsertItem(i, disc::AppString(kTabTexts[i]).c_str());
  ui::Log(1, "Options Dialog, Init Tabs (m_Tabs.Init())");
  // Init creates the page objects, so the pointers below may be read only after it.
  m_Tabs.Init();
  ui::Log(1, "Options Dialog, set up pointers to tabs, set member variables...");
  CEjectTabDlg* eject = m_Tabs.Eject;
  eject->bShow = bShow;
  eject->WriteOnceWord = m_REjOp;
  eject->RewritableWord = m_RWEjOp;
  eject->closeSelected = bClose ? 1 : 0;
  CDisplayDlg* display = m_Tabs.Display;
  display->bPopUp = bPopUp;
  display->bSysTray = bSysTray;
  display->bOnTop = bOnTop;
  display->bAnchor = bAnchor;
  display->showWindow = showWindow;
  // The page windows were created before these members were set, so a second exchange is needed to
  // show them. ShowCloseChoice also enables or disables the settings button, which the exchange
  // does not do.
  if (eject->m_hWnd) {
    eject->UpdateData(FALSE);
    eject->ShowCloseChoice(bClose != 0);
  }
  if (display->m_hWnd) display->UpdateData(FALSE);
  ui::Log(1, "Options Dialog, Set as topmost");
  if (!bOnTop) ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (NotifiesSessions()) {
    disc::RegisterSessionNotification(m_hWnd);
    // The flag makes OnDestroy end the session notice only where it was asked for.
    m_registered = true;
  }
  SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_Tabs.m_hWnd), TRUE);
  m_Tabs.SendMessage(WM_OPTIONS_FOCUS_TABS);
  if (COptionsPage* page = m_Tabs.Page(m_Tabs.ShownPage()); page && page->m_hWnd)
    page->SendMessage(WM_PAGE_FOCUS_CURRENT);
  // The focus was placed by the messages above; TRUE would let the dialog manager move it.
  return FALSE;
}

// Gathers the pages' values into this dialog's members and then lets OnOK pack the words, fill the
// record and close. The file types go straight into the record here, and the administration page
// stores its own settings.
void COptionsDlg::OnAccept() {
  CDisplayDlg* display = m_Tabs.Display;
  CEjectTabDlg* eject = m_Tabs.Eject;
  // A page without a window skips the exchange. Its members still hold what OnInitDialog gave
  // them, so those values are saved unchanged.
  if (display->m_hWnd) display->UpdateData(TRUE);
  if (eject->m_hWnd) eject->UpdateData(TRUE);
  bShow = eject->bShow;
  m_REjOp = eject->WriteOnceWord;
  m_RWEjOp = eject->RewritableWord;
  bPopUp = display->bPopUp;
  bSysTray = display->bSysTray;
  bOnTop = display->bOnTop;
  bAnchor = display->bAnchor;
  showWindow = display->showWindow;
  if (m_Tabs.FileTypes && m_Tabs.FileTypes->m_hWnd && m_record) {
    // Settings is copied only after the page has been asked to collect, so that the copy has the
    // user's latest choices.
    m_Tabs.FileTypes->Collect();
    std::copy(std::begin(m_Tabs.Settings.AskFlags), std::end(m_Tabs.Settings.AskFlags), m_record->AskFlags);
    std::copy(std::begin(m_Tabs.Settings.Choices), std::end(m_Tabs.Settings.Choices), m_record->Choices);
    m_record->PassedOn = m_Tabs.Settings.PassedOn;
  }
  // The choice becomes plain 0 or 1 here, so a close value of 3 that came in goes out as 1.
  bClose = eject->CloseSelected() ? 1 : 0;
  if (m_Tabs.Admin && m_Tabs.Admin->m_hWnd) m_Tabs.Admin->Apply();
  OnOK();
}

void COptionsDlg::OnOK() {
  UpdateData(TRUE);
  const uint32_t close = static_cast<uint32_t>(bClose) << kCloseShift;
  m_RWEjOp = (m_RWEjOp & ~(kNibble << kCloseShift)) | close;
  // The rewritable word has only its close bits replaced, the write-once word its show bits too.
  // With both words at 0x325, show 1 and close 1, the rewritable word becomes 0x315 and the
  // write-once word 0x311. Higher bits are kept.
  m_REjOp = (m_REjOp & ~(kNibble | (kNibble << kCloseShift))) | (static_cast<uint32_t>(bShow) & kNibble) | close;
  if (m_record) {
    m_record->bShow = static_cast<uint32_t>(bShow);
    m_record->bPopUp = static_cast<uint32_t>(bPopUp);
    m_record->bOnTop = static_cast<uint32_t>(bOnTop);
    m_record->RewritableOptions = m_RWEjOp;
    m_record->WriteOnceOptions = m_REjOp;
    m_record->bSysTray = static_cast<uint32_t>(bSysTray);
    m_record->bAnchor = static_cast<uint32_t>(bAnchor);
    m_record->Compress = static_cast<uint32_t>(Compress);
    m_record->showWindow = static_cast<uint32_t>(showWindow);
  }
  EndDialog(1);
}

// Nothing is written to the record on this path; the pages' unsaved values go with the dialog.
void COptionsDlg::OnCancel() {
  ui::Log(1, "Options Dialog, OnCancel");
  EndDialog(0);
}

void COptionsDlg::OnHelpCommand() { ShowOptionsHelp(kHelpTopic); }

void COptionsDlg::OnDefaults() {
  // Only the page of the tab that has the focus gets its defaults, and the record does not change
  // until OK.
  if (COptionsPage* page = m_Tabs.Page(m_Tabs.GetCurFocus())) {
    if (page->m_hWnd) page->LoadDefaults();
  }
}

LRESULT COptionsDlg::OnOptionsOk(WPARAM, LPARAM) {
  OnAccept();
  return 0;
}

LRESULT COptionsDlg::OnOptionsCancel(WPARAM, LPARAM) {
  OnCancel();
  return 0;
}

LRESULT COptionsDlg::OnOptionsDefaults(WPARAM, LPARAM) {
  OnDefaults();
  return 0;
}

LRESULT COptionsDlg::OnOptionsHelp(WPARAM, LPARAM) {
  ShowOptionsHelp(kHelpTopic);
  return 0;
}

LRESULT COptionsDlg::OnFocusTabs(WPARAM, LPARAM) {
  ::SetFocus(m_Tabs.m_hWnd);
  return 0;
}

LRESULT COptionsDlg::OnSessionChange(WPARAM wParam, LPARAM) {
  // The listed events differ from one another, so OnCancel runs at most once for a message.
  for (WPARAM ending : kEndingSessionEvents)
    if (wParam == ending) {
      ui::Log(1, "Options Dialog, session change %d: declined", static_cast<int>(wParam));
      OnCancel();
    }
  return 0;
}

void COptionsDlg::OnDestroy() {
  // This has to happen while the window handle is still valid; Default then passes the message on.
  if (m_registered) disc::UnregisterSessionNotification(m_hWnd);
  m_registered = false;
  Default();
}

BOOL COptionsDlg::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_TAB && pMsg->lParam == kTabKeyData) {
    const HWND focus = ::GetFocus();
    if (!ShiftDown() && focus == m_Tabs.m_hWnd) {
      m_Tabs.SendMessage(WM_OPTIONS_FOCUS_TABS);
      return TRUE;
    }
    // Going backwards from the defaults button should land inside the page. The tabs message
    // brings the right page up, and the second message moves the focus from the tabs to a control
    // of that page.
    if (ShiftDown() && focus == ::GetDlgItem(m_hWnd, IDC_DEFAULTS)) {
      m_Tabs.SendMessage(WM_OPTIONS_FOCUS_TABS);
      if (COptionsPage* page = m_Tabs.Page(m_Tabs.ShownPage()); page && page->m_hWnd)
        page->SendMessage(WM_PAGE_FOCUS_FIRST);
      return TRUE;
    }
  }
  return CDialog::PreTranslateMessage(pMsg);
}
