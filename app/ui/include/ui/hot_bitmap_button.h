// CHotBitmapButton: a bitmap button of the main window that shows its hover picture while the
// mouse is over it. Each keeps the three bitmap ids it was given.
#pragma once
#include <mfc/bitmap_button.h>

class CHotBitmapButton : public CBitmapButton {
 public:
  UINT m_bitmapIds[3] = {};
};
