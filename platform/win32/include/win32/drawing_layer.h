// The window core draws nothing itself: the drawn half of the window layer (a library of its
// own over the drawing library, which the 32-bit build does not have) plugs in here when a
// program loads it. Without it windows stay headless and no WM_PAINT is ever made.
#pragma once
#include "win32/window_tree_api.h"

struct WIN32_DRAWING_LAYER {
  // DefWindowProcA's handling of painting, the frame, input and focus messages: TRUE with
  // *Result when the layer handled the message, FALSE to leave it to the core.
  BOOL (*DefaultMessage)(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam, LRESULT* Result);
  // The window of the thread that is to get WM_PAINT next (a parent before its children), among
  // those Filter lets through (null: any; else that window only); null when none needs painting.
  HWND (*NextWindowToPaint)(DWORD ThreadId, HWND Filter);
  // The window was shown, hidden, moved or sized (Before: its rectangle before, null when it
  // was just made): what it covers now and what it uncovered are painted again.
  void (*WindowChanged)(HWND Window, const RECT* Before);
  // The window left the tree; Parent and Rect say where it was, for what it uncovered.
  void (*WindowGone)(HWND Window, HWND Parent, const RECT* Rect, BOOL WasVisible);
  // A popup menu drawn at At (screen) for Owner, kept up AfterMs on the one clock, then the item
  // with the command Picked (the responder's choice; 0: none) chosen through it as the mouse
  // would; answers the command chosen (0: the menu was dismissed).
  UINT_PTR (*TrackPopupMenu)(HMENU Menu, POINT At, HWND Owner, UINT_PTR Picked, DWORD AfterMs);
};

// Installs the layer (null takes it away); the record must outlive its use.
WINBASEAPI VOID Win32SetDrawingLayer(const WIN32_DRAWING_LAYER* Layer);
// Wakes the thread's GetMessageA to look again (a window of it now needs painting).
WINBASEAPI VOID Win32WakeQueue(DWORD ThreadId);
