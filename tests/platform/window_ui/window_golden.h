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

// Whether the PNG Shot matches the golden Name within the tolerance; *Why says how it does not.
inline bool PngMatchesGolden(const std::string& Shot, const std::string& Name, std::string* Why) {
  const std::string golden = std::string(WINDOW_GOLDEN_FOLDER) + "/" + Name + ".png";
  HBITMAP expected = GdiLoadPng(golden.c_str()), actual = GdiLoadPng(Shot.c_str());
  bool matches = false;
  BITMAP e = {}, a = {};
  if (!expected) {
    *Why = "no golden " + golden + " (ZEV_UPDATE_GOLDENS=1 writes it)";
  } else if (!actual) {
    *Why = "no picture " + Shot;
  } else if (GetObjectA(expected, sizeof e, &e), GetObjectA(actual, sizeof a, &a),
             e.bmWidth != a.bmWidth || e.bmHeight != a.bmHeight) {
    *Why = Name + ": " + std::to_string(a.bmWidth) + "x" + std::to_string(a.bmHeight) + " against the golden's " +
           std::to_string(e.bmWidth) + "x" + std::to_string(e.bmHeight);
  } else {
    const long differing = CountDifferingPixels(static_cast<const uint32_t*>(e.bmBits),
                                                static_cast<const uint32_t*>(a.bmBits), long(e.bmWidth) * e.bmHeight);
    matches = differing <= long(kWindowGoldenPixelShare * e.bmWidth * e.bmHeight);
    *Why = Name + ": " + std::to_string(differing) + " pixels differ from " + golden;
  }
  if (expected) DeleteObject(expected);
  if (actual) DeleteObject(actual);
  return matches;
}

inline void ExpectWindowMatchesGolden(HWND Window, const std::string& Name) {
  const std::string golden = std::string(WINDOW_GOLDEN_FOLDER) + "/" + Name + ".png";
  if (std::getenv("ZEV_UPDATE_GOLDENS")) {
    ASSERT_TRUE(WindowUiWritePng(Window, golden.c_str())) << golden;
    return;
  }
  const std::string shot = testing::TempDir() + "/window_" + std::to_string(getpid()) + "_" + Name + ".png";
  ASSERT_TRUE(WindowUiWritePng(Window, shot.c_str())) << shot;
  std::string why;
  const bool same = PngMatchesGolden(shot, Name, &why);
  EXPECT_TRUE(same) << why << " (the window's picture is kept as " << shot << ")";
  if (same) std::remove(shot.c_str());
}
