// PNG goldens of the drawing families. A drawing is compared with tests/platform/gdi/goldens/
// <name>.png within a small tolerance (fonts and rounding may move a few pixels). To rewrite the
// goldens after a deliberate change of the drawing, run on purpose
//   ZEV_UPDATE_GOLDENS=1 build-asan/bin/gdi_tests --gtest_filter='*Golden*'
// and look at the new PNGs before committing them.
#pragma once
#include <gtest/gtest.h>
#include <wingdi.h>
#include <cstdlib>
#include <string>
#include "gdi_canvas.h"

// Pixels whose colour differs by more than kChannelTolerance in some channel may number at most
// this share of the picture.
constexpr double kGoldenPixelShare = 0.01;
constexpr int kChannelTolerance = 8;

inline void ExpectMatchesGolden(const Canvas& canvas, const std::string& name) {
  std::string path = std::string(GDI_GOLDEN_FOLDER) + "/" + name + ".png";
  if (getenv("ZEV_UPDATE_GOLDENS")) {
    ASSERT_TRUE(GdiWritePng(canvas.bitmap(), path.c_str())) << path;
    return;
  }
  HBITMAP golden = GdiLoadPng(path.c_str());
  ASSERT_NE(golden, nullptr) << "no golden " << path << " (ZEV_UPDATE_GOLDENS=1 writes it)";
  BITMAP size{};
  GetObjectA(golden, sizeof(size), &size);
  ASSERT_EQ(size.bmWidth, canvas.width());
  ASSERT_EQ(size.bmHeight, canvas.height());
  const uint32_t* pixels = static_cast<const uint32_t*>(size.bmBits);
  int differing = 0;
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) {
      uint32_t pixel = pixels[y * canvas.width() + x];
      COLORREF expected = RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
      COLORREF actual = canvas.At(x, y);
      for (int shift : {0, 8, 16})
        if (abs(int((expected >> shift) & 0xFF) - int((actual >> shift) & 0xFF)) > kChannelTolerance) {
          ++differing;
          break;
        }
    }
  DeleteObject(golden);
  EXPECT_LE(differing, int(kGoldenPixelShare * canvas.width() * canvas.height()))
      << name << ": " << differing << " pixels differ from " << path;
}
