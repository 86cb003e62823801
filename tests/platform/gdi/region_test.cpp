// Regions: the algebra, shapes made regions, regions built from rectangle data, and clipping.
#include <gtest/gtest.h>
#include <wingdi.h>
#include <cmath>
#include <functional>
#include <vector>
#include "gdi_canvas.h"

namespace {

// Builds regions in several ways and checks their kind, bounding box and chosen pixels, then uses
// regions to limit drawing on a Canvas. Rectangle lists become a header followed by the rectangles
// in one buffer, which ExtCreateRegion turns into a region. The table of cases holds functions
// rather than handles, so each run makes a fresh region and deletes it at the end. Handles
// returned by the helpers belong to the caller, and the combining helper uses up the two it is
// given. The later tests spoil the buffer or the handles, and draw through clip regions and a
// surface DC.
std::vector<char> RegionData(const std::vector<RECT>& rects) {
  std::vector<char> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  RGNDATAHEADER header{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(rects.size()), DWORD(rects.size() * sizeof(RECT)),
                       RECT{0, 0, 0, 0}};
  memcpy(data.data(), &header, sizeof(header));
  if (!rects.empty()) memcpy(data.data() + sizeof(header), rects.data(), rects.size() * sizeof(RECT));
  return data;
}

HRGN FromRects(const std::vector<RECT>& rects) {
  std::vector<char> data = RegionData(rects);
  return ExtCreateRegion(nullptr, DWORD(data.size()), reinterpret_cast<const RGNDATA*>(data.data()));
}

// Takes over both inputs and deletes them, even for RGN_COPY, which reads only the first. Pass two
// separate handles: a region combined with itself has to be made twice, as in "diff to nothing".
// The empty result is created first because CombineRgn writes into an existing region.
HRGN Combined(HRGN a, HRGN b, int mode) {
  HRGN result = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(result, a, b, mode);
  DeleteObject(a);
  DeleteObject(b);
  return result;
}

// Moves the region in place and hands back the same handle, so there is still just one region to
// delete.
HRGN Offset(HRGN region, int dx, int dy) {
  OffsetRgn(region, dx, dy);
  return region;
}

// A row of separate one-pixel runs, collected in batches of 2000 rectangles that are each made a
// region and united into the result, as the skin-to-region helper builds window shapes.
HRGN AlternatePixelRow(int runs) {
  HRGN result = CreateRectRgn(0, 0, 0, 0);
  std::vector<RECT> batch;
  for (int i = 0; i < runs; ++i) {
    // The one-pixel gap keeps neighbouring runs from merging: run 0 covers x = 0, run 1 covers x =
    // 2.
    batch.push_back(RECT{2 * i, 0, 2 * i + 1, 1});
    // The second condition flushes the last, partly filled batch. With 2001 runs there is one
    // batch of 2000 and one of a single rectangle, at x = 4000, so the box ends at 4001.
    if (batch.size() == 2000 || i == runs - 1) {
      HRGN part = FromRects(batch);
      CombineRgn(result, result, part, RGN_OR);
      DeleteObject(part);
      batch.clear();
    }
  }
  return result;
}

// Visits every second corner of a regular pentagon, in the order 0, 2, 4, 1, 3, so the edges
// cross. Corner 0 is at the top, (50, 10); y is subtracted because it grows downwards. The middle
// is wound around twice, so ALTERNATE leaves it out and WINDING fills it.
HRGN Pentagram(int mode) {
  std::vector<POINT> points;
  for (int i = 0; i < 5; ++i) {
    double angle = M_PI / 2 + (i * 2 % 5) * 2 * M_PI / 5;
    points.push_back(POINT{LONG(50 + std::lround(40 * std::cos(angle))), LONG(50 - std::lround(40 * std::sin(angle)))});
  }
  return CreatePolygonRgn(points.data(), int(points.size()), mode);
}

// One row of the table. `make` returns a new region that the caller must delete; `box` excludes
// its right and bottom edges; `inside` and `outside` are sample points, not full lists.
struct RegionCase {
  const char* name;
  std::function<HRGN()> make;
  int type;
  RECT box;
  std::vector<POINT> inside, outside;
};

// A and B overlap in the 5 x 5 square from (5, 5) up to, but not including, (10, 10), which the
// combining cases build on. Each call makes a new region.
HRGN A() { return CreateRectRgn(0, 0, 10, 10); }
HRGN B() { return CreateRectRgn(5, 5, 15, 15); }

const std::vector<RegionCase>& RegionCases() {
  // Rectangles in region data are put in order first: {6, 6, 2, 2} counts as 2 to 6 both ways,
  // while {4, 4, 4, 9} has no width and adds nothing.
  static const std::vector<RegionCase> cases = {
      {"rectangle", [] { return A(); }, SIMPLEREGION, {0, 0, 10, 10}, {{0, 0}, {9, 9}}, {{10, 0}, {0, 10}, {-1, 0}}},
      {"reversed corners", [] { return CreateRectRgn(10, 10, 0, 0); }, SIMPLEREGION, {0, 0, 10, 10}, {{9, 9}}, {{10, 10}}},
      {"no width", [] { return CreateRectRgn(3, 3, 3, 8); }, NULLREGION, {0, 0, 0, 0}, {}, {{3, 3}}},
      {"and", [] { return Combined(A(), B(), RGN_AND); }, SIMPLEREGION, {5, 5, 10, 10}, {{5, 5}, {9, 9}}, {{4, 4}, {10, 10}}},
      {"or", [] { return Combined(A(), B(), RGN_OR); }, COMPLEXREGION, {0, 0, 15, 15}, {{0, 0}, {14, 14}, {9, 9}},
       {{14, 0}, {0, 14}}},
      {"xor", [] { return Combined(A(), B(), RGN_XOR); }, COMPLEXREGION, {0, 0, 15, 15}, {{0, 0}, {14, 14}, {9, 4}},
       {{5, 5}, {9, 9}, {14, 0}}},
      {"diff", [] { return Combined(A(), B(), RGN_DIFF); }, COMPLEXREGION, {0, 0, 10, 10}, {{0, 0}, {4, 9}, {9, 4}},
       {{5, 5}, {9, 9}}},
      {"diff to nothing", [] { return Combined(A(), A(), RGN_DIFF); }, NULLREGION, {0, 0, 0, 0}, {}, {{0, 0}}},
      {"copy", [] { return Combined(B(), A(), RGN_COPY); }, SIMPLEREGION, {5, 5, 15, 15}, {{5, 5}}, {{4, 4}}},
      {"offset", [] { return Offset(A(), 3, -2); }, SIMPLEREGION, {3, -2, 13, 8}, {{3, -2}, {12, 7}}, {{2, 0}, {0, 8}}},
      {"ellipse 4 x 4", [] { return CreateEllipticRgn(0, 0, 4, 4); }, COMPLEXREGION, {0, 0, 4, 4},
       {{1, 0}, {2, 0}, {0, 1}, {3, 2}, {1, 3}}, {{0, 0}, {3, 0}, {0, 3}, {3, 3}}},
      {"triangle", [] {
         // A pixel belongs to the region if its centre is inside. The centre of (2, 0) is (2.5,
         // 0.5), inside the slanted edge x + y = 4; that of (3, 0) lies on the edge and stays out,
         // so the box is 3 x 3.
         POINT p[] = {{0, 0}, {4, 0}, {0, 4}};
         return CreatePolygonRgn(p, 3, ALTERNATE);
       },
       COMPLEXREGION, {0, 0, 3, 3}, {{0, 0}, {2, 0}, {1, 1}, {0, 2}}, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
      {"pentagram alternate", [] { return Pentagram(ALTERNATE); }, COMPLEXREGION, {13, 11, 87, 82}, {{50, 15}},
       {{50, 50}}},
      {"pentagram winding", [] { return Pentagram(WINDING); }, COMPLEXREGION, {13, 11, 87, 82}, {{50, 15}, {50, 50}},
       {{50, 85}}},
      {"overlapping data", [] { return FromRects({{0, 0, 4, 2}, {2, 1, 6, 3}}); }, COMPLEXREGION, {0, 0, 6, 3},
       {{0, 0}, {3, 1}, {5, 2}}, {{5, 0}, {0, 2}}},
      {"data with empty and reversed", [] { return FromRects({{4, 4, 4, 9}, {6, 6, 2, 2}}); }, SIMPLEREGION,
       {2, 2, 6, 6}, {{2, 2}, {5, 5}}, {{4, 8}}},
      {"2001 runs in a row", [] { return AlternatePixelRow(2001); }, COMPLEXREGION, {0, 0, 4001, 1},
       {{0, 0}, {3998, 0}, {4000, 0}}, {{1, 0}, {3999, 0}, {4001, 0}}},
  };
  return cases;
}

TEST(RegionTable, EachCaseHasItsTypeBoxAndPixels) {
  for (const RegionCase& c : RegionCases()) {
    SCOPED_TRACE(c.name);
    HRGN region = c.make();
    ASSERT_NE(region, nullptr);
    RECT box{};
    EXPECT_EQ(GetRgnBox(region, &box), c.type);
    // RECT has no comparison of its own; as vectors, all four sides are compared and printed
    // together on failure.
    EXPECT_EQ(std::vector<LONG>({box.left, box.top, box.right, box.bottom}),
              std::vector<LONG>({c.box.left, c.box.top, c.box.right, c.box.bottom}));
    for (POINT p : c.inside) EXPECT_TRUE(PtInRegion(region, p.x, p.y)) << p.x << "," << p.y;
    for (POINT p : c.outside) EXPECT_FALSE(PtInRegion(region, p.x, p.y)) << p.x << "," << p.y;
    EXPECT_TRUE(DeleteObject(region));
  }
}

TEST(RegionData, RoundTripsThroughExtCreateRegion) {
  HRGN original = Combined(A(), B(), RGN_XOR);
  DWORD size = GetRegionData(original, 0, nullptr);
  ASSERT_GT(size, sizeof(RGNDATAHEADER));
  std::vector<char> data(size);
  // Too small: the size again and nothing written.
  EXPECT_EQ(GetRegionData(original, size - 1, reinterpret_cast<RGNDATA*>(data.data())), size);
  // The buffer started out zeroed, and a written header would begin with its non-zero size.
  EXPECT_EQ(data[0], 0);
  ASSERT_EQ(GetRegionData(original, size, reinterpret_cast<RGNDATA*>(data.data())), size);
  HRGN copy = ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(data.data()));
  EXPECT_TRUE(EqualRgn(original, copy));
  DeleteObject(original);
  DeleteObject(copy);
}

TEST(RegionData, MalformedDataIsRefused) {
  std::vector<char> good = RegionData({{0, 0, 4, 4}, {1, 1, 2, 2}});
  auto header = [](std::vector<char>& d) { return reinterpret_cast<RGNDATAHEADER*>(d.data()); };
  // Each case damages a fresh copy of the good data in one way. The size is passed separately
  // because the last case shortens only the size and leaves the bytes alone.
  struct Case {
    const char* name;
    std::function<void(std::vector<char>&, DWORD&)> spoil;
  } cases[] = {
      {"count past the data", [&](std::vector<char>& d, DWORD&) { header(d)->nCount = 3; }},
      {"huge count", [&](std::vector<char>& d, DWORD&) { header(d)->nCount = 0xFFFFFFFF; }},
      {"header size", [&](std::vector<char>& d, DWORD&) { header(d)->dwSize = 40; }},
      {"type", [&](std::vector<char>& d, DWORD&) { header(d)->iType = 2; }},
      {"shorter than a header", [&](std::vector<char>&, DWORD& size) { size = sizeof(RGNDATAHEADER) - 1; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> data = good;
    DWORD size = DWORD(data.size());
    c.spoil(data, size);
    // The huge count also tests the arithmetic: with 16-byte rectangles and a 32-byte header,
    // 0xFFFFFFFF rectangles would wrap to a total of 16 bytes in 32 bits and seem to fit.
    EXPECT_EQ(ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(data.data())), nullptr);
  }
  // The data is good here, so only the transform pointer can cause the refusal.
  int transform = 0;
  EXPECT_EQ(ExtCreateRegion(&transform, DWORD(good.size()), reinterpret_cast<const RGNDATA*>(good.data())), nullptr);
}

TEST(RegionHandles, StaleAndWrongHandlesAreRefused) {
  HRGN region = A();
  HBRUSH brush = CreateSolidBrush(kBlack);
  ASSERT_TRUE(DeleteObject(region));
  RECT box{};
  EXPECT_EQ(GetRgnBox(region, &box), ERROR);
  EXPECT_FALSE(DeleteObject(region));
  HRGN dst = A();
  // The brush is a live handle of the wrong kind, a different case from the deleted region above.
  EXPECT_EQ(CombineRgn(dst, dst, reinterpret_cast<HRGN>(brush), RGN_OR), ERROR);
  EXPECT_EQ(CombineRgn(dst, dst, dst, 99), ERROR);
  EXPECT_EQ(OffsetRgn(reinterpret_cast<HRGN>(uintptr_t(0x1234)), 1, 1), ERROR);
  DeleteObject(dst);
  DeleteObject(brush);
}

TEST(Clipping, DrawingStaysInsideTheClipRegion) {
  Canvas canvas(20, 20);
  HRGN clip = CreateRectRgn(5, 5, 10, 10);
  EXPECT_EQ(SelectClipRgn(canvas.dc(), clip), SIMPLEREGION);
  DeleteObject(clip);  // the DC keeps its own copy
  PatBlt(canvas.dc(), 0, 0, 20, 20, BLACKNESS);
  EXPECT_EQ(canvas.Count(kBlack), 25);
  EXPECT_EQ(canvas.At(5, 5), kBlack);
  EXPECT_EQ(canvas.At(10, 10), kWhite);

  // Clip rectangles are logical: with the viewport moved, they move with it.
  SelectClipRgn(canvas.dc(), nullptr);
  // From here logical x 0 is device x 10, so the clip rectangle 0 to 5 lands on columns 10 to 14.
  SetViewportOrgEx(canvas.dc(), 10, 0, nullptr);
  EXPECT_EQ(IntersectClipRect(canvas.dc(), 0, 0, 5, 20), SIMPLEREGION);
  // Cutting off the upper ten rows leaves one rectangle, hence still SIMPLEREGION.
  EXPECT_EQ(ExcludeClipRect(canvas.dc(), 0, 0, 5, 10), SIMPLEREGION);
  RECT box{};
  EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
  EXPECT_EQ(std::vector<LONG>({box.left, box.top, box.right, box.bottom}), std::vector<LONG>({0, 10, 5, 20}));
  // Starting at -10 makes the fill cover the whole canvas in device pixels, so only the clip
  // limits it.
  PatBlt(canvas.dc(), -10, 0, 20, 20, BLACKNESS);
  // The 25 pixels of the first fill stay, and the second adds 5 columns by 10 rows beside them
  // without overlap.
  EXPECT_EQ(canvas.Count(kBlack), 25 + 5 * 10);
  EXPECT_EQ(canvas.At(12, 15), kBlack);
  EXPECT_EQ(canvas.At(12, 5), kWhite);
}

TEST(Clipping, SurfaceDCDrawsAtItsOriginInsideItsVisibleRegion) {
  Canvas desktop(40, 30);
  // The visible region is in surface coordinates, whereas drawing is relative to the origin (10,
  // 5). The clip box below is therefore the region less the origin: 10 to 30 becomes 0 to 20, and
  // 10 to 20 becomes 5 to 15.
  HRGN visible = CreateRectRgn(10, 10, 30, 20);
  HDC window = GdiCreateSurfaceDC(desktop.bitmap(), 10, 5, visible);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(window)), DWORD(OBJ_DC));
  // The surface stays in use while the DC draws into it.
  EXPECT_FALSE(DeleteObject(desktop.bitmap()));
  PatBlt(window, 0, 0, 100, 100, BLACKNESS);
  EXPECT_EQ(desktop.Count(kBlack), 20 * 10);
  EXPECT_EQ(desktop.At(10, 10), kBlack);
  EXPECT_EQ(desktop.At(9, 10), kWhite);
  RECT box{};
  GetClipBox(window, &box);
  EXPECT_EQ(std::vector<LONG>({box.left, box.top, box.right, box.bottom}), std::vector<LONG>({0, 5, 20, 15}));

  // Moved and uncovered, as a window layer does it.
  ASSERT_TRUE(GdiSetSurfaceDCPlacement(window, 0, 0, nullptr));
  PatBlt(window, 0, 0, 2, 2, BLACKNESS);
  EXPECT_EQ(desktop.At(0, 0), kBlack);
  // The DC has to go before the canvas does, because the bitmap can't be deleted while the DC uses
  // it.
  EXPECT_TRUE(DeleteDC(window));
  DeleteObject(visible);
}

}  // namespace
