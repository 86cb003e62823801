// Bitmaps, icons and animation clips of the sample library, pixel by pixel against the images
// drawn at build time.
#include <gdi/bitmap_api.h>
#include <gdi/blit_api.h>
#include <gdi/dc_api.h>
#include <gdi/icon_api.h>
#include <image_resources/image_resources.h>

#include "sample_library.h"
#include "test_images.h"

namespace {

using resources_test::SampleLibrary;
using namespace test_images;

// Drops the top byte before comparing, so that only red, green and blue count and alpha is left
// out.
constexpr uint32_t kColour = 0x00FFFFFF;

// The pixels of a DIB section, top-down, as 0xAARRGGBB.
struct DibPixels {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Rows;
  // There is no range check, and a failed PixelsOf leaves Rows empty, so tests assert the size
  // before asking for a pixel.
  uint32_t At(int X, int Y) const { return Rows[static_cast<size_t>(Y) * Width + X]; }
};
// Gives a 0 by 0 picture when the bitmap is not a DIB section. It reads the bits as one 32-bit
// word per pixel with no padding between rows, so it suits only 32-bit sections.
DibPixels PixelsOf(HBITMAP Bitmap) {
  DIBSECTION dib = {};
  DibPixels out;
  // GetObjectA fills the whole DIBSECTION only for a DIB section; for another bitmap it returns
  // the smaller size of a BITMAP, which fails this test.
  if (GetObjectA(Bitmap, sizeof dib, &dib) != sizeof dib || !dib.dsBm.bmBits) return out;
  out.Width = dib.dsBm.bmWidth;
  out.Height = dib.dsBm.bmHeight;
  const auto* bits = static_cast<const uint32_t*>(dib.dsBm.bmBits);
  for (int y = 0; y < out.Height; ++y) {
    // A positive biHeight means the rows are stored bottom-up. With a height of 4, the top row y =
    // 0 is then stored row 3; a negative height is already top-down.
    const int row = dib.dsBmih.biHeight < 0 ? y : out.Height - 1 - y;
    out.Rows.insert(out.Rows.end(), bits + static_cast<size_t>(row) * out.Width, bits + (row + 1) * out.Width);
  }
  return out;
}

// A pixel of any bitmap, through a memory DC.
COLORREF PixelOf(HBITMAP Bitmap, int X, int Y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Bitmap);
  const COLORREF pixel = GetPixel(dc, X, Y);
  // The bitmap is taken out of the DC again because it cannot be deleted, or selected into another
  // DC, while it is still selected.
  SelectObject(dc, old);
  DeleteDC(dc);
  return pixel;
}

// A COLORREF keeps red in its low byte, so red and blue change places: 0xFF112233 becomes
// 0x00332211.
COLORREF AsColorRef(uint32_t Argb) { return RGB((Argb >> 16) & 0xFF, (Argb >> 8) & 0xFF, Argb & 0xFF); }

TEST_F(SampleLibrary, BitmapIsADibSectionOfThePngsPixels) {
  HBITMAP bitmap = LoadBitmapA(Module, MAKEINTRESOURCEA(IDB_SKIN));
  ASSERT_NE(nullptr, bitmap);
  const DibPixels pixels = PixelsOf(bitmap);
  ASSERT_EQ(kSkinWidth, pixels.Width);
  ASSERT_EQ(kSkinHeight, pixels.Height);
  for (int y = 0; y < kSkinHeight; ++y)
    for (int x = 0; x < kSkinWidth; ++x) EXPECT_EQ(SkinPixel(x, y) & kColour, pixels.At(x, y) & kColour) << x << "," << y;
  DeleteObject(bitmap);
  // Cleared first so that the code checked below comes from this failing load and not from an
  // earlier call.
  SetLastError(0);
  EXPECT_EQ(nullptr, LoadBitmapA(Module, "NO_SUCH_SKIN"));
  EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
}

TEST_F(SampleLibrary, ImageAtAnotherSizeTakesTheNearestPixels) {
  // At twice the size each source pixel covers a 2 by 2 block: columns 0 and 1 show source column
  // 0, columns 2 and 3 show column 1. Blended scaling would fail the exact comparison.
  HBITMAP doubled = static_cast<HBITMAP>(
      LoadImageA(Module, MAKEINTRESOURCEA(IDB_SKIN), IMAGE_BITMAP, kSkinWidth * 2, kSkinHeight * 2, LR_DEFAULTCOLOR));
  ASSERT_NE(nullptr, doubled);
  const DibPixels pixels = PixelsOf(doubled);
  ASSERT_EQ(kSkinWidth * 2, pixels.Width);
  for (int y = 0; y < kSkinHeight * 2; ++y)
    for (int x = 0; x < kSkinWidth * 2; ++x) EXPECT_EQ(SkinPixel(x / 2, y / 2) & kColour, pixels.At(x, y) & kColour);
  DeleteObject(doubled);
  SetLastError(0);
  // A resource id is no file name, so loading from a file is expected to be refused as a bad
  // parameter.
  EXPECT_EQ(nullptr, LoadImageA(Module, MAKEINTRESOURCEA(IDB_SKIN), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(SampleLibrary, IconMaskShowsWhereThePngIsSeeThrough) {
  struct Case {
    int Size;  // 0: LoadIconA
    int Hole;
  } cases[] = {{0, kIconHole}, {16, kIconHole / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    HICON icon = c.Size ? static_cast<HICON>(LoadImageA(Module, MAKEINTRESOURCEA(IDI_DRIVE), IMAGE_ICON, c.Size, c.Size, 0))
                        : LoadIconA(Module, MAKEINTRESOURCEA(IDI_DRIVE));
    ASSERT_NE(nullptr, icon);
    ICONINFO info = {};
    // GetIconInfo hands out new bitmaps for the mask and the colours, which the caller must delete
    // apart from the icon itself.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP shape = {};
    GetObjectA(info.hbmColor, sizeof shape, &shape);
    const int size = c.Size ? c.Size : kIconSize;
    EXPECT_EQ(size, shape.bmWidth);
    EXPECT_EQ(size, shape.bmHeight);
    EXPECT_TRUE(info.fIcon);
    // The first and last points of the hole's diagonal. A white mask over black colour leaves the
    // screen beneath unchanged when the icon is drawn.
    for (const POINT p : {POINT{0, 0}, POINT{c.Hole - 1, c.Hole - 1}}) {
      EXPECT_EQ(RGB(255, 255, 255), PixelOf(info.hbmMask, p.x, p.y));
      EXPECT_EQ(RGB(0, 0, 0), PixelOf(info.hbmColor, p.x, p.y));
    }
    // The first pixel to the right of the hole and the far corner of the icon. Together with the
    // points above, this pins the edge of the hole to the exact column.
    for (const POINT p : {POINT{c.Hole, 0}, POINT{size - 1, size - 1}}) {
      EXPECT_EQ(RGB(0, 0, 0), PixelOf(info.hbmMask, p.x, p.y));
      EXPECT_EQ(AsColorRef(IconPixel(kIconHole, 0)), PixelOf(info.hbmColor, p.x, p.y));
    }
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    DestroyIcon(icon);
  }
}

TEST_F(SampleLibrary, LoadedIconsAreSharedUnlessLoadedAsTheCallersOwn) {
  HICON shared = LoadIconA(Module, MAKEINTRESOURCEA(IDI_DRIVE));
  ASSERT_NE(nullptr, shared);
  // A name made of # and digits stands for the integer id, so this must find the same resource and
  // return the same shared handle.
  EXPECT_EQ(shared, LoadIconA(Module, "#128"));
  EXPECT_EQ(shared, LoadImageA(Module, MAKEINTRESOURCEA(IDI_DRIVE), IMAGE_ICON, 0, 0, LR_SHARED));
  // Destroying a shared icon leaves it for its other users.
  EXPECT_TRUE(DestroyIcon(shared));
  ICONINFO info = {};
  // The handle has to work still after the DestroyIcon above.
  ASSERT_TRUE(GetIconInfo(shared, &info));
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  // Without LR_SHARED the icon is a new one, the caller's to destroy.
  HICON own = static_cast<HICON>(LoadImageA(Module, MAKEINTRESOURCEA(IDI_DRIVE), IMAGE_ICON, 0, 0, 0));
  ASSERT_NE(nullptr, own);
  EXPECT_NE(shared, own);
  EXPECT_TRUE(DestroyIcon(own));
  // The caller's own icon is really gone, unlike the shared one. As the call fails, it leaves no
  // bitmaps to delete.
  EXPECT_FALSE(GetIconInfo(own, &info));
}

TEST(ProgramIcons, ComeThroughTheProgramsHandle) {
  // A null name gives the handle of the running test program, so the icon must come from its own
  // resources and not from the sample library.
  EXPECT_NE(nullptr, LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1)));
}

TEST(SystemIcons, ComeFromANullModule) {
  EXPECT_NE(nullptr, LoadIconA(nullptr, IDI_HAND));
  EXPECT_EQ(LoadIconA(nullptr, IDI_HAND), LoadImageA(nullptr, IDI_HAND, IMAGE_ICON, 0, 0, LR_SHARED));
  // This id belongs to the sample library, so a null module, which means the system's own icons,
  // must not find it.
  EXPECT_EQ(nullptr, LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_DRIVE)));
}

TEST_F(SampleLibrary, AnimationStripGivesItsFramesAndDelay) {
  ANIMATIONSTRIP strip = {};
  ASSERT_TRUE(LoadAnimationStripA(Module, MAKEINTRESOURCEA(IDA_BUSY), &strip));
  EXPECT_EQ(kFrameCount, strip.cFrames);
  EXPECT_EQ(kFrameWidth, strip.cxFrame);
  EXPECT_EQ(kFrameHeight, strip.cyFrame);
  EXPECT_EQ(100u, strip.msFrameDelay);
  const DibPixels pixels = PixelsOf(strip.hbmFrames);
  ASSERT_EQ(kFrameWidth * kFrameCount, pixels.Width);
  // Samples the bottom right pixel of each frame. For frame 1 that is column 2 * kFrameWidth - 1,
  // the last before frame 2 begins, so frames shifted or sized wrongly show the wrong colour.
  for (int frame = 0; frame < kFrameCount; ++frame)
    EXPECT_EQ(FramePixel(frame) & kColour, pixels.At(frame * kFrameWidth + kFrameWidth - 1, kFrameHeight - 1) & kColour);
  // The strip's bitmap is the caller's to delete.
  DeleteObject(strip.hbmFrames);
  // A bitmap is not a clip.
  SetLastError(0);
  EXPECT_FALSE(LoadAnimationStripA(Module, MAKEINTRESOURCEA(IDB_SKIN), &strip));
  // Either code is accepted, since the id may be missed for lack of the type or of the name within
  // it.
  EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND == GetLastError() || ERROR_RESOURCE_NAME_NOT_FOUND == GetLastError(), true);
}

}  // namespace
