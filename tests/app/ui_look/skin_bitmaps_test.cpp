// The skins as the resource library holds them: every bitmap the main window's table names is
// there at the size of its place, and the shapes cut out of them are those of the two forms.
#include <gtest/gtest.h>
#include <image_resources/image_resources.h>
#include <ui/bitmap_region.h>
#include <ui/skin_bitmaps.h>
#include <windows.h>
#include <wingdi.h>

#include <string>
#include <vector>

#include "resource_library.h"

namespace {

class SkinBitmaps : public test::ResourceLibraryTest {
 protected:

  // The bitmap's size, or (0, 0) when it is not in the library.
  SIZE SizeOf(UINT Id) {
    HBITMAP bitmap = LoadBitmapA(Library, MAKEINTRESOURCEA(Id));
    // Zeroed first, so a bitmap that cannot be loaded comes back as 0 x 0 and fails the size check
    // instead of stopping the test.
    BITMAP shape = {};
    if (bitmap) GetObjectA(bitmap, sizeof shape, &shape);
    if (bitmap) DeleteObject(bitmap);
    return {shape.bmWidth, shape.bmHeight};
  }
  HRGN RegionOf(UINT Id) {
    HBITMAP bitmap = LoadBitmapA(Library, MAKEINTRESOURCEA(Id));
    HRGN region = ui::BitmapRegion(bitmap, skin::kTransparent, TRUE, FALSE);
    // The region is separate from the bitmap it was cut from, so the bitmap can go at once. The
    // caller owns the region and has to delete it.
    DeleteObject(bitmap);
    return region;
  }
};

// One bitmap to check, with the size it must have and words that say in a failure message which
// place it belongs to.
struct Expected {
  UINT Id;
  int Width, Height;
  std::string What;
};

TEST_F(SkinBitmaps, EveryBitmapOfTheTableIsThereAtTheSizeOfItsPlace) {
  std::vector<Expected> all;
  // The small form's buttons are measured against their places in the slid-open layout; only
  // widths and heights are used, not positions.
  skin::Rect slid[skin::kButtonCount];
  skin::SlidButtonRects(false, slid);
  for (int s = 0; s < skin::kSkinCount; ++s) {
    const skin::SkinBitmaps& k = skin::kSkins[s];
    const std::string in = " of skin " + std::to_string(s);
    for (UINT id : {k.FullActive, k.FullInactive}) all.push_back({id, skin::kFullWidth, skin::kFullHeight, "full" + in});
    // The strip and every step of the slide, in both directions, are bitmaps of the whole small
    // form's size. How far the form is open shows in the key-coloured part, not in the bitmap's
    // size.
    std::vector<UINT> small = {k.Strip};
    small.insert(small.end(), std::begin(k.Slide), std::end(k.Slide));
    small.insert(small.end(), std::begin(k.SlideMirrored), std::end(k.SlideMirrored));
    for (UINT id : small) all.push_back({id, skin::kSmallWidth, skin::kSmallHeight, "small form" + in});
    for (int b = 0; b < skin::kButtonCount; ++b) {
      const skin::Rect& f = skin::kFullButtons[b];
      const skin::Rect& m = slid[b];
      for (UINT id : {k.Full[b].Normal, k.Full[b].Pressed, k.Full[b].Focused})
        all.push_back({id, f.Right - f.Left, f.Bottom - f.Top, "full-form button " + std::to_string(b) + in});
      for (UINT id : {k.Small[b].Normal, k.Small[b].Pressed, k.Small[b].Focused})
        all.push_back({id, m.Right - m.Left, m.Bottom - m.Top, "small-form button " + std::to_string(b) + in});
    }
    // The inactive window has bitmaps of its own for just these two buttons, and they must fit the
    // same full-form places as the active ones.
    for (const auto& [b, ids] : {std::pair{skin::kMini, k.InactiveMini}, std::pair{skin::kHide, k.InactiveHide}}) {
      const skin::Rect& f = skin::kFullButtons[b];
      for (UINT id : {ids.Normal, ids.Pressed, ids.Focused})
        all.push_back({id, f.Right - f.Left, f.Bottom - f.Top, "inactive button" + in});
    }
  }
  // The checks do not stop at the first mismatch, so one run names every bitmap that is missing or
  // of the wrong size.
  for (const Expected& e : all) {
    const SIZE size = SizeOf(e.Id);
    EXPECT_EQ(e.Width, size.cx) << "bitmap " << e.Id << ", " << e.What;
    EXPECT_EQ(e.Height, size.cy) << "bitmap " << e.Id << ", " << e.What;
  }
  // LoadIconA gives shared icons, which must not be destroyed, so the handles are not kept.
  for (UINT icon : {skin::kMainIcon, skin::kTrayIcon})
    EXPECT_NE(nullptr, LoadIconA(Library, MAKEINTRESOURCEA(icon))) << "icon " << icon;
}

TEST_F(SkinBitmaps, ShapesAreThoseOfTheForms) {
  for (int s = 0; s < skin::kSkinCount; ++s) {
    const skin::SkinBitmaps& k = skin::kSkins[s];
    // Adds the skin's number to any failure in this pass of the loop, as the checks below do not
    // name it.
    SCOPED_TRACE("skin " + std::to_string(s));
    HRGN full = RegionOf(k.FullActive);
    EXPECT_FALSE(PtInRegion(full, 0, 0)) << "a cut corner";
    EXPECT_TRUE(PtInRegion(full, skin::kFullWidth / 2, skin::kFullHeight / 2));
    RECT box;
    // The box's right edge is exclusive: a value equal to the full width means that the last pixel
    // column is still part of the shape.
    GetRgnBox(full, &box);
    EXPECT_EQ(0, box.left);
    EXPECT_EQ(skin::kFullWidth, box.right);

    // Slid shut, the small form fits in the strip that stays on screen, its label included.
    HRGN strip = RegionOf(k.Strip);
    // The bitmap is as wide as the open form, but its visible pixels have to end within the
    // strip's width, or part of the bar would show while it is shut.
    GetRgnBox(strip, &box);
    EXPECT_GE(box.left, skin::kSmallTextRect.Left);
    EXPECT_LE(box.right, skin::kStripWidth);
    EXPECT_TRUE(PtInRegion(strip, 120, 50)) << "the label";
    EXPECT_TRUE(PtInRegion(strip, 130, 16)) << "the tab";

    // The bar opens a third at a time, to the right or, mirrored, to the left.
    const int farRight = skin::kSmallBarNormal.Right - 3, farLeft = skin::kSmallBarMirrored.Left + 3, y = 18;
    // Index 0 is the first step of the slide and index 2 the last; x = 150 is outside the shut
    // strip and already inside after the first step.
    HRGN first = RegionOf(k.Slide[0]), last = RegionOf(k.Slide[2]);
    HRGN firstMirrored = RegionOf(k.SlideMirrored[0]), lastMirrored = RegionOf(k.SlideMirrored[2]);
    EXPECT_FALSE(PtInRegion(strip, 150, y));
    EXPECT_TRUE(PtInRegion(first, 150, y));
    EXPECT_FALSE(PtInRegion(first, farRight, y));
    EXPECT_TRUE(PtInRegion(last, farRight, y));
    // Each direction is also probed at the other's far end, so swapped ordinary and mirrored
    // bitmaps would be caught.
    EXPECT_FALSE(PtInRegion(last, farLeft, y));
    EXPECT_FALSE(PtInRegion(firstMirrored, farLeft, y));
    EXPECT_TRUE(PtInRegion(lastMirrored, farLeft, y));
    EXPECT_FALSE(PtInRegion(lastMirrored, farRight, y));
    // Each region from RegionOf is released once per skin, inside the loop, so handles do not pile
    // up.
    for (HRGN r : {full, strip, first, last, firstMirrored, lastMirrored}) DeleteObject(r);
  }
}

}  // namespace
