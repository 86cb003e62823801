/*
 * Keeps the one registered application object and takes it from start-up to exit. The CWinApp
 * constructor registers the object, so it must exist before an entry point runs; without one,
 * AfxWinMain returns -1 and DllMain reports success. In a program, AfxWinMain fills in the
 * start-up values, then calls InitInstance and Run, whose loop ends in ExitInstance. In a library,
 * the loader's attach and detach call InitInstance and ExitInstance, and no loop is run from here.
 */
#include "mfc/application.h"

#include "mfc/object_factory.h"
#include "mfc/window.h"

namespace {
CWinApp* gApplication = nullptr;
HINSTANCE gResourceModule = nullptr;
}

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_strAppName(lpszAppName) {
  m_pszAppName = lpszAppName ? m_strAppName.GetString() : nullptr;
  gApplication = this;
}

CWinApp::~CWinApp() {
  // A later application object may have registered itself since, and its registration must survive
  // this one's end.
  if (gApplication == this) gApplication = nullptr;
}

CWinApp* AfxGetApp() { return gApplication; }

HINSTANCE AfxGetInstanceHandle() { return gApplication ? gApplication->m_hInstance : nullptr; }

HINSTANCE AfxGetResourceHandle() { return gResourceModule ? gResourceModule : AfxGetInstanceHandle(); }

void AfxSetResourceHandle(HINSTANCE hInstResource) { gResourceModule = hInstResource; }

CWnd* AfxGetMainWnd() { return gApplication ? gApplication->m_pMainWnd : nullptr; }

BOOL CWinApp::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWinApp::OnIdle(LONG) {
  AfxDeleteTempWindows();
  return FALSE;
}

void CWinApp::WinHelp(DWORD_PTR, UINT) {}

void CWinApp::OnHelp() { WinHelp(0, HELP_CONTENTS); }

int CWinApp::Run() {
  MSG msg;
  for (;;) {
    // Idle turns count up from 0 while the queue is empty and OnIdle asks for more. PM_NOREMOVE
    // leaves the message found for GetMessageA to take.
    for (LONG idle = 0; !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(idle);) ++idle;
    if (!::GetMessageA(&msg, nullptr, 0, 0)) break;
    if (!PreTranslateMessage(&msg)) AfxTranslateAndDispatch(&msg);
  }
  m_nExitCode = static_cast<int>(msg.wParam);
  return ExitInstance();
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  app->m_hInstance = hInstance;
  app->m_lpCmdLine = lpCmdLine;
  app->m_nCmdShow = nCmdShow;
  if (!app->InitInstance()) {
    if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
    const int code = app->ExitInstance();
    AfxDeleteTempWindows();
    return code;
  }
  const int code = app->Run();
  AfxDeleteTempWindows();
  return code;
}

// The library form's entry: the loader calls it when it loads and frees the module.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  CWinApp* app = AfxGetApp();
  if (!app) return TRUE;
  if (dwReason == DLL_PROCESS_ATTACH) {
    app->m_hInstance = hInstance;
    app->m_bLibrary = TRUE;
    return app->InitInstance();
  }
  if (dwReason == DLL_PROCESS_DETACH) app->ExitInstance();
  return TRUE;
}
