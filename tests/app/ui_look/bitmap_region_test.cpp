// A window's shape cut out of a bitmap: magenta holes stay out, the label area can be added, and
// rows with more runs than one batch of rectangles keep every run.
#include <gtest/gtest.h>
#include <ui/bitmap_region.h>
#include <windows.h>
#include <wingdi.h>

#include <functional>
#include <vector>

namespace {

constexpr COLORREF kMagenta = RGB(255, 0, 255);

// A Width x Height bitmap whose pixel (x, y) is Colour(x, y).
HBITMAP MakeBitmap(int Width, int Height, const std::function<COLORREF(int, int)>& Colour) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, Width, Height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) SetPixel(dc, x, y, Colour(x, y));
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

HRGN RectsRegion(const std::vector<RECT>& Rects) {
  HRGN all = CreateRectRgn(0, 0, 0, 0);
  for (const RECT& r : Rects) {
    HRGN one = CreateRectRgnIndirect(&r);
    CombineRgn(all, all, one, RGN_OR);
    DeleteObject(one);
  }
  return all;
}

// A 12 x 8 picture: magenta round it, a 2 x 2 magenta hole in the middle, and one pixel that
// is nearly magenta (kept: only red, green and blue equal to the key are see-through).
COLORREF Holed(int X, int Y) {
  if (X == 0 || Y == 0 || X == 11 || Y == 7) return kMagenta;
  if ((X == 5 || X == 6) && (Y == 3 || Y == 4)) return kMagenta;
  if (X == 2 && Y == 2) return RGB(255, 0, 254);
  return RGB(40, 80, 120);
}

struct RegionCase {
  const char* What;
  BOOL Opaque, AddLabel;
  std::vector<RECT> Expected;
};

TEST(BitmapRegion, KeepsThePixelsOfTheKindAskedFor) {
  HBITMAP bitmap = MakeBitmap(12, 8, Holed);
  const RECT label = {93, 36, 165, 63};
  const std::vector<RECT> opaque = {{1, 1, 11, 3}, {1, 3, 5, 5}, {7, 3, 11, 5}, {1, 5, 11, 7}};
  const std::vector<RECT> keyed = {{0, 0, 12, 1}, {0, 1, 1, 7},  {11, 1, 12, 7}, {0, 7, 12, 8}, {5, 3, 7, 5}};
  std::vector<RECT> opaqueWithLabel = opaque;
  opaqueWithLabel.push_back(label);
  const RegionCase cases[] = {
      {"opaque pixels", TRUE, FALSE, opaque},
      {"key pixels", FALSE, FALSE, keyed},
      {"opaque pixels and the label area", TRUE, TRUE, opaqueWithLabel},
  };
  for (const RegionCase& c : cases) {
    HRGN region = ui::BitmapRegion(bitmap, kMagenta, c.Opaque, c.AddLabel);
    ASSERT_NE(nullptr, region) << c.What;
    HRGN expected = RectsRegion(c.Expected);
    EXPECT_TRUE(EqualRgn(expected, region)) << c.What;
    DeleteObject(expected);
    DeleteObject(region);
  }
  DeleteObject(bitmap);
}

TEST(BitmapRegion, AllMagentaIsEmptyUnlessTheLabelIsAdded) {
  HBITMAP bitmap = MakeBitmap(20, 10, [](int, int) { return kMagenta; });
  HRGN none = ui::BitmapRegion(bitmap, kMagenta, TRUE, FALSE);
  ASSERT_NE(nullptr, none);
  RECT box;
  EXPECT_EQ(NULLREGION, GetRgnBox(none, &box));
  HRGN label = ui::BitmapRegion(bitmap, kMagenta, TRUE, TRUE);
  HRGN expected = CreateRectRgn(93, 36, 165, 63);
  EXPECT_TRUE(EqualRgn(expected, label));
  for (HRGN r : {none, label, expected}) DeleteObject(r);
  DeleteObject(bitmap);
  EXPECT_EQ(nullptr, ui::BitmapRegion(nullptr, kMagenta, TRUE, TRUE)) << "no bitmap, no region";
}

TEST(BitmapRegion, ARowOfMoreRunsThanOneBatchKeepsEveryRun) {
  // 2001 single-pixel runs on one row, then one run below: past the 2000 rectangles of a batch.
  constexpr int kRuns = 2001, kWidth = 2 * kRuns;
  HBITMAP bitmap = MakeBitmap(kWidth, 2, [](int X, int Y) {
    return (Y == 0 ? X % 2 == 0 : X < 3) ? RGB(0, 0, 0) : kMagenta;
  });
  HRGN region = ui::BitmapRegion(bitmap, kMagenta, TRUE, FALSE);
  ASSERT_NE(nullptr, region);
  int missing = 0, extra = 0;
  for (int x = 0; x < kWidth; ++x) {
    const bool inside = PtInRegion(region, x, 0);
    if (x % 2 == 0 && !inside) ++missing;
    if (x % 2 == 1 && inside) ++extra;
  }
  EXPECT_EQ(0, missing);
  EXPECT_EQ(0, extra);
  EXPECT_TRUE(PtInRegion(region, 2, 1));
  EXPECT_FALSE(PtInRegion(region, 3, 1));
  DeleteObject(region);
  DeleteObject(bitmap);
}

}  // namespace
