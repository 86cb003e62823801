// Transparent drawing: the key-coloured pixels of a bitmap leave the target as it was, the
// others replace it, and the bitmap itself is unchanged afterwards.
#include <gtest/gtest.h>
#include <ui/transparent_bitmap.h>
#include <window_ui.h>

namespace {

constexpr COLORREF kKey = RGB(255, 0, 255), kInk = RGB(10, 120, 200), kPaper = RGB(250, 240, 20);

TEST(TransparentBitmap, KeyPixelsKeepTheTargetAndTheBitmapIsLeftAsItWas) {
  HDC screen = GetDC(nullptr);
  HDC target = CreateCompatibleDC(screen), source = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, 20, 20), picture = CreateCompatibleBitmap(screen, 4, 2);
  ReleaseDC(nullptr, screen);
  HGDIOBJ canvasOld = SelectObject(target, canvas);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) SetPixel(target, x, y, kPaper);
  // The picture: ink on the left half, key on the right half.
  HGDIOBJ pictureOld = SelectObject(source, picture);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(source, x, y, x < 2 ? kInk : kKey);
  SelectObject(source, pictureOld);

  ui::DrawTransparentBitmap(target, picture, 5, 7, kKey);

  for (int y = 6; y < 10; ++y)
    for (int x = 4; x < 10; ++x) {
      const bool inked = y >= 7 && y < 9 && x >= 5 && x < 7;
      EXPECT_EQ(inked ? kInk : kPaper, GetPixel(target, x, y) & 0xFFFFFF) << x << "," << y;
    }
  SelectObject(source, picture);
  EXPECT_EQ(kInk, GetPixel(source, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(kKey, GetPixel(source, 3, 1) & 0xFFFFFF);
  SelectObject(source, pictureOld);

  SelectObject(target, canvasOld);
  DeleteObject(canvas);
  DeleteObject(picture);
  DeleteDC(target);
  DeleteDC(source);
}

}  // namespace
