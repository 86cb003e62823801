// Button wrappers of the drawn window layer (not in the 32-bit build): CButton, a window of the
// "Button" class, and CBitmapButton, an owner-drawn button showing one of its bitmaps by state
// (normal, selected, focused, disabled) when its parent is asked to draw it.
#pragma once
#include <window_ui.h>

#include "mfc/window.h"

class CButton : public CWnd {
 public:
  BOOL Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  // An owner-drawn button's drawing, called when its parent gets WM_DRAWITEM for it.
  virtual void DrawItem(LPDRAWITEMSTRUCT) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CBitmapButton : public CButton {
 public:
  ~CBitmapButton() override;
  // Bitmaps of the framework's resource module; 0 for a state without one (the normal one is
  // shown). FALSE when one named cannot be loaded; the button then has none.
  BOOL LoadBitmaps(UINT nIDBitmapResource, UINT nIDBitmapResourceSel = 0, UINT nIDBitmapResourceFocus = 0,
                   UINT nIDBitmapResourceDisabled = 0);
  // The button takes the normal bitmap's size.
  void SizeToContent();
  void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;

 protected:
  HBITMAP m_bitmap = nullptr, m_bitmapSel = nullptr, m_bitmapFocus = nullptr, m_bitmapDisabled = nullptr;

 private:
  void FreeBitmaps();
};
