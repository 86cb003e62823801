// The framework's window procedure and the handle map: which object a window's messages go to,
// and how the message map hands a message to its handler.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "mfc/application.h"
#include "control_reflection.h"
#include "mfc/window.h"
#include "window_creation.h"

const char kAfxWndClass[] = "AfxWnd";

namespace {

// Attached objects of the whole program: windows of any thread may be looked up.
std::mutex gHandleLock;
std::unordered_map<HWND, CWnd*> gPermanent;  // guarded by gHandleLock

// FromHandle's objects for windows nobody attached, one set per thread.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> tTemporary;
// The object CreateEx is making: its window's first message attaches it.
thread_local CWnd* tCreating = nullptr;
// The message the thread's window procedure is handling, for Default().
thread_local MSG tCurrent = {};

}  // namespace

namespace mfc {

CWnd* SetCreating(CWnd* Wnd) {
  CWnd* before = tCreating;
  tCreating = Wnd;
  return before;
}

}  // namespace mfc

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  std::lock_guard<std::mutex> g(gHandleLock);
  auto it = gPermanent.find(hWnd);
  return it == gPermanent.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  if (CWnd* permanent = FromHandlePermanent(hWnd)) return permanent;
  std::unique_ptr<CWnd>& temporary = tTemporary[hWnd];
  if (!temporary) {
    temporary = std::make_unique<CWnd>();
    temporary->m_hWnd = hWnd;
  }
  return temporary.get();
}

void AfxDeleteTempWindows() {
  // A temporary object never destroys the window it stood for.
  for (auto& [window, object] : tTemporary) object->m_hWnd = nullptr;
  tTemporary.clear();
}

BOOL CWnd::Attach(HWND hWndNew) {
  if (m_hWnd || !hWndNew || !::IsWindow(hWndNew)) return FALSE;
  std::lock_guard<std::mutex> g(gHandleLock);
  if (!gPermanent.emplace(hWndNew, this).second) return FALSE;  // the window has its object
  m_hWnd = hWndNew;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (!window) return nullptr;
  std::lock_guard<std::mutex> g(gHandleLock);
  auto it = gPermanent.find(window);
  if (it != gPermanent.end() && it->second == this) gPermanent.erase(it);
  m_hWnd = nullptr;
  return window;
}

LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
  if (!wnd && tCreating) {
    wnd = tCreating;
    tCreating = nullptr;
    if (!wnd->Attach(hWnd)) wnd = nullptr;
  }
  if (!wnd) return ::DefWindowProcA(hWnd, nMsg, wParam, lParam);
  const MSG before = tCurrent;
  tCurrent = {hWnd, nMsg, wParam, lParam, 0, {0, 0}};
  const LRESULT result = wnd->WindowProc(nMsg, wParam, lParam);
  tCurrent = before;
  if (nMsg == WM_NCDESTROY && CWnd::FromHandlePermanent(hWnd) == wnd) {
    // The window's last message: the main window's end ends the program's message loop.
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == wnd) {
      app->m_pMainWnd = nullptr;
      if (!app->IsLibrary()) ::PostQuitMessage(0);
    }
    wnd->m_pfnSuper = nullptr;
    wnd->Detach();
    wnd->PostNcDestroy();  // may delete the object
  }
  return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(tCurrent.message, tCurrent.wParam, tCurrent.lParam); }

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (mfc::ReflectToControl(message, wParam, lParam, pResult)) return TRUE;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *pResult = 0;
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* entry = AfxFindMessageEntry(GetMessageMap(), message, 0, 0);
  if (!entry) return FALSE;
  *pResult = entry->pfn(this, wParam, lParam);
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  return OnCmdMsg(afx::LowWord(wParam), static_cast<int>(afx::HighWord(wParam)));
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void AfxTranslateAndDispatch(MSG* pMsg) {
  for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
    CWnd* wnd = CWnd::FromHandlePermanent(h);
    if (wnd && wnd->PreTranslateMessage(pMsg)) return;
  }
  ::TranslateMessage(pMsg);
  ::DispatchMessageA(pMsg);
}
