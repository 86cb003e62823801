#include "ui/transparent_bitmap.h"

#include <disc/app_log.h>

namespace ui {

// The mask method: a monochrome mask of the key pixels clears the bitmap's opaque area out of a
// copy of the target, the inverse mask clears the key pixels out of the bitmap, and the two are
// joined before the result goes back to the target.
void DrawTransparentBitmap(HDC Target, HBITMAP Bitmap, short X, short Y, COLORREF Key) {
  disc::AppLogLine(1, "Tools, DrawTransparentBitmap, X=%d, Y=%d", X, Y);
  if (!Target || !Bitmap) return;
  HDC temp = CreateCompatibleDC(Target);
  HDC back = CreateCompatibleDC(Target), object = CreateCompatibleDC(Target);
  HDC mem = CreateCompatibleDC(Target), save = CreateCompatibleDC(Target);
  if (!temp || !back || !object || !mem || !save) {
    for (HDC dc : {temp, back, object, mem, save})
      if (dc) DeleteDC(dc);
    return;
  }
  HGDIOBJ tempOld = SelectObject(temp, Bitmap);
  BITMAP shape = {};
  GetObjectA(Bitmap, sizeof shape, &shape);
  POINT size = {shape.bmWidth, shape.bmHeight};
  SetMapMode(temp, GetMapMode(Target));
  DPtoLP(temp, &size, 1);

  HBITMAP backMono = CreateBitmap(size.x, size.y, 1, 1, nullptr);
  HBITMAP objectMono = CreateBitmap(size.x, size.y, 1, 1, nullptr);
  HBITMAP memBitmap = CreateCompatibleBitmap(Target, size.x, size.y);
  HBITMAP saveBitmap = CreateCompatibleBitmap(Target, size.x, size.y);
  HGDIOBJ backOld = SelectObject(back, backMono), objectOld = SelectObject(object, objectMono);
  HGDIOBJ memOld = SelectObject(mem, memBitmap), saveOld = SelectObject(save, saveBitmap);
  SetMapMode(temp, GetMapMode(Target));

  // A copy of the bitmap, put back at the end.
  BitBlt(save, 0, 0, size.x, size.y, temp, 0, 0, SRCCOPY);
  // The mask: key pixels white, the others black; and its inverse.
  const COLORREF oldBack = SetBkColor(temp, Key);
  BitBlt(object, 0, 0, size.x, size.y, temp, 0, 0, SRCCOPY);
  SetBkColor(temp, oldBack);
  BitBlt(back, 0, 0, size.x, size.y, object, 0, 0, NOTSRCCOPY);
  // The masks drawn in colour: black stays black, white turns all ones.
  for (HDC dc : {temp, mem}) {
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
  }
  // The target's area, with the bitmap's opaque part cleared.
  BitBlt(mem, 0, 0, size.x, size.y, Target, X, Y, SRCCOPY);
  BitBlt(mem, 0, 0, size.x, size.y, object, 0, 0, SRCAND);
  // The bitmap with its key pixels cleared, joined to it.
  BitBlt(temp, 0, 0, size.x, size.y, back, 0, 0, SRCAND);
  BitBlt(mem, 0, 0, size.x, size.y, temp, 0, 0, SRCPAINT);
  BitBlt(Target, X, Y, size.x, size.y, mem, 0, 0, SRCCOPY);
  BitBlt(temp, 0, 0, size.x, size.y, save, 0, 0, SRCCOPY);

  DeleteObject(SelectObject(back, backOld));
  DeleteObject(SelectObject(object, objectOld));
  DeleteObject(SelectObject(mem, memOld));
  DeleteObject(SelectObject(save, saveOld));
  SelectObject(temp, tempOld);
  for (HDC dc : {temp, back, object, mem, save}) DeleteDC(dc);
}

}  // namespace ui
