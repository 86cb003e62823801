#include "mfc/application.h"

#include "mfc/object_factory.h"

namespace {
CWinApp* gApplication = nullptr;
}

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_strAppName(lpszAppName) {
  m_pszAppName = lpszAppName ? m_strAppName.GetString() : nullptr;
  gApplication = this;
}

CWinApp::~CWinApp() {
  if (gApplication == this) gApplication = nullptr;
}

CWinApp* AfxGetApp() { return gApplication; }

// The library form's entry: the loader calls it when it loads and frees the module.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  CWinApp* app = AfxGetApp();
  if (!app) return TRUE;
  if (dwReason == DLL_PROCESS_ATTACH) {
    app->m_hInstance = hInstance;
    return app->InitInstance();
  }
  if (dwReason == DLL_PROCESS_DETACH) app->ExitInstance();
  return TRUE;
}
