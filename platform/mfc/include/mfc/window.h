// CWnd: a framework object attached to one window of the window core. The framework's window
// procedure finds the object by its handle (the handle map) and hands it the window's messages;
// its message map picks the handler, and what no map handles goes to the window's own procedure
// (the default one, or the one a subclassed window had before).
#pragma once
#include "mfc/command_target.h"
#include "mfc/string_class.h"

typedef CREATESTRUCTA* LPCREATESTRUCT;

class CWnd : public CCmdTarget {
 public:
  CWnd();
  // A window still attached is destroyed with its object.
  ~CWnd() override;

  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }
  // What SetWindowPos places a window after: the top, the bottom, into or out of the top-most band.
  static const CWnd wndTop, wndBottom, wndTopMost, wndNoTopMost;

  // The attached object of a window; a window without one gets a temporary object of this
  // thread, valid until the thread's next idle time (FromHandlePermanent answers null for it).
  static CWnd* FromHandle(HWND hWnd);
  static CWnd* FromHandlePermanent(HWND hWnd);
  BOOL Attach(HWND hWndNew);
  HWND Detach();
  // Windows made by the framework's window class get every message from WM_NCCREATE on; a
  // window of another class is subclassed as soon as it exists.
  virtual BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, int x, int y,
                        int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
  BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
  // A child window (WS_CHILD is added); a null class is the framework's own.
  virtual BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                      CWnd* pParentWnd, UINT nID);
  virtual BOOL DestroyWindow();
  // The window's messages come to this object; the procedure it had goes on serving what the
  // map does not handle. UnsubclassWindow gives the window its own procedure back.
  BOOL SubclassWindow(HWND hWnd);
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
  HWND UnsubclassWindow();

  // The window's messages: the map first, then DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND: the command goes to the map chain (OnCmdMsg).
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // A message taken from the queue, before it is dispatched; TRUE when it was handled here.
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  // A message the parent had about this control (WM_DRAWITEM, WM_NOTIFY), handed to the
  // control's object; TRUE when it handled it (a notice: by its ON_NOTIFY_REFLECT entry).
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  // Called after the window's last message, when it is detached.
  virtual void PostNcDestroy() {}
  virtual void PreSubclassWindow() {}
  // The message being handled, passed to the window's own procedure.
  LRESULT Default();

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr);
  BOOL KillTimer(UINT_PTR nIDEvent);
  CWnd* GetDlgItem(int nID) const;
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  CWnd* GetParent() const;
  CWnd* GetOwner() const;
  void SetWindowText(LPCTSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }
  void GetWindowText(CString& rString) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
  BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
  void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
  void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
  CWnd* SetFocus();
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }
  int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = nullptr, UINT nType = MB_OK);

  static CRuntimeClass classCWnd;
  CRuntimeClass* GetRuntimeClass() const override { return &classCWnd; }

 protected:
  // The default handlers: the message as it came, to the window's own procedure.
  int OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
  void OnDestroy() { Default(); }
  void OnClose() { Default(); }
  void OnTimer(UINT_PTR) { Default(); }
  void OnShowWindow(BOOL, UINT) { Default(); }
  BOOL OnCopyData(CWnd*, COPYDATASTRUCT*) { return static_cast<BOOL>(Default()); }
  BOOL OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
  UINT OnPowerBroadcast(UINT, LPARAM) { return static_cast<UINT>(Default()); }
  BOOL OnQueryEndSession() { return static_cast<BOOL>(Default()); }
  void OnEndSession(BOOL) { Default(); }
  void OnSessionChange(UINT, UINT) { Default(); }
  void OnActivate(UINT, CWnd*, BOOL) { Default(); }

  WNDPROC m_pfnSuper = nullptr;  // the procedure a subclassed window had

  friend LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

 private:
  explicit CWnd(HWND Special) : m_hWnd(Special) {}
};

// The calls of the window messages' handlers, with the parameters as the handlers take them.
namespace afx {

inline UINT LowWord(WPARAM Value) { return static_cast<UINT>(Value & 0xFFFF); }
inline UINT HighWord(WPARAM Value) { return static_cast<UINT>((Value >> 16) & 0xFFFF); }

template <auto M>
LRESULT Call_Create(CCmdTarget* T, WPARAM, LPARAM L) {
  return Invoke<M, int(LPCREATESTRUCT)>(T, reinterpret_cast<LPCREATESTRUCT>(L));
}
template <auto M>
LRESULT Call_Timer(CCmdTarget* T, WPARAM W, LPARAM) {
  return Invoke<M, void(UINT_PTR)>(T, UINT_PTR(W));
}
template <auto M>
LRESULT Call_ShowWindow(CCmdTarget* T, WPARAM W, LPARAM L) {
  return Invoke<M, void(BOOL, UINT)>(T, static_cast<BOOL>(W), static_cast<UINT>(L));
}
template <auto M>
LRESULT Call_CopyData(CCmdTarget* T, WPARAM W, LPARAM L) {
  return Invoke<M, BOOL(CWnd*, COPYDATASTRUCT*)>(T, CWnd::FromHandle(reinterpret_cast<HWND>(W)),
                                                  reinterpret_cast<COPYDATASTRUCT*>(L));
}
template <auto M>
LRESULT Call_DeviceChange(CCmdTarget* T, WPARAM W, LPARAM L) {
  return Invoke<M, BOOL(UINT, DWORD_PTR)>(T, static_cast<UINT>(W), static_cast<DWORD_PTR>(L));
}
template <auto M>
LRESULT Call_PowerBroadcast(CCmdTarget* T, WPARAM W, LPARAM L) {
  return Invoke<M, UINT(UINT, LPARAM)>(T, static_cast<UINT>(W), L);
}
template <auto M>
LRESULT Call_QueryEndSession(CCmdTarget* T, WPARAM, LPARAM) {
  return Invoke<M, BOOL()>(T);
}
template <auto M>
LRESULT Call_EndSession(CCmdTarget* T, WPARAM W, LPARAM) {
  return Invoke<M, void(BOOL)>(T, static_cast<BOOL>(W));
}
template <auto M>
LRESULT Call_SessionChange(CCmdTarget* T, WPARAM W, LPARAM L) {
  return Invoke<M, void(UINT, UINT)>(T, static_cast<UINT>(W), static_cast<UINT>(L));
}
template <auto M>
LRESULT Call_Activate(CCmdTarget* T, WPARAM W, LPARAM L) {
  return Invoke<M, void(UINT, CWnd*, BOOL)>(T, LowWord(W), CWnd::FromHandle(reinterpret_cast<HWND>(L)),
                                            BOOL(HighWord(W) != 0));
}

}  // namespace afx

// The framework's window procedure, and the class name of the framework's own windows.
LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
extern const char kAfxWndClass[];
// Drops this thread's temporary window objects (FromHandle's), as the idle time does.
void AfxDeleteTempWindows();
// Gives a message taken from the queue to PreTranslateMessage of its window and the windows
// it sits in; dispatches it when none of them handled it.
void AfxTranslateAndDispatch(MSG* pMsg);
