// The static class: text, icons, bitmaps, rectangles and etched lines; it takes no input.
#include <cstdlib>

#include <image_resources/image_resources.h>

#include "control_support.h"

namespace ui {
namespace {

// Shows text, an image, a rectangle or an etched line, chosen by the low five bits of the style,
// which this mask keeps. A StaticRecord is made at WM_NCCREATE, when a "#id" title may load an
// image; WM_CREATE then fits the window to it and WM_PAINT draws it. STM_SETICON and STM_SETIMAGE
// replace the image later and fit the window again. A bitmap the control loaded is deleted when
// replaced or when the window goes, while one set by a caller is never deleted here.
constexpr DWORD kTypeMask = 0x1F;

struct StaticRecord {
  // Not destroyed here, whoever set it: icons from LoadIconA are shared and need no freeing.
  HICON Icon = nullptr;
  HBITMAP Bitmap = nullptr;
  bool OwnsBitmap = false;  // loaded from the template's resource id, so it goes with the control
};

// A template's "#id" title names the icon or bitmap resource of the dialog's module.
void LoadTemplateImage(StaticRecord& S, const CREATESTRUCTA& Create) {
  if (!Create.lpszName || Create.lpszName[0] != '#') return;
  // "#102" gives 102; a title with no digits after the sign gives 0.
  const int id = std::atoi(Create.lpszName + 1);
  const DWORD type = static_cast<DWORD>(Create.style) & kTypeMask;
  if (type == SS_ICON) S.Icon = LoadIconA(Create.hInstance, MAKEINTRESOURCEA(id));
  // Ownership is taken only if the load succeeded.
  if (type == SS_BITMAP) S.OwnsBitmap = (S.Bitmap = LoadBitmapA(Create.hInstance, MAKEINTRESOURCEA(id))) != nullptr;
}

void Draw(HWND W, StaticRecord& S, HDC Dc, RECT R) {
  const DWORD style = GetWindowLongA(W, GWL_STYLE), type = style & kTypeMask;
  switch (type) {
    case SS_ICON:
      // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size.
      if (S.Icon) DrawIconEx(Dc, R.left, R.top, S.Icon, 0, 0, 0, nullptr, DI_NORMAL);
      return;
    case SS_BITMAP: {
      if (!S.Bitmap) return;
      BITMAP bm = {};
      GetObjectA(S.Bitmap, sizeof bm, &bm);
      HDC source = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(source, S.Bitmap);
      BitBlt(Dc, R.left, R.top, bm.bmWidth, bm.bmHeight, source, 0, 0, SRCCOPY);
      // The bitmap must leave the DC before the DC is deleted; a bitmap still selected into a DC
      // cannot be selected into another or deleted.
      SelectObject(source, old);
      DeleteDC(source);
      return;
    }
    case SS_BLACKRECT: FillRect(Dc, &R, GetSysColorBrush(COLOR_WINDOWFRAME)); return;
    case SS_GRAYRECT: FillRect(Dc, &R, GetSysColorBrush(COLOR_BTNSHADOW)); return;
    case SS_WHITERECT: FillRect(Dc, &R, GetSysColorBrush(COLOR_WINDOW)); return;
    case SS_BLACKFRAME: FrameRect(Dc, &R, GetSysColorBrush(COLOR_WINDOWFRAME)); return;
    case SS_GRAYFRAME: FrameRect(Dc, &R, GetSysColorBrush(COLOR_BTNSHADOW)); return;
    case SS_WHITEFRAME: FrameRect(Dc, &R, GetSysColorBrush(COLOR_WINDOW)); return;
    case SS_ETCHEDHORZ: {
      // The line takes the top 2 pixels, however high the control is.
      RECT line = {R.left, R.top, R.right, R.top + 2};
      DrawEdge(Dc, &line, EDGE_ETCHED, BF_TOP | BF_BOTTOM);
      return;
    }
    case SS_ETCHEDVERT: {
      RECT line = {R.left, R.top, R.left + 2, R.bottom};
      DrawEdge(Dc, &line, EDGE_ETCHED, BF_LEFT | BF_RIGHT);
      return;
    }
    case SS_ETCHEDFRAME: DrawEdge(Dc, &R, EDGE_ETCHED, BF_RECT); return;
    default: break;
  }
  UINT format = DT_EXPANDTABS | (style & SS_NOPREFIX ? DT_NOPREFIX : 0);
  // Centered, right and left text wraps at words. Other types that get this far, such as
  // SS_LEFTNOWORDWRAP, are drawn on a single line.
  if (type == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
  else if (type == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
  else if (type == SS_LEFT) format |= DT_LEFT | DT_WORDBREAK;
  else format |= DT_LEFT | DT_SINGLELINE;
  if (style & SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS;
  if (style & SS_PATHELLIPSIS) format |= DT_PATH_ELLIPSIS;
  const std::string text = TextOf(W);
  DrawTextA(Dc, text.c_str(), -1, &R, format);
}

// An icon or bitmap static takes the image's size, as the template gives it none.
void FitToImage(HWND W, const StaticRecord& S) {
  const DWORD style = GetWindowLongA(W, GWL_STYLE), type = style & kTypeMask;
  // With SS_CENTERIMAGE the control keeps the size it was given.
  if ((style & SS_CENTERIMAGE) || (type != SS_ICON && type != SS_BITMAP)) return;
  SIZE size = {0, 0};
  if (type == SS_ICON && S.Icon) {
    // Zeroed so that both handles are null if GetIconInfo fails, and the deletes below are
    // skipped.
    ICONINFO info = {};
    BITMAP bm = {};
    // A black and white icon has no color bitmap; its mask holds two images, one above the other.
    // A mask of 32 by 64 therefore means an icon of 32 by 32, hence the halved height.
    if (GetIconInfo(S.Icon, &info) && GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm))
      size = {bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
    // GetIconInfo makes new bitmaps that belong to the caller, so both are deleted on each call.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  } else if (type == SS_BITMAP && S.Bitmap) {
    BITMAP bm = {};
    if (GetObjectA(S.Bitmap, sizeof bm, &bm)) size = {bm.bmWidth, bm.bmHeight};
  }
  // With no image, or one whose size could not be read, the window stays as it is.
  if (size.cx > 0 && size.cy > 0)
    SetWindowPos(W, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// S.Bitmap still holds the dead handle afterwards, so a caller must overwrite it or drop the
// record at once, as both callers do.
void DropOwnedBitmap(StaticRecord& S) {
  if (S.OwnsBitmap && S.Bitmap) DeleteObject(S.Bitmap);
  S.OwnsBitmap = false;
}

}  // namespace

LRESULT StaticProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    StaticRecord* s = Records().Make<StaticRecord>(W);
    LoadTemplateImage(*s, *reinterpret_cast<const CREATESTRUCTA*>(LParam));
  }
  StaticRecord* s = Records().Find<StaticRecord>(W);
  if (!s) return DefWindowProcA(W, Message, WParam, LParam);
  switch (Message) {
    case WM_CREATE: FitToImage(W, *s); break;
    case WM_NCDESTROY:
      DropOwnedBitmap(*s);
      Records().Drop(W);
      break;
    case WM_PAINT: PaintControl(W, WM_CTLCOLORSTATIC, [&](HDC dc, RECT r) { Draw(W, *s, dc, r); }); return 0;
    case WM_ERASEBKGND: return 1;
    // Without SS_NOTIFY the mouse passes through to the window beneath, such as the dialog.
    case WM_NCHITTEST: return (GetWindowLongA(W, GWL_STYLE) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONUP:
      if (GetWindowLongA(W, GWL_STYLE) & SS_NOTIFY) NotifyParent(W, STN_CLICKED);
      return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_ENABLE:
    case WM_SETTEXT: {
      // The default procedure runs first, so that the new text or state is stored before the
      // repaint is asked for.
      const LRESULT r = DefWindowProcA(W, Message, WParam, LParam);
      InvalidateRect(W, nullptr, TRUE);
      return r;
    }
    case STM_SETICON:
    case STM_SETIMAGE: {
      // STM_SETICON carries its icon in WParam. STM_SETIMAGE carries the kind in WParam and the
      // handle in LParam, and any kind but IMAGE_BITMAP is kept as an icon.
      const bool bitmap = Message == STM_SETIMAGE && WParam == IMAGE_BITMAP;
      LRESULT previous = bitmap ? reinterpret_cast<LRESULT>(s->Bitmap) : reinterpret_cast<LRESULT>(s->Icon);
      if (bitmap) {
        if (s->OwnsBitmap) previous = 0;  // the control's own goes; the caller never had it
        DropOwnedBitmap(*s);
        s->Bitmap = reinterpret_cast<HBITMAP>(Message == STM_SETICON ? WParam : LParam);
      } else {
        s->Icon = reinterpret_cast<HICON>(Message == STM_SETICON ? WParam : LParam);
      }
      FitToImage(W, *s);
      InvalidateRect(W, nullptr, TRUE);
      return previous;
    }
    case STM_GETICON: return reinterpret_cast<LRESULT>(s->Icon);
    case STM_GETIMAGE:
      return WParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(s->Bitmap) : reinterpret_cast<LRESULT>(s->Icon);
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui
