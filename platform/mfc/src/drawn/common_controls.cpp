// The common controls' wrappers: their messages as calls.
#include "mfc/common_controls.h"

#include "../dialog_on_template.h"

namespace {

// The defaults let messages without parameters be sent with zeros, which the controls expect
// there.
LRESULT Send(HWND Window, UINT Message, WPARAM WParam = 0, LPARAM LParam = 0) {
  return ::SendMessageA(Window, Message, WParam, LParam);
}

// A tool as the tip control names it: the window itself, or an area of it by id.
TOOLINFOA ToolOf(CWnd* Window, UINT_PTR Id, LPCRECT Rect) {
  TOOLINFOA tool = {};
  tool.cbSize = sizeof tool;
  // The module from which the control loads the text when lpszText holds a string resource id.
  tool.hinst = mfc::TemplateModule();
  // Id 0 stands for the whole window, which is then named by its own handle with its parent as
  // owner. Other ids name an area within the window. The control finds a tool by hwnd and uId
  // together, so later calls must pass the same window and id as AddTool did.
  if (Id == 0) {
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = ::GetParent(Window->m_hWnd);
    tool.uId = reinterpret_cast<UINT_PTR>(Window->m_hWnd);
  } else {
    tool.hwnd = Window->m_hWnd;
    tool.uId = Id;
    // Without a rectangle the area is the client area as it is at this call; it does not follow a
    // later resize.
    if (Rect) tool.rect = *Rect;
    else ::GetClientRect(Window->m_hWnd, &tool.rect);
  }
  return tool;
}

}  // namespace

BOOL CTabCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(WC_TABCONTROLA, "", dwStyle, rect, pParentWnd, nID);
}
LONG CTabCtrl::InsertItem(int nItem, LPCTSTR lpszItem) {
  // TCIF_TEXT makes the text the only field the control reads. The cast is needed because the same
  // structure also serves for reading items back.
  TCITEMA item = {TCIF_TEXT, 0, 0, const_cast<LPSTR>(lpszItem), 0, 0, 0};
  return static_cast<LONG>(Send(m_hWnd, TCM_INSERTITEMA, nItem, reinterpret_cast<LPARAM>(&item)));
}
int CTabCtrl::GetItemCount() const { return static_cast<int>(Send(m_hWnd, TCM_GETITEMCOUNT)); }
int CTabCtrl::GetCurSel() const { return static_cast<int>(Send(m_hWnd, TCM_GETCURSEL)); }
// Returns the tab that was selected before, or -1. The parent gets no selection change
// notification for this call.
int CTabCtrl::SetCurSel(int nItem) { return static_cast<int>(Send(m_hWnd, TCM_SETCURSEL, nItem)); }
int CTabCtrl::GetCurFocus() const { return static_cast<int>(Send(m_hWnd, TCM_GETCURFOCUS)); }
// Unless the tabs are drawn as buttons, moving the focus also moves the selection.
void CTabCtrl::SetCurFocus(int nItem) { Send(m_hWnd, TCM_SETCURFOCUS, nItem); }
BOOL CTabCtrl::GetItemRect(int nItem, LPRECT lpRect) const {
  return static_cast<BOOL>(Send(m_hWnd, TCM_GETITEMRECT, nItem, reinterpret_cast<LPARAM>(lpRect)));
}
// Converts in place: TRUE turns a display area into the window rectangle around it, FALSE turns a
// window rectangle into its display area.
void CTabCtrl::AdjustRect(BOOL bLarger, LPRECT lpRect) {
  Send(m_hWnd, TCM_ADJUSTRECT, bLarger, reinterpret_cast<LPARAM>(lpRect));
}
BOOL CTabCtrl::DeleteAllItems() { return static_cast<BOOL>(Send(m_hWnd, TCM_DELETEALLITEMS)); }

BOOL CProgressCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(PROGRESS_CLASSA, "", dwStyle, rect, pParentWnd, nID);
}
// Both limits share one 32-bit parameter, 16 bits each, so an upper limit of 40000 needs
// SetRange32.
void CProgressCtrl::SetRange(short nLower, short nUpper) { Send(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper)); }
void CProgressCtrl::SetRange32(int nLower, int nUpper) { Send(m_hWnd, PBM_SETRANGE32, nLower, nUpper); }
int CProgressCtrl::SetPos(int nPos) { return static_cast<int>(Send(m_hWnd, PBM_SETPOS, nPos)); }
int CProgressCtrl::GetPos() const { return static_cast<int>(Send(m_hWnd, PBM_GETPOS)); }
int CProgressCtrl::SetStep(int nStep) { return static_cast<int>(Send(m_hWnd, PBM_SETSTEP, nStep)); }
// Moves by the increment last given to SetStep and returns the position before the move.
int CProgressCtrl::StepIt() { return static_cast<int>(Send(m_hWnd, PBM_STEPIT)); }

BOOL CAnimateCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(ANIMATE_CLASSA, "", dwStyle, rect, pParentWnd, nID);
}
BOOL CAnimateCtrl::Open(UINT nID) {
  return static_cast<BOOL>(Send(m_hWnd, ACM_OPENA, reinterpret_cast<WPARAM>(mfc::TemplateModule()),
                                reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(nID))));
}
BOOL CAnimateCtrl::Play(UINT nFrom, UINT nTo, UINT nRep) {
  // The frames are packed into 16 bits each; -1 for nTo becomes 0xFFFF, which means the last
  // frame.
  return static_cast<BOOL>(Send(m_hWnd, ACM_PLAY, nRep, MAKELPARAM(nFrom, nTo)));
}
BOOL CAnimateCtrl::Stop() { return static_cast<BOOL>(Send(m_hWnd, ACM_STOP)); }
// Opening with a null name is how the control is told to close its clip.
BOOL CAnimateCtrl::Close() { return static_cast<BOOL>(Send(m_hWnd, ACM_OPENA)); }

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
  // The size is zero because the control sizes itself to its text when it shows a tip.
  return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | dwStyle, 0, 0, 0, 0,
                  pParentWnd ? pParentWnd->m_hWnd : nullptr, nullptr);
}
void CToolTipCtrl::Activate(BOOL bActivate) { Send(m_hWnd, TTM_ACTIVATE, bActivate); }
BOOL CToolTipCtrl::AddTool(CWnd* pWnd, UINT nIDText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
  TOOLINFOA tool = ToolOf(pWnd, nIDTool, lpRectTool);
  // The id travels in place of the text pointer, and the control looks it up in the module ToolOf
  // put into hinst.
  tool.lpszText = MAKEINTRESOURCEA(nIDText);
  return static_cast<BOOL>(Send(m_hWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)));
}
BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCTSTR lpszText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
  TOOLINFOA tool = ToolOf(pWnd, nIDTool, lpRectTool);
  tool.lpszText = const_cast<LPSTR>(lpszText);
  return static_cast<BOOL>(Send(m_hWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)));
}
void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR nIDTool) {
  // The rectangle plays no part in finding a tool, so none is passed.
  TOOLINFOA tool = ToolOf(pWnd, nIDTool, nullptr);
  Send(m_hWnd, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}
void CToolTipCtrl::UpdateTipText(LPCTSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool) {
  TOOLINFOA tool = ToolOf(pWnd, nIDTool, nullptr);
  tool.lpszText = const_cast<LPSTR>(lpszText);
  Send(m_hWnd, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
}
// Despite its name, dwDuration says which of the delays is meant (a TTDT_ value); iTime is the
// time in milliseconds.
void CToolTipCtrl::SetDelayTime(DWORD dwDuration, int iTime) { Send(m_hWnd, TTM_SETDELAYTIME, dwDuration, iTime); }
int CToolTipCtrl::GetDelayTime(DWORD dwDuration) const {
  return static_cast<int>(Send(m_hWnd, TTM_GETDELAYTIME, dwDuration));
}
// Setting a width also lets long text break over several lines; -1 removes the limit. The previous
// width is returned.
int CToolTipCtrl::SetMaxTipWidth(int iWidth) { return static_cast<int>(Send(m_hWnd, TTM_SETMAXTIPWIDTH, 0, iWidth)); }
// ToolOf does not set TTF_SUBCLASS, so the control sees no mouse messages of its tools by itself;
// the program's loop has to relay them for tips to appear.
void CToolTipCtrl::RelayEvent(LPMSG lpMsg) { Send(m_hWnd, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(lpMsg)); }
void CToolTipCtrl::Pop() { Send(m_hWnd, TTM_POP); }
int CToolTipCtrl::GetToolCount() const { return static_cast<int>(Send(m_hWnd, TTM_GETTOOLCOUNT)); }
