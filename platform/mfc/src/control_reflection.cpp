// Messages reflected to the controls' objects. Without the drawn window layer (the 32-bit
// build) no control is drawn, so nothing is reflected.
#include "control_reflection.h"

#if defined(ZEV_DRAWN_WINDOWS)
#include <window_ui.h>
#endif

namespace mfc {

bool ReflectToControl(UINT Message, WPARAM WParam, LPARAM LParam, LRESULT* Result) {
#if defined(ZEV_DRAWN_WINDOWS)
  // Both messages carry a structure in LParam that is read next, so a null one is turned away
  // first.
  if ((Message != WM_DRAWITEM && Message != WM_NOTIFY) || !LParam) return false;
  HWND from = Message == WM_DRAWITEM ? reinterpret_cast<const DRAWITEMSTRUCT*>(LParam)->hwndItem
                                     : reinterpret_cast<const NMHDR*>(LParam)->hwndFrom;
  // The permanent lookup makes no temporary object, so a control without an object of its own is
  // left to the parent's handling.
  CWnd* control = CWnd::FromHandlePermanent(from);
  return control && control->OnChildNotify(Message, WParam, LParam, Result);
#else
  (void)Message, (void)WParam, (void)LParam, (void)Result;
  return false;
#endif
}

}  // namespace mfc

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
#if defined(ZEV_DRAWN_WINDOWS)
  if (message != WM_NOTIFY) return FALSE;
  const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
  // Reflected notices have a message number of their own in the map, which keeps them apart from
  // WM_NOTIFY entries for notices of the window's own children. The notice code picks the entry;
  // without one *pResult stays untouched.
  const AFX_MSGMAP_ENTRY* entry = AfxFindMessageEntry(GetMessageMap(), AFX_WM_REFLECTED_NOTIFY, code, 0);
  if (!entry) return FALSE;
  *pResult = entry->pfn(this, wParam, lParam);
  return TRUE;
#else
  (void)message, (void)wParam, (void)lParam, (void)pResult;
  return FALSE;
#endif
}
