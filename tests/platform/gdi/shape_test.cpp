// Lines and shapes: which pixels the pen and the brush take, pies that share an ellipse, and the
// pie chart as the drive page draws it.
#include <gtest/gtest.h>
#include <wingdi.h>
#include <climits>
#include <cmath>
#include "gdi_canvas.h"
#include "gdi_golden.h"

namespace {

// Draws lines, rectangles, ellipses and pies on small canvases and checks exactly which pixels the
// pen and the brush take. Most checks count pixels of a colour or compare mirrored positions, so
// an edge that is off by one shows up. The pie tests split an ellipse along shared radials, first
// to prove that the slices neither overlap nor leave gaps, and last to build a chart that is
// compared with a stored picture. Pens and brushes are selected for a scope after the canvas is
// made, so they are let go before its DC is deleted.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

TEST(Rectangle, PenOnTheEdgePixelsBrushInside) {
  Canvas canvas(10, 10);
  Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kBlack));
  Selected brush(canvas.dc(), CreateSolidBrush(kRed));
  ASSERT_TRUE(Rectangle(canvas.dc(), 1, 1, 6, 5));
  EXPECT_EQ(canvas.At(1, 1), kBlack);
  EXPECT_EQ(canvas.At(5, 4), kBlack);  // right and bottom edges are the last pixels inside
  EXPECT_EQ(canvas.At(6, 4), kWhite);
  EXPECT_EQ(canvas.At(2, 2), kRed);
  // The box covers 5 x 4 = 20 pixels; the pen takes the outer ring of 14, leaving 3 x 2 for the
  // brush.
  EXPECT_EQ(canvas.Count(kRed), 3 * 2);
  EXPECT_EQ(canvas.Count(kBlack), 5 * 4 - 3 * 2);
}

TEST(Rectangle, WithoutAPenTheBrushStopsAPixelShort) {
  Canvas canvas(10, 10);
  HGDIOBJ old = SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  Selected brush(canvas.dc(), CreateSolidBrush(kRed));
  Rectangle(canvas.dc(), 1, 1, 6, 5);
  // The same box as above, but without a pen the last column and row stay empty, so 4 x 3 rather
  // than 5 x 4.
  EXPECT_EQ(canvas.Count(kRed), 4 * 3);
  SelectObject(canvas.dc(), old);
}

TEST(Lines, LineToStopsBeforeItsEndAndMovesThere) {
  Canvas canvas(10, 10);
  MoveToEx(canvas.dc(), 1, 1, nullptr);
  LineTo(canvas.dc(), 5, 1);
  LineTo(canvas.dc(), 5, 4);
  // The first line covers x 1 to 4, the second y 1 to 3; each leaves its end point to the next.
  EXPECT_EQ(canvas.Count(kBlack), 4 + 3);
  EXPECT_EQ(canvas.At(5, 1), kBlack);  // drawn by the second line
  EXPECT_EQ(canvas.At(5, 4), kWhite);
  POINT at{};
  MoveToEx(canvas.dc(), 0, 0, &at);
  EXPECT_EQ(at.x, 5);
  EXPECT_EQ(at.y, 4);
}

TEST(Lines, ExclusiveOrPenTwiceLeavesNoTrace) {
  Canvas canvas(10, 10);
  // White combined with red by exclusive or gives cyan, and doing it again gives white. Pixels
  // where the star crosses itself also come back, since each pass flips them equally often.
  SetROP2(canvas.dc(), R2_XORPEN);
  Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kRed));
  POINT star[] = {{0, 0}, {9, 9}, {0, 9}, {9, 0}};
  Polyline(canvas.dc(), star, 4);
  EXPECT_GT(canvas.Count(RGB(0, 255, 255)), 0);
  Polyline(canvas.dc(), star, 4);
  EXPECT_EQ(canvas.Count(kWhite), 100);
}

TEST(Ellipse, FillsTheInscribedShapeSymmetrically) {
  Canvas canvas(30, 20);
  Selected brush(canvas.dc(), CreateSolidBrush(kRed));
  Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kBlack));
  Ellipse(canvas.dc(), 2, 3, 27, 18);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      COLORREF c = canvas.At(x, y);
      if (x < 2 || x >= 27 || y < 3 || y >= 18) {
        EXPECT_EQ(c, kWhite) << x << "," << y;
        continue;
      }
      // The ellipse covers x 2 to 26 and y 3 to 17, so mirrored columns add up to 28 and mirrored
      // rows to 20.
      EXPECT_EQ(c, canvas.At(28 - x, y)) << x << "," << y;  // left-right mirror about x = 14.5
      EXPECT_EQ(c, canvas.At(x, 20 - y)) << x << "," << y;  // top-bottom mirror about y = 10.5
    }
  EXPECT_EQ(canvas.At(2, 10), kBlack);
  EXPECT_EQ(canvas.At(26, 10), kBlack);
  EXPECT_EQ(canvas.At(14, 10), kRed);
}

TEST(Pie, TwoSlicesWithSwappedRadialsShareTheEllipseWithoutOverlap) {
  Canvas pies(60, 40), whole(60, 40);
  // With a pen, both slices would draw the shared radials and paint those pixels twice.
  for (HDC dc : {pies.dc(), whole.dc()}) SelectObject(dc, GetStockObject(NULL_PEN));
  // A black brush turns white to black in this mode and black back to white. Both an overlap and a
  // gap between the slices thus stay white and differ from the whole ellipse.
  SetROP2(pies.dc(), R2_NOTXORPEN);  // a pixel painted twice would come back
  Selected brush(pies.dc(), CreateSolidBrush(kBlack));
  Pie(pies.dc(), 0, 0, 60, 40, 0, 20, 50, 0);
  Pie(pies.dc(), 0, 0, 60, 40, 50, 0, 0, 20);
  Selected wholeBrush(whole.dc(), CreateSolidBrush(kBlack));
  Ellipse(whole.dc(), 0, 0, 60, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(pies.At(x, y), whole.At(x, y)) << x << "," << y;
}

TEST(Pie, SweepsCounterclockwiseFromTheFirstRadial) {
  Canvas canvas(40, 40);
  Selected brush(canvas.dc(), CreateSolidBrush(kRed));
  SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  // From the left end counterclockwise to the bottom: the lower left quarter.
  Pie(canvas.dc(), 0, 0, 40, 40, 0, 20, 20, 40);
  EXPECT_EQ(canvas.At(10, 30), kRed);
  EXPECT_EQ(canvas.At(10, 10), kWhite);
  EXPECT_EQ(canvas.At(30, 30), kWhite);
  // The same radial twice: the whole ellipse.
  PatBlt(canvas.dc(), 0, 0, 40, 40, WHITENESS);
  Pie(canvas.dc(), 0, 0, 40, 40, 0, 20, 0, 20);
  EXPECT_EQ(canvas.At(30, 10), kRed);
  EXPECT_EQ(canvas.At(10, 30), kRed);
}

TEST(Shapes, HugeCoordinatesAndPensCostNoMoreThanTheSurface) {
  Canvas canvas(20, 20);
  Selected brush(canvas.dc(), CreateSolidBrush(kRed));
  // Halving keeps the width within an int: INT_MAX / 2 less INT_MIN / 2 is exactly INT_MAX.
  EXPECT_TRUE(Ellipse(canvas.dc(), INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2));
  EXPECT_EQ(canvas.At(10, 10), kRed);
  EXPECT_TRUE(Pie(canvas.dc(), -1000000000, -1000000000, 1000000000, 1000000000, 0, 0, 5, 5));
  // The origin is added to the extreme coordinates.
  SetViewportOrgEx(canvas.dc(), 3, 3, nullptr);
  // With the origin at 3, INT_MAX + 3 no longer fits in 32 bits. The line must still cross the
  // whole surface, on row 2 + 3 = 5.
  EXPECT_TRUE(MoveToEx(canvas.dc(), INT_MIN, 2, nullptr));
  EXPECT_TRUE(LineTo(canvas.dc(), INT_MAX, 2));
  EXPECT_EQ(canvas.At(0, 5), kBlack);
  EXPECT_EQ(canvas.At(19, 5), kBlack);
  POINT far[] = {{INT_MIN, 0}, {INT_MAX, 10}, {0, INT_MAX}};
  EXPECT_TRUE(Polygon(canvas.dc(), far, 3));
  RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  EXPECT_TRUE(IntersectClipRect(canvas.dc(), huge.left, huge.top, huge.right, huge.bottom));
  Selected wide(canvas.dc(), CreatePen(PS_SOLID, INT_MAX, kBlack));
  EXPECT_TRUE(Ellipse(canvas.dc(), 0, 0, 10, 10));
}

// The drive page's chart: a used and a free slice with a lower rim for depth.
TEST(PieGolden, ThreeDimensionalChart) {
  Canvas canvas(80, 50);
  const int left = 4, top = 4, right = 76, bottom = 36, depth = 8;
  const double freeShare = 0.3;
  int cx = (left + right) / 2, cy = (top + bottom) / 2;
  // Starts at the left end and turns counterclockwise by the free share, 0.3 of a turn or 108
  // degrees, to 288 degrees. That puts the end at (71, 115), far outside the ellipse, which is
  // fine because only the direction from the centre counts.
  double angle = M_PI + 2 * M_PI * freeShare;
  POINT start{left, cy}, end{cx + LONG(std::lround(100 * std::cos(angle))), cy - LONG(std::lround(100 * std::sin(angle)))};
  HGDIOBJ defaultPen = SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  // Layers go from the lowest up, each covering most of the one before; the top faces come last
  // and leave only the rim showing.
  for (int dy = depth; dy > 0; --dy) {
    HBRUSH rimFree = CreateSolidBrush(RGB(127, 0, 127)), rimUsed = CreateSolidBrush(RGB(0, 0, 127));
    HGDIOBJ old = SelectObject(canvas.dc(), rimFree);
    Pie(canvas.dc(), left, top + dy, right, bottom + dy, start.x, start.y + dy, end.x, end.y + dy);
    SelectObject(canvas.dc(), rimUsed);
    // The used slice takes the same radials in reverse order and so fills the rest of the ellipse.
    Pie(canvas.dc(), left, top + dy, right, bottom + dy, end.x, end.y + dy, start.x, start.y + dy);
    // Puts the earlier brush back so that neither rim brush is selected when it is deleted.
    SelectObject(canvas.dc(), old);
    DeleteObject(rimFree);
    DeleteObject(rimUsed);
  }
  SelectObject(canvas.dc(), defaultPen);
  Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kBlack));
  {
    Selected free(canvas.dc(), CreateSolidBrush(kMagenta));
    Pie(canvas.dc(), left, top, right, bottom, start.x, start.y, end.x, end.y);
  }
  Selected used(canvas.dc(), CreateSolidBrush(kBlue));
  Pie(canvas.dc(), left, top, right, bottom, end.x, end.y, start.x, start.y);
  EXPECT_EQ(canvas.At(cx, top + 3), kBlue);          // the top of the disc is used space
  EXPECT_EQ(canvas.At(left + 6, cy + 4), kMagenta);  // the free share begins at the left end, going down
  EXPECT_EQ(canvas.At(cx, bottom + depth - 3), RGB(127, 0, 127));
  ExpectMatchesGolden(canvas, "pie");
}

}  // namespace
