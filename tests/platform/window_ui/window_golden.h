// PNG goldens of windows, as the null presenter shows them: a window written as a PNG and
// compared with tests/platform/window_ui/goldens/<name>.png within a small tolerance (fonts and
// rounding may move a few pixels). To rewrite them after a deliberate change of the drawing:
//   ZEV_UPDATE_GOLDENS=1 build-asan/bin/window_ui_tests --gtest_filter='*Golden*'
// and look at the new PNGs before committing them.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <window_ui.h>

#include <cstdlib>
#include <string>

// Pixels whose colour differs by more than kWindowChannelTolerance in some channel may number
// at most this share of the picture.
constexpr double kWindowGoldenPixelShare = 0.01;
constexpr int kWindowChannelTolerance = 8;

// How many of Count pixels differ by more than the tolerance in some channel (alpha left out).
inline long CountDifferingPixels(const uint32_t* Expected, const uint32_t* Actual, long Count) {
  long differing = 0;
  for (long i = 0; i < Count; ++i)
    for (int shift : {0, 8, 16})
      if (std::abs(int((Expected[i] >> shift) & 0xFF) - int((Actual[i] >> shift) & 0xFF)) > kWindowChannelTolerance) {
        ++differing;
        break;
      }
  return differing;
}

inline void ExpectWindowMatchesGolden(HWND Window, const std::string& Name) {
  const std::string golden = std::string(WINDOW_GOLDEN_FOLDER) + "/" + Name + ".png";
  if (std::getenv("ZEV_UPDATE_GOLDENS")) {
    ASSERT_TRUE(WindowUiWritePng(Window, golden.c_str())) << golden;
    return;
  }
  const std::string shot = testing::TempDir() + "/window_" + std::to_string(getpid()) + "_" + Name + ".png";
  ASSERT_TRUE(WindowUiWritePng(Window, shot.c_str())) << shot;
  HBITMAP expected = GdiLoadPng(golden.c_str()), actual = GdiLoadPng(shot.c_str());
  std::remove(shot.c_str());
  ASSERT_NE(nullptr, expected) << "no golden " << golden << " (ZEV_UPDATE_GOLDENS=1 writes it)";
  ASSERT_NE(nullptr, actual);
  BITMAP e = {}, a = {};
  GetObjectA(expected, sizeof e, &e);
  GetObjectA(actual, sizeof a, &a);
  EXPECT_EQ(e.bmWidth, a.bmWidth);
  EXPECT_EQ(e.bmHeight, a.bmHeight);
  if (e.bmWidth == a.bmWidth && e.bmHeight == a.bmHeight) {
    const long differing = CountDifferingPixels(static_cast<const uint32_t*>(e.bmBits),
                                                static_cast<const uint32_t*>(a.bmBits), long(e.bmWidth) * e.bmHeight);
    EXPECT_LE(differing, long(kWindowGoldenPixelShare * e.bmWidth * e.bmHeight))
        << Name << ": " << differing << " pixels differ from " << golden;
  }
  DeleteObject(expected);
  DeleteObject(actual);
}
