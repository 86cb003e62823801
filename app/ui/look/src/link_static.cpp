/*
 * Paints the link, follows the pointer and starts the target on a click. The first paint creates
 * the underlined font, TextExtent measures with it, and OverText relies on that measure for both
 * the cursor and the click, so no point counts as over the text before the first paint. Destroying
 * the window resets font and measure together.
 */
#include "ui/link_static.h"

#include <disc/app_launch.h>

BEGIN_MESSAGE_MAP(CLinkStatic, CWnd)
ON_MESSAGE(WM_LBUTTONDOWN, OnLButtonDown)
ON_MESSAGE(WM_PAINT, OnPaint)
ON_MESSAGE(WM_DESTROY, OnDestroyMessage)
ON_MESSAGE(WM_MOUSEMOVE, OnMouseMove)
ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
END_MESSAGE_MAP()

namespace {
constexpr COLORREF kLinkColour = RGB(0, 0, 255);
}  // namespace

CLinkStatic::CLinkStatic()
    : hand_(LoadCursorA(nullptr, IDC_HAND)), arrow_(LoadCursorA(nullptr, IDC_ARROW)) {}

CLinkStatic::~CLinkStatic() {
  if (font_) DeleteObject(font_);
}

// Without SS_NOTIFY a static control lets mouse messages fall through to its parent, and neither
// the hover nor the click would arrive. The text is copied here, and painting uses that copy.
void CLinkStatic::PreSubclassWindow() {
  ::SetWindowLongA(m_hWnd, GWL_STYLE, ::GetWindowLongA(m_hWnd, GWL_STYLE) | SS_NOTIFY);
  GetWindowText(text);
  extentKnown = 0;
}

SIZE CLinkStatic::TextExtent() {
  if (!extentKnown && fontCreated && m_hWnd) {
    if (HDC dc = ::GetDC(m_hWnd)) {
      HGDIOBJ old = ::SelectObject(dc, font_);
      SIZE size = {};
      if (::GetTextExtentPoint32A(dc, text, text.GetLength(), &size)) {
        extent_ = size;
        extentKnown = 1;
      }
      ::SelectObject(dc, old);
      ::ReleaseDC(m_hWnd, dc);
    }
  }
  return extentKnown ? extent_ : SIZE{0, 0};
}

bool CLinkStatic::OverText(LPARAM Point) {
  const SIZE size = TextExtent();
  // The casts keep the sign: a coordinate word of 0xFFFF becomes -1 and is rejected, not read as
  // 65535.
  const int x = static_cast<short>(LOWORD(Point)), y = static_cast<short>(HIWORD(Point));
  return x >= 0 && y >= 0 && x < size.cx && y < size.cy;
}

LRESULT CLinkStatic::OnPaint(WPARAM, LPARAM) {
  PAINTSTRUCT paint = {};
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  if (!dc) return 0;
  if (!fontCreated) {
    LOGFONTA face = {};
    HWND parent = ::GetParent(m_hWnd);
    HFONT parentFont = parent ? reinterpret_cast<HFONT>(::SendMessageA(parent, WM_GETFONT, 0, 0)) : nullptr;
    // A parent that has set no font answers null; the stock GUI font then serves as the model.
    if (!parentFont || !::GetObjectA(parentFont, sizeof face, &face))
      ::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
    face.lfUnderline = TRUE;
    font_ = ::CreateFontIndirectA(&face);
    fontCreated = font_ ? 1 : 0;
  }
  HGDIOBJ old = font_ ? ::SelectObject(dc, font_) : nullptr;
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, kLinkColour);
  ::TextOutA(dc, 0, 0, text, text.GetLength());
  if (old) ::SelectObject(dc, old);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}

LRESULT CLinkStatic::OnMouseMove(WPARAM, LPARAM lParam) {
  // The first move after entry only arms the leave message; the cursor is chosen from the second
  // move on. OnMouseLeave clears the flag so the next entry arms it again.
  if (!tracking) {
    TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
    tracking = 1;
  } else {
    ::SetCursor(OverText(lParam) ? hand_ : arrow_);
  }
  return Default();
}

LRESULT CLinkStatic::OnMouseLeave(WPARAM, LPARAM) {
  tracking = 0;
  ::SetCursor(arrow_);
  return 0;
}

// Only a click on the text opens the link, and only an absolute path or a web address is
// opened, as it stands: the target comes from the configuration.
LRESULT CLinkStatic::OnLButtonDown(WPARAM, LPARAM lParam) {
  if (OverText(lParam)) disc::StartApplication(url.GetString(), {});
  return Default();
}

LRESULT CLinkStatic::OnDestroyMessage(WPARAM, LPARAM) {
  const LRESULT result = Default();
  if (font_) DeleteObject(font_);
  // Cleared so that the destructor does not delete the font a second time.
  font_ = nullptr;
  fontCreated = 0;
  extentKnown = 0;
  return result;
}
