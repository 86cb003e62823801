// A bitmap's pixels: 32 bits each, blue, green, red and an unused byte in memory order, so that
// a pixel read as a word is 0x00RRGGBB. A DIB section's rows may run bottom-up in memory; the
// surface walks them top-down through a signed stride.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "gdi/gdi_types.h"

namespace gdi {

constexpr uint32_t kPixelMask = 0x00FFFFFF;
constexpr uint32_t kWhitePixel = 0x00FFFFFF;
constexpr uint32_t kBlackPixel = 0;
// The largest bitmap made, 64 M pixels (256 MB, 8192 x 8192): past what any caller draws, so a
// bad size from outside is refused before it is allocated.
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

inline uint32_t PixelOf(COLORREF c) {
  return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF ColorOf(uint32_t pixel) {
  return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}
// The nearest of black and white, as a colour lands in a monochrome bitmap.
inline uint32_t MonochromeOf(uint32_t pixel) {
  unsigned sum = ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
  return sum >= 3 * 128 ? kWhitePixel : kBlackPixel;
}

class Surface {
 public:
  // Owns zeroed pixels, top-down.
  Surface(int width, int height, bool monochrome);
  // Over memory of another's (a DIB section's), bottom-up when bottomUp.
  Surface(int width, int height, uint32_t* memory, bool bottomUp);
  // An owned, top-down copy of the pixels.
  Surface(const Surface& other);
  Surface& operator=(const Surface&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Monochrome() const { return monochrome_; }
  uint32_t* Row(int y) { return reinterpret_cast<uint32_t*>(top_ + y * stride_); }
  const uint32_t* Row(int y) const { return reinterpret_cast<const uint32_t*>(top_ + y * stride_); }
  uint32_t Get(int x, int y) const { return Row(y)[x] & kPixelMask; }
  // Keeps a monochrome surface black and white.
  void Put(int x, int y, uint32_t pixel) { Row(y)[x] = monochrome_ ? MonochromeOf(pixel) : (pixel & kPixelMask); }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

 private:
  int width_, height_;
  bool monochrome_;
  std::vector<uint32_t> own_;
  uint8_t* top_;
  ptrdiff_t stride_;
};

}  // namespace gdi
