// CWinApp: the one application object of a module.
// In a program, AfxWinMain runs it: InitInstance, then (when it answers TRUE) the message loop of
// Run until WM_QUIT, then ExitInstance; the end of the main window ends the loop. In a library
// its InitInstance runs when the library is loaded (the loader's DLL_PROCESS_ATTACH call of
// DllMain) and its ExitInstance when it is freed; a FALSE from InitInstance makes the load fail.
#pragma once
#include "mfc/command_target.h"
#include "mfc/string_class.h"

class CWnd;
// The library form's entry, which the loader calls.
extern "C" BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return TRUE; }
  // The program's message loop; answers what ExitInstance answers.
  virtual int Run();
  // Answers the program's exit code: WM_QUIT's in a program, 0 in a library.
  virtual int ExitInstance() { return m_nExitCode; }
  // A message taken by Run, before its window sees it; TRUE when it was handled here.
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  // Called when the queue is empty; TRUE asks to be called again before the next wait.
  virtual BOOL OnIdle(LONG lCount);
  // Help for a command or a window: nothing here; a program with a help file overrides it.
  virtual void WinHelp(DWORD_PTR dwData, UINT nCmd);
  // The ID_HELP command's handler.
  void OnHelp();
  // The application object is not reference-counted away.
  void OnFinalRelease() override {}
  BOOL IsLibrary() const { return m_bLibrary; }

  LPCTSTR m_pszAppName;
  HINSTANCE m_hInstance = nullptr;
  LPSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = 0;
  // The window whose end ends the program; dialogs without a parent are owned by it.
  CWnd* m_pMainWnd = nullptr;

 private:
  friend BOOL DllMain(HINSTANCE, DWORD, LPVOID);
  CString m_strAppName;
  int m_nExitCode = 0;
  BOOL m_bLibrary = FALSE;
};

// ID_HELP's command id, and the help command OnHelp asks for.
#define ID_HELP 0xE146
#define HELP_CONTENTS 0x0003L

// The module's application object; null before it is constructed and after it is destroyed.
CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// The module whose dialog templates the framework's dialogs are made from: the one a program
// named (its resource library), else the instance's own.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);
CWnd* AfxGetMainWnd();
// The program form's entry, called by the program's main: answers the program's exit code.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
