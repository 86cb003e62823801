// Presenters show the top-level windows' surfaces somewhere other than in memory. The null
// presenter (the surfaces alone) is the default; ZEV_PRESENTER=x11 loads the X11 presenter
// library, which shows each top-level window as a window of an X display and feeds the
// display's mouse and keyboard into input routing. Only that library links X.
#pragma once
#include "window_ui/api.h"

struct WINDOW_UI_PRESENTER {
  // A top-level window was drawn, shown, hidden, moved, shaped or destroyed. Called on any
  // thread, never under the layer's lock; the presenter takes the picture later, on its own.
  void (*WindowChanged)(HWND TopLevel);
  // The process ends: the presenter lets go of everything it holds.
  void (*Stop)(void);
  // The cursor's shape changed (null: none); called on the thread that set it.
  void (*CursorChanged)(HCURSOR Cursor);
};

// What a presenter library exports under this name; null when it cannot present (it said why
// on standard error), and the process stays with the null presenter.
typedef const WINDOW_UI_PRESENTER* (*WINDOW_UI_PRESENTER_START)(void);
#define WINDOW_UI_PRESENTER_START_NAME "WindowUiPresenterStart"

struct WINDOW_UI_PICTURE {
  RECT Screen;   // the window's place on the screen
  BOOL Shown;    // visible
  BOOL Drawn;    // the pixels were copied
};

// A top-level window's place and, when Capacity holds its width x height pixels, its surface as
// last drawn (32-bit 0x00RRGGBB, rows top down). FALSE when hWnd is no top-level window.
WINUSERAPI BOOL WindowUiTakePicture(HWND hWnd, WINDOW_UI_PICTURE* Picture, DWORD* Pixels, DWORD Capacity);
