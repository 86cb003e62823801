// A static control that behaves as a hyperlink: its text drawn blue and underlined, the hand
// cursor over the text, and a click on the text opens the link's target. The control reports
// clicks to its parent as commands too.
#pragma once
#include <mfc/mfc.h>
#include <window_ui.h>
#include <windows.h>
#include <wingdi.h>

class CLinkStatic : public CWnd {
 public:
  CLinkStatic();
  ~CLinkStatic() override;

  // The link's target: an absolute path or an http(s) address; anything else is not opened.
  void SetURL(const CString& Url) { url = Url; }
  // The text's size in the underlined font, measured once the font exists (the first paint);
  // nothing before that.
  SIZE TextExtent();
  bool Tracking() const { return tracking != 0; }

  CString text;
  CString url;

 protected:
  void PreSubclassWindow() override;
  LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnPaint(WPARAM wParam, LPARAM lParam);
  LRESULT OnDestroyMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  bool OverText(LPARAM Point);

  HFONT font_ = nullptr;
  SIZE extent_ = {};
  BYTE fontCreated = 0, tracking = 0, extentKnown = 0;
  HCURSOR hand_ = nullptr, arrow_ = nullptr;
};
