// CDialog: modal and modeless dialogs, their initialisation and end, and the scripted
// responder standing in for the user of a modal one.
#include "mfc/dialog.h"

#include <cstdio>

#include "dialog_answer.h"
#include "dialog_on_template.h"
#include "mfc/application.h"

namespace {

constexpr char kKind[] = "dialog";
constexpr char kDialogClass[] = "#32770";
constexpr char kEnter[] = "ok", kEscape[] = "cancel";
// The longest answer the responder hands over: a button and a few control values.
constexpr DWORD kMaxAnswer = 1024;

WPARAM ClickOf(int Command) { return static_cast<WPARAM>((static_cast<UINT>(BN_CLICKED) << 16) | (Command & 0xFFFF)); }

// The dialog class: its windows serve only what the framework's objects leave to it.
void RegisterDialogClass() {
  static const ATOM registered = [] {
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = kDialogClass;
    return ::RegisterClassA(&c);  // fails harmlessly where the message boxes registered it first
  }();
  (void)registered;
}

}  // namespace

CRuntimeClass CDialog::classCDialog = {"CDialog", static_cast<int>(sizeof(CDialog)), nullptr, &CWnd::classCWnd};

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

BOOL CDialog::CreateDialogWindow(HWND Owner) {
  RegisterDialogClass();
  return CreateEx(0, kDialogClass, "", WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, Owner,
                  nullptr);
}

INT_PTR CDialog::DoModal() {
  // A dialog without a parent is owned by the main window, when this thread has it.
  CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  HWND owner = parent && parent != this ? parent->m_hWnd : nullptr;
  if (owner && ::GetWindowThreadProcessId(owner, nullptr) != ::GetCurrentThreadId() && !m_pParentWnd) owner = nullptr;
  m_bModal = true;
  m_bEnded = false;
  m_nModalResult = -1;
  if (mfc::HasDialogTemplate(m_nIDTemplate)) {
    // Made from its template: the dialog manager runs it, the responder acting through its controls.
    m_bOnTemplate = true;
    const INT_PTR result = mfc::RunDialogOnTemplate(this, m_nIDTemplate, owner);
    m_bOnTemplate = m_bModal = false;
    return result;
  }
  if (!CreateDialogWindow(owner)) {
    m_bModal = false;
    return -1;
  }
  // The owner takes no input while the dialog stands.
  const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
  if (ownerWasEnabled) ::EnableWindow(owner, FALSE);
  SendMessage(WM_INITDIALOG);
  if (!m_bEnded && m_hWnd) ShowWindow(SW_SHOW);
  if (!m_bEnded && !RunScriptedModal()) m_nModalResult = -1;
  if (ownerWasEnabled) ::EnableWindow(owner, TRUE);
  if (m_hWnd) DestroyWindow();
  m_bModal = false;
  return m_nModalResult;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  m_nIDTemplate = nIDTemplate;
  m_pParentWnd = pParentWnd;
  m_bModal = false;
  HWND owner = pParentWnd ? pParentWnd->m_hWnd : nullptr;
  if (mfc::HasDialogTemplate(nIDTemplate)) {
    m_bOnTemplate = true;
    if (mfc::CreateDialogOnTemplate(this, nIDTemplate, owner)) return TRUE;
    m_bOnTemplate = false;
    return FALSE;
  }
  if (!CreateDialogWindow(owner)) return FALSE;
  SendMessage(WM_INITDIALOG);
  return TRUE;
}

bool CDialog::RunScriptedModal() {
  while (!m_bEnded && m_hWnd) {
    CString caption;
    GetWindowText(caption);
    const GUI_MODAL modal = {kKind, static_cast<int>(m_nIDTemplate), caption, ""};
    char said[kMaxAnswer];
    DWORD afterMs = 0;
    const bool asked = GuiResponderAsk(&modal, said, sizeof said, &afterMs);
    mfc::DialogAnswer answer;
    const bool understood = asked && mfc::ParseDialogAnswer(said, &answer);
    if (asked && !understood)
      std::fprintf(stderr, "gui: \"%.80s\" is no answer for dialog %u; taken as none\n", said, m_nIDTemplate);
    if (!understood) mfc::ParseDialogAnswer(GuiResponderIsStrict() ? kEscape : kEnter, &answer);
    GuiResponderRecord(&modal, understood ? said : (GuiResponderIsStrict() ? kEscape : kEnter), understood);
    if (!ServeWhileUp(understood ? afterMs : 0)) return false;
    if (m_bEnded) break;
    // As the user would: the values typed and ticked, then the button clicked.
    for (const auto& [control, value] : answer.Values) SetControlValue(control, value.c_str());
    SendMessage(WM_COMMAND, ClickOf(answer.Command), 0);
    // With no answer left, nothing else would ever end it.
    if (!understood && !m_bEnded) EndDialog(answer.Command);
  }
  return true;
}

bool CDialog::ServeWhileUp(DWORD Ms) {
  if (Ms == 0) return true;
  const UINT_PTR answerDue = ::SetTimer(nullptr, 0, Ms, nullptr);
  MSG msg;
  bool quit = false;
  while (!m_bEnded && m_hWnd) {
    if (!::GetMessageA(&msg, nullptr, 0, 0)) {
      quit = true;
      break;
    }
    if (msg.message == WM_TIMER && !msg.hwnd && msg.wParam == answerDue) break;
    AfxTranslateAndDispatch(&msg);
  }
  ::KillTimer(nullptr, answerDue);
  // The program's own loop ends on the quit, after the dialog.
  if (quit) ::PostQuitMessage(static_cast<int>(msg.wParam));
  return !quit;
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode) {
  // System commands (0xF000 and up) stay with the window they were meant for.
  constexpr UINT kFirstSystemCommand = 0xF000;
  if (CWnd::OnCmdMsg(nID, nCode)) return TRUE;
  if (nCode != CN_COMMAND || nID >= kFirstSystemCommand) return FALSE;
  CWnd* owner = GetOwner();
  if (owner && owner != this && owner->OnCmdMsg(nID, nCode)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID, nCode);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
  if (m_bOnTemplate && !m_bModal && m_hWnd && mfc::DialogKeyboard(m_hWnd, pMsg)) return TRUE;
  return CWnd::PreTranslateMessage(pMsg);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return !dx.m_bFailed;
}

void CDialog::EndDialog(int nResult) {
  if (m_bOnTemplate && m_hWnd) {
    mfc::EndDialogOnTemplate(m_hWnd, nResult);
    return;
  }
  if (m_bModal) {
    m_nModalResult = nResult;
    m_bEnded = true;
  }
  if (m_hWnd) ShowWindow(SW_HIDE);
}

CString CDialog::GetControlValue(int nIDC) const {
  CString value;
  if (m_bOnTemplate && m_hWnd && mfc::ReadControlValue(m_hWnd, nIDC, &value)) return value;
  auto it = m_controlValues.find(nIDC);
  return it == m_controlValues.end() ? CString() : it->second;
}

void CDialog::SetControlValue(int nIDC, LPCTSTR lpszValue) {
  if (m_bOnTemplate && m_hWnd && mfc::WriteControlValue(m_hWnd, nIDC, lpszValue)) return;
  m_controlValues[nIDC] = lpszValue;
}
