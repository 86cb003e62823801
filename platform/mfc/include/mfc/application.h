// CWinApp: the one application object of a module. In a library its InitInstance runs when the
// library is loaded (the loader's DLL_PROCESS_ATTACH call of DllMain) and its ExitInstance when
// it is freed; a FALSE from InitInstance makes the load fail.
#pragma once
#include "mfc/command_target.h"
#include "mfc/string_class.h"

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  // The application object is not reference-counted away.
  void OnFinalRelease() override {}

  LPCTSTR m_pszAppName;
  HINSTANCE m_hInstance = nullptr;

 private:
  CString m_strAppName;
};

// The module's application object; null before it is constructed and after it is destroyed.
CWinApp* AfxGetApp();
