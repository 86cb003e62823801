// Blits: raster operations, the monochrome and colour conversions, stretching, transparency and
// the masked transparent drawing built from them.
#include <gtest/gtest.h>
#include <wingdi.h>
#include "gdi_canvas.h"
#include "gdi_golden.h"

namespace {

// Each test draws a few pixels through GDI calls and reads them back one by one, by count or from
// the bitmap's memory. Many expectations rest on a new Canvas being white. The later tests build
// on the earlier ones: DrawTransparent combines the colour to monochrome conversion with the AND
// and OR raster operations, and the last test runs it over a striped background and compares the
// whole picture with a stored one.
constexpr COLORREF kSource = RGB(0xF0, 0x0F, 0x33);
constexpr COLORREF kDest = RGB(0x3C, 0x55, 0xAA);
constexpr COLORREF kBrush = RGB(0x0F, 0xF0, 0x99);

// The mask clears the top byte, which ~ would set and which a pixel read back does not have:
// 0x00330FF0 becomes 0x00CCF00F.
COLORREF Invert(COLORREF c) { return ~c & 0xFFFFFF; }

// The colours overlap only in part, so the operations give different results. In the red channel,
// F0 and 3C give 30 for SRCAND, FC for SRCPAINT and CC for SRCINVERT.
TEST(RasterOps, EachOperationCombinesPatternSourceAndDestination) {
  struct Case {
    const char* name;
    DWORD rop;
    COLORREF expected;
  } cases[] = {
      {"SRCCOPY", SRCCOPY, kSource},
      {"SRCAND", SRCAND, kSource & kDest},
      {"SRCPAINT", SRCPAINT, kSource | kDest},
      {"SRCINVERT", SRCINVERT, kSource ^ kDest},
      {"SRCERASE", SRCERASE, kSource & Invert(kDest)},
      {"NOTSRCCOPY", NOTSRCCOPY, Invert(kSource)},
      {"NOTSRCERASE", NOTSRCERASE, Invert(kSource | kDest)},
      {"MERGECOPY", MERGECOPY, kSource & kBrush},
      {"MERGEPAINT", MERGEPAINT, Invert(kSource) | kDest},
      {"PATCOPY", PATCOPY, kBrush},
      {"PATPAINT", PATPAINT, kBrush | Invert(kSource) | kDest},
      {"PATINVERT", PATINVERT, kBrush ^ kDest},
      {"DSTINVERT", DSTINVERT, Invert(kDest)},
      {"BLACKNESS", BLACKNESS, kBlack},
      {"WHITENESS", WHITENESS, kWhite},
  };
  Canvas source(1, 1), dest(1, 1);
  SetPixel(source.dc(), 0, 0, kSource);
  Selected brush(dest.dc(), CreateSolidBrush(kBrush));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every operation overwrites the pixel, so the destination is set anew for each case.
    SetPixel(dest.dc(), 0, 0, kDest);
    ASSERT_TRUE(BitBlt(dest.dc(), 0, 0, 1, 1, source.dc(), 0, 0, c.rop));
    EXPECT_EQ(dest.At(0, 0), c.expected);
  }
}

TEST(RasterOps, SourceOperationsNeedASource) {
  Canvas dest(2, 2);
  EXPECT_FALSE(BitBlt(dest.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
  EXPECT_FALSE(PatBlt(dest.dc(), 0, 0, 2, 2, SRCCOPY));
  // BLACKNESS reads no source, so a null source DC is accepted here.
  EXPECT_TRUE(BitBlt(dest.dc(), 0, 0, 2, 2, nullptr, 0, 0, BLACKNESS));
  EXPECT_EQ(dest.Count(kBlack), 4);
}

// A colour picture with a key colour, made monochrome through the source's background colour and
// back to colour through the target's text and background colours.
TEST(MonochromeConversion, KeyColourBecomesWhiteAndWhiteBecomesBackground) {
  Canvas picture(3, 1);
  SetPixel(picture.dc(), 0, 0, kMagenta);
  SetPixel(picture.dc(), 1, 0, RGB(10, 20, 30));
  SetPixel(picture.dc(), 2, 0, kWhite);

  HDC maskDC = CreateCompatibleDC(nullptr);
  HBITMAP mask = CreateCompatibleBitmap(maskDC, 3, 1);  // monochrome, as the DC holds a monochrome bitmap
  BITMAP info{};
  GetObjectA(mask, sizeof(info), &info);
  EXPECT_EQ(info.bmBitsPixel, 1);
  HGDIOBJ old = SelectObject(maskDC, mask);
  // Going to monochrome, pixels equal to the source DC's background colour become white and all
  // others black. That is why the picture's white pixel ends up black in the mask.
  SetBkColor(picture.dc(), kMagenta);
  BitBlt(maskDC, 0, 0, 3, 1, picture.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(maskDC, 0, 0), kWhite);
  EXPECT_EQ(GetPixel(maskDC, 1, 0), kBlack);
  EXPECT_EQ(GetPixel(maskDC, 2, 0), kBlack);

  Canvas back(3, 1);
  // Going back to colour, the target DC's colours count: white mask pixels take its background
  // colour, black ones its text colour.
  SetTextColor(back.dc(), RGB(1, 2, 3));
  SetBkColor(back.dc(), RGB(200, 100, 50));
  BitBlt(back.dc(), 0, 0, 3, 1, maskDC, 0, 0, SRCCOPY);
  EXPECT_EQ(back.At(0, 0), RGB(200, 100, 50));
  EXPECT_EQ(back.At(1, 0), RGB(1, 2, 3));
  SelectObject(maskDC, old);
  DeleteDC(maskDC);
  DeleteObject(mask);
}

TEST(Stretch, NearestPixelScalingAndMirroring) {
  Canvas source(2, 1), dest(4, 2);
  SetPixel(source.dc(), 0, 0, kBlack);
  // Each source pixel covers two columns and both rows: columns 0 and 1 are black, 2 and 3 white.
  ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 4, 2, source.dc(), 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(dest.At(0, 0), kBlack);
  EXPECT_EQ(dest.At(1, 1), kBlack);
  EXPECT_EQ(dest.At(2, 0), kWhite);
  PatBlt(dest.dc(), 0, 0, 4, 2, WHITENESS);
  // The negative width reads the source from column 1 leftwards to column 0, so the black pixel
  // lands on the right.
  ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 4, 1, source.dc(), 1, 0, -2, 1, SRCCOPY));
  EXPECT_EQ(dest.At(0, 0), kWhite);
  EXPECT_EQ(dest.At(3, 0), kBlack);
}

TEST(Stretch, BlitWithinOneSurfaceReadsThePixelsBeforeIt) {
  Canvas canvas(4, 1);
  for (int x = 0; x < 4; ++x) SetPixel(canvas.dc(), x, 0, RGB(x, 0, 0));
  // Source and destination overlap. A plain copy from left to right would carry pixel 0 along the
  // whole row; the expected reds are 0, 0, 1, 2.
  BitBlt(canvas.dc(), 1, 0, 3, 1, canvas.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(canvas.At(1, 0), RGB(0, 0, 0));
  EXPECT_EQ(canvas.At(2, 0), RGB(1, 0, 0));
  EXPECT_EQ(canvas.At(3, 0), RGB(2, 0, 0));
}

TEST(Stretch, SourceOutsideItsBitmapDrawsNothing) {
  Canvas source(2, 2), dest(4, 4);
  PatBlt(source.dc(), 0, 0, 2, 2, BLACKNESS);
  // Destination (x, y) reads source (x - 1, y - 1), so only the square from (1, 1) to (2, 2) has a
  // source pixel. The other 12 pixels stay white.
  ASSERT_TRUE(BitBlt(dest.dc(), 0, 0, 4, 4, source.dc(), -1, -1, SRCCOPY));
  EXPECT_EQ(dest.Count(kBlack), 4);
  EXPECT_EQ(dest.At(1, 1), kBlack);
  EXPECT_EQ(dest.At(0, 0), kWhite);
}

TEST(TransparentBlt, LeavesTheKeyColourOut) {
  Canvas source(2, 1), dest(2, 1);
  SetPixel(source.dc(), 0, 0, kMagenta);
  SetPixel(source.dc(), 1, 0, kBlack);
  PatBlt(dest.dc(), 0, 0, 2, 1, DSTINVERT);
  ASSERT_TRUE(TransparentBlt(dest.dc(), 0, 0, 2, 1, source.dc(), 0, 0, 2, 1, kMagenta));
  EXPECT_EQ(dest.At(0, 0), kBlack);  // the inverted white, untouched
  EXPECT_EQ(dest.At(1, 0), kBlack);
  // Repeated over white: the key pixel again keeps what was there, so the black seen before was
  // not drawn.
  SetPixel(dest.dc(), 0, 0, kWhite);
  TransparentBlt(dest.dc(), 0, 0, 2, 1, source.dc(), 0, 0, 2, 1, kMagenta);
  EXPECT_EQ(dest.At(0, 0), kWhite);
}

TEST(DibSections, RowsLieInMemoryAsTheHeaderSays) {
  for (LONG height : {2L, -2L}) {
    SCOPED_TRACE(height);
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    uint32_t* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SetPixel(dc, 1, 0, RGB(0x11, 0x22, 0x33));
    // A positive height stores the bottom row first, so the top row of this bitmap, 3 pixels wide,
    // begins at element 3; a negative height stores the top row first.
    size_t topRow = height > 0 ? 3 : 0;
    // In memory a pixel is 0x00RRGGBB, the reverse of a COLORREF, where the same colour is
    // 0x00332211.
    EXPECT_EQ(bits[topRow + 1], 0x00112233u);

    // GetDIBits as a bottom-up DIB: the top row comes last.
    uint32_t rows[6] = {};
    BITMAPINFO asked{};
    // The positive height asks for bottom-up rows whichever way the section itself is stored, so
    // the pixel is at element 4 in both passes.
    asked.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, rows, &asked, DIB_RGB_COLORS), 2);
    EXPECT_EQ(rows[3 + 1], 0x00112233u);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
}

TEST(Bitmaps, BadSizesAndFormatsAreRefused) {
  EXPECT_EQ(CreateBitmap(-1, 5, 1, 32, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(100000, 100000, 1, 32, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(4, 4, 1, 24, nullptr), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 1 << 20, 1 << 20), nullptr);
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 70000, -70000, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // Starts as a non-null value, so the check for null below shows that the failed call cleared it.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  // The size is now a valid one, which leaves the 8 bits per pixel as the reason to refuse.
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 4;
  info.bmiHeader.biBitCount = 8;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // A zero size gives the 1 x 1 monochrome bitmap.
  HBITMAP empty = CreateBitmap(0, 0, 1, 32, nullptr);
  BITMAP record{};
  ASSERT_EQ(GetObjectA(empty, sizeof(record), &record), int(sizeof(record)));
  EXPECT_EQ(record.bmWidth, 1);
  EXPECT_EQ(record.bmBitsPixel, 1);
  DeleteObject(empty);
}

TEST(Bitmaps, MonochromeBitsAreReadMostSignificantFirst) {
  // 0x80 is 1000 0000, the leftmost pixel of row 0; 0x40 is 0100 0000, the second pixel of row 1.
  // Set bits read as white.
  const uint8_t rows[2][2] = {{0x80, 0x00}, {0x40, 0x00}};  // rows padded to 16 bits
  HBITMAP bitmap = CreateBitmap(3, 2, 1, 1, rows);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  EXPECT_EQ(GetPixel(dc, 0, 0), kWhite);
  EXPECT_EQ(GetPixel(dc, 1, 0), kBlack);
  EXPECT_EQ(GetPixel(dc, 1, 1), kWhite);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

// The mask method of transparent bitmap drawing, step by step as the skin helpers do it.
void DrawTransparent(HDC target, HBITMAP picture, int x, int y, COLORREF key) {
  BITMAP size{};
  GetObjectA(picture, sizeof(size), &size);
  int w = size.bmWidth, h = size.bmHeight;
  HDC pictureDC = CreateCompatibleDC(target), maskDC = CreateCompatibleDC(target),
      inverseDC = CreateCompatibleDC(target), backDC = CreateCompatibleDC(target);
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr), inverse = CreateBitmap(w, h, 1, 1, nullptr);
  HBITMAP back = CreateCompatibleBitmap(target, w, h);
  HGDIOBJ oldPicture = SelectObject(pictureDC, picture), oldMask = SelectObject(maskDC, mask),
          oldInverse = SelectObject(inverseDC, inverse), oldBack = SelectObject(backDC, back);
  COLORREF oldBk = SetBkColor(pictureDC, key);
  BitBlt(maskDC, 0, 0, w, h, pictureDC, 0, 0, SRCCOPY);      // key pixels white
  BitBlt(inverseDC, 0, 0, w, h, maskDC, 0, 0, NOTSRCCOPY);   // key pixels black
  // Must come before the AND into pictureDC below, which turns the monochrome inverse into colour
  // with this DC's background. With magenta still set, white mask pixels would become magenta and
  // the AND would strip the green from the opaque pixels.
  SetBkColor(pictureDC, oldBk);
  // The result is put together off screen, so the target is written only once, with finished
  // pixels.
  BitBlt(backDC, 0, 0, w, h, target, x, y, SRCCOPY);
  BitBlt(backDC, 0, 0, w, h, maskDC, 0, 0, SRCAND);          // clears where the picture is opaque
  BitBlt(pictureDC, 0, 0, w, h, inverseDC, 0, 0, SRCAND);    // clears the picture's key pixels
  // At each pixel one side is now black, so OR keeps the other: background | 0 where the key was,
  // 0 | picture elsewhere.
  BitBlt(backDC, 0, 0, w, h, pictureDC, 0, 0, SRCPAINT);
  BitBlt(target, x, y, w, h, backDC, 0, 0, SRCCOPY);
  // The old bitmaps go back in first, because a bitmap still selected into a DC cannot be deleted.
  // The picture itself is left to the caller.
  SelectObject(pictureDC, oldPicture);
  SelectObject(maskDC, oldMask);
  SelectObject(inverseDC, oldInverse);
  SelectObject(backDC, oldBack);
  for (HDC dc : {pictureDC, maskDC, inverseDC, backDC}) DeleteDC(dc);
  for (HBITMAP b : {mask, inverse, back}) DeleteObject(b);
}

TEST(MaskedBlitGolden, KeyColouredPixelsShowTheBackground) {
  Canvas target(48, 32);
  // Green covers 4 columns of every 8: 0 to 3, 8 to 11, 16 to 19 and so on, with white between
  // them.
  for (int x = 0; x < 48; x += 8) {
    RECT stripe{x, 0, x + 4, 32};
    HBRUSH brush = CreateSolidBrush(RGB(0, 128, 0));
    FillRect(target.dc(), &stripe, brush);
    DeleteObject(brush);
  }
  Canvas picture(24, 24);
  PatBlt(picture.dc(), 0, 0, 24, 24, BLACKNESS);
  {
    Selected key(picture.dc(), CreateSolidBrush(kMagenta));
    PatBlt(picture.dc(), 0, 0, 24, 24, PATCOPY);
  }
  {
    Selected brush(picture.dc(), CreateSolidBrush(RGB(0, 0, 255)));
    // The null pen draws no outline, so the ellipse is blue up to its edge.
    Selected pen(picture.dc(), CreatePen(PS_NULL, 1, 0));
    Ellipse(picture.dc(), 2, 2, 22, 22);
  }
  SetPixel(picture.dc(), 12, 12, kWhite);
  // The picture is drawn from its own DC's selection elsewhere: take it out first.
  HDC holder = picture.dc();
  HBITMAP bitmap = picture.bitmap();
  // A monochrome bitmap fits any memory DC, so this one can take the picture's place while
  // DrawTransparent selects the picture into its own DC.
  HGDIOBJ spare = CreateBitmap(1, 1, 1, 1, nullptr);
  HGDIOBJ held = SelectObject(holder, spare);
  DrawTransparent(target.dc(), bitmap, 12, 4, kMagenta);
  // Puts the picture back into its canvas, which also frees the spare bitmap for deletion.
  SelectObject(holder, held);
  DeleteObject(spare);

  // The picture lies at (12, 4), so this is its pixel (0, 0), over the white gap of columns 12 to
  // 15. Its white pixel (12, 12) lands on (24, 16), inside a green stripe, and so can only come
  // from the picture.
  EXPECT_EQ(target.At(12, 4), kWhite);         // a key-coloured corner shows the white background
  EXPECT_EQ(target.At(16, 4), RGB(0, 128, 0));  // and the stripe
  EXPECT_EQ(target.At(24, 16), kWhite);        // the picture's own white pixel
  EXPECT_EQ(target.At(22, 16), RGB(0, 0, 255));
  ExpectMatchesGolden(target, "masked_blit");
}

}  // namespace
