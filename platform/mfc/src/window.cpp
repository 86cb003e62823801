// CWnd: making, attaching and subclassing windows, and the calls that name the object's window.
#include "mfc/window.h"

#include "mfc/application.h"
#include "window_creation.h"

CRuntimeClass CWnd::classCWnd = {"CWnd", static_cast<int>(sizeof(CWnd)), nullptr, &CCmdTarget::classCCmdTarget};

// These wrap the special z-order values so that SetWindowPos can take them as a CWnd pointer. They
// are not in the handle map, so their destructors destroy nothing.
const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

namespace {

// The framework's window class: every message goes to the attached object from the first one.
void RegisterFrameworkClass() {
  // The static's initialiser runs once, on the first call, even when several threads create
  // windows together.
  static const ATOM registered = [] {
    WNDCLASSA c = {};
    c.lpfnWndProc = AfxWndProc;
    c.lpszClassName = kAfxWndClass;
    return ::RegisterClassA(&c);
  }();
  (void)registered;
}

}  // namespace

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // Only the object the handle map names for this window may destroy it; a temporary object from
  // FromHandle stops here.
  if (!m_hWnd || FromHandlePermanent(m_hWnd) != this) return;
  // A window of another thread cannot be destroyed from here: it is let go instead, so that
  // no message finds this object again.
  if (!::DestroyWindow(m_hWnd) && m_hWnd) {
    // The old procedure goes back before Detach, or the window's later messages would reach
    // AfxWndProc, find no object and get only default handling.
    if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    Detach();
  }
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
  if (m_hWnd) return FALSE;
  RegisterFrameworkClass();
  // CreateWindowExA sends messages before it returns, so the object must be marked first:
  // AfxWndProc attaches it on the first of them.
  CWnd* before = mfc::SetCreating(this);
  HWND window = ::CreateWindowExA(dwExStyle, lpszClassName ? lpszClassName : kAfxWndClass, lpszWindowName, dwStyle, x,
                                  y, nWidth, nHeight, hWndParent, nIDorHMenu, AfxGetInstanceHandle(), lpParam);
  // A window of another class never runs AfxWndProc and leaves the mark set; without this the
  // thread's next framework window could attach to the wrong object.
  mfc::SetCreating(before);
  if (!window) return FALSE;
  // A window of another class met the object only now.
  if (FromHandlePermanent(window) != this && !SubclassWindow(window)) return FALSE;
  return TRUE;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
  // Turns edges into a size: left 10, top 20, right 110, bottom 70 gives a 100 by 50 window at
  // (10, 20). A child window's id travels in the menu argument.
  return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, pParentWnd ? pParentWnd->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID) {
  return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CWnd::DestroyWindow() { return m_hWnd && ::DestroyWindow(m_hWnd); }

BOOL CWnd::SubclassWindow(HWND hWnd) {
  if (!Attach(hWnd)) return FALSE;
  // Runs with the object attached but the window's old procedure still in place.
  PreSubclassWindow();
  const WNDPROC previous = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // AfxWndProc must not become its own m_pfnSuper: DefWindowProc would call it again without end.
  if (previous != &AfxWndProc) m_pfnSuper = previous;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  HWND control = pParent ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : nullptr;
  return control && SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  // Same order as in the destructor: procedure first, then the map entry. The window lives on and
  // its handle goes back to the caller.
  if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

// The result tells whether the window was visible before, not whether the call worked.
BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
  return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

// The result may be a temporary object that AfxDeleteTempWindows frees, so it should not be kept.
// The same holds for GetParent, GetOwner and SetFocus.
CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

CWnd* CWnd::GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }

void CWnd::GetWindowText(CString& rString) const {
  // The length leaves out the terminator, hence the extra one: "Save" gives 4 and needs a buffer
  // of 5.
  const int length = ::GetWindowTextLengthA(m_hWnd);
  ::GetWindowTextA(m_hWnd, rString.GetBuffer(length + 1), length + 1);
  rString.ReleaseBuffer();
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
  // A null pWndInsertAfter equals HWND_TOP, so the window rises to the top unless nFlags has
  // SWP_NOZORDER.
  return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy, nFlags);
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
  ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType) {
  CWinApp* app = AfxGetApp();
  // Without an application object the caption stays null and the system supplies its own title.
  if (!lpszCaption && app) lpszCaption = app->m_pszAppName;
  return ::MessageBoxA(m_hWnd, lpszText, lpszCaption, nType);
}
