/*
 * Swaps the button's bitmaps as the pointer enters and leaves. A mouse move arms leave tracking
 * and loads the hot set, and WindowProc restores the normal set on WM_MOUSELEAVE; the hovering
 * flag limits the reload and repaint to the first move after entry.
 */
#include "ui/hot_bitmap_button.h"

BEGIN_MESSAGE_MAP(CHotBitmapButton, CBitmapButton)
ON_MESSAGE(WM_MOUSEMOVE, OnMouseMove)
END_MESSAGE_MAP()

CHotBitmapButton::CHotBitmapButton() {
  track_.cbSize = sizeof track_;
  track_.dwFlags = TME_LEAVE;
  track_.dwHoverTime = 0;
}

BOOL CHotBitmapButton::SetBitmapIds(UINT NormalId, UINT SelectedId, UINT HotId) {
  normalId = NormalId;
  selectedId = SelectedId;
  hotId = HotId;
  hovering = FALSE;
  const BOOL loaded = LoadBitmaps(normalId, selectedId, hotId);
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return loaded;
}

LRESULT CHotBitmapButton::OnMouseMove(WPARAM, LPARAM) {
  if (overButton_) *overButton_ = TRUE;
  // Windows drops the tracking request once the leave message has been sent, so each move asks
  // again.
  track_.hwndTrack = m_hWnd;
  ::TrackMouseEvent(&track_);
  if (!hovering) {
    hovering = TRUE;
    LoadBitmaps(hotId, selectedId, hotId);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
  return Default();
}

LRESULT CHotBitmapButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOUSELEAVE && hovering) {
    hovering = FALSE;
    LoadBitmaps(normalId, selectedId, hotId);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    if (overButton_) *overButton_ = FALSE;
  }
  return CBitmapButton::WindowProc(message, wParam, lParam);
}
