// Wrappers of the common controls (not in the 32-bit build): each a CWnd over a window of the
// control's class, its messages as calls. A class derived from one takes the control's own
// notices with ON_NOTIFY_REFLECT.
#pragma once
#include <window_ui.h>

#include "mfc/window.h"

class CTabCtrl : public CWnd {
 public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  LONG InsertItem(int nItem, LPCTSTR lpszItem);
  int GetItemCount() const;
  int GetCurSel() const;
  int SetCurSel(int nItem);
  int GetCurFocus() const;
  void SetCurFocus(int nItem);
  BOOL GetItemRect(int nItem, LPRECT lpRect) const;
  void AdjustRect(BOOL bLarger, LPRECT lpRect);
  BOOL DeleteAllItems();
};

class CProgressCtrl : public CWnd {
 public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  void SetRange(short nLower, short nUpper);
  void SetRange32(int nLower, int nUpper);
  int SetPos(int nPos);
  int GetPos() const;
  int SetStep(int nStep);
  int StepIt();
};

// Clips are resources of the framework's resource module.
class CAnimateCtrl : public CWnd {
 public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  BOOL Open(UINT nID);
  // nTo 0xFFFF: the last frame; nRep -1: without end.
  BOOL Play(UINT nFrom, UINT nTo, UINT nRep);
  BOOL Stop();
  BOOL Close();
};

class CToolTipCtrl : public CWnd {
 public:
  // The tip window, owned by pParentWnd's window.
  BOOL Create(CWnd* pParentWnd, DWORD dwStyle = 0);
  void Activate(BOOL bActivate);
  // A tool: with no id the window pWnd itself (in its parent), else the rectangle of pWnd's
  // client area given (the whole of it when none). The text is a string of the resource module.
  BOOL AddTool(CWnd* pWnd, UINT nIDText, LPCRECT lpRectTool = nullptr, UINT_PTR nIDTool = 0);
  BOOL AddTool(CWnd* pWnd, LPCTSTR lpszText, LPCRECT lpRectTool = nullptr, UINT_PTR nIDTool = 0);
  void DelTool(CWnd* pWnd, UINT_PTR nIDTool = 0);
  void UpdateTipText(LPCTSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool = 0);
  void SetDelayTime(DWORD dwDuration, int iTime);
  int GetDelayTime(DWORD dwDuration) const;
  int SetMaxTipWidth(int iWidth);
  void RelayEvent(LPMSG lpMsg);
  void Pop();
  int GetToolCount() const;
};
