// A bitmap button of the main window that shows its hot picture while the pointer is over it,
// and tells the main window so through a flag the window hands it.
#pragma once
#include <mfc/bitmap_button.h>

class CHotBitmapButton : public CBitmapButton {
 public:
  CHotBitmapButton();

  // The button's pictures (bitmap ids of the resource module): the normal one, the pressed one
  // and the hot one (also shown while the button has the focus). The normal set is loaded.
  BOOL SetBitmapIds(UINT NormalId, UINT SelectedId, UINT HotId);
  // The main window's flag that the pointer is over one of its buttons (null: none).
  void SetOverButtonFlag(BOOL* Flag) { overButton_ = Flag; }
  bool Hovering() const { return hovering != FALSE; }

  UINT hotId = 0, normalId = 0, selectedId = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  TRACKMOUSEEVENT track_ = {};
  BOOL hovering = FALSE;
  BOOL* overButton_ = nullptr;
};
