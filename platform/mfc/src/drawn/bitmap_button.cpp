// The button wrappers: a framework button over the "Button" class, and the bitmap button that
// draws itself when its parent reflects WM_DRAWITEM to it.
#include "mfc/bitmap_button.h"

#include <image_resources/image_resources.h>

#include "../dialog_on_template.h"

BOOL CButton::Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create("Button", lpszCaption, dwStyle, rect, pParentWnd, nID);
}

// Only WM_DRAWITEM is taken here, and TRUE tells the caller that it has been handled; the rest
// goes to the base class.
BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, pResult);
  DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
  *pResult = TRUE;
  return TRUE;
}

CBitmapButton::~CBitmapButton() { FreeBitmaps(); }

// Each slot is set to null after its bitmap is deleted, so calling this again, from LoadBitmaps or
// the destructor, does not delete a handle twice.
void CBitmapButton::FreeBitmaps() {
  for (HBITMAP* b : {&m_bitmap, &m_bitmapSel, &m_bitmapFocus, &m_bitmapDisabled}) {
    if (*b) ::DeleteObject(*b);
    *b = nullptr;
  }
}

BOOL CBitmapButton::LoadBitmaps(UINT nIDBitmapResource, UINT nIDBitmapResourceSel, UINT nIDBitmapResourceFocus,
                                UINT nIDBitmapResourceDisabled) {
  // The old set goes first, so a failed load leaves the button with no bitmaps rather than the
  // previous ones.
  FreeBitmaps();
  const UINT ids[] = {nIDBitmapResource, nIDBitmapResourceSel, nIDBitmapResourceFocus, nIDBitmapResourceDisabled};
  HBITMAP* slots[] = {&m_bitmap, &m_bitmapSel, &m_bitmapFocus, &m_bitmapDisabled};
  for (size_t i = 0; i < std::size(ids); ++i) {
    // Only the first bitmap is required. A zero id for another leaves its slot null, and DrawItem
    // then passes that state over.
    if (!ids[i] && i > 0) continue;
    *slots[i] = ::LoadBitmapA(mfc::TemplateModule(), MAKEINTRESOURCEA(ids[i]));
    if (!*slots[i]) {
      FreeBitmaps();
      return FALSE;
    }
  }
  return TRUE;
}

void CBitmapButton::SizeToContent() {
  BITMAP shape = {};
  if (!m_bitmap || !::GetObjectA(m_bitmap, sizeof shape, &shape)) return;
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, shape.bmWidth, shape.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
  HBITMAP shown = m_bitmap;
  // Pressed comes before focused, and focused before disabled. A state without its bitmap falls
  // through, so a pressed button that has focus but no m_bitmapSel shows m_bitmapFocus.
  if ((lpDIS->itemState & ODS_SELECTED) && m_bitmapSel) shown = m_bitmapSel;
  else if ((lpDIS->itemState & ODS_FOCUS) && m_bitmapFocus) shown = m_bitmapFocus;
  else if ((lpDIS->itemState & ODS_DISABLED) && m_bitmapDisabled) shown = m_bitmapDisabled;
  if (!shown) return;
  HDC source = ::CreateCompatibleDC(lpDIS->hDC);
  // The previous object is kept to be put back before the DC is deleted, as a bitmap still
  // selected into a DC cannot be deleted by FreeBitmaps.
  HGDIOBJ old = ::SelectObject(source, shown);
  const RECT& r = lpDIS->rcItem;
  ::BitBlt(lpDIS->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, source, 0, 0, SRCCOPY);
  ::SelectObject(source, old);
  ::DeleteDC(source);
}
