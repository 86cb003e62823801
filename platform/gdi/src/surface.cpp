/*
 * Sets up pixel surfaces over owned or borrowed memory by fixing the address of row 0 and a signed
 * stride, from which Row finds a row.
 */
#include "surface.h"
#include <algorithm>

namespace gdi {

Surface::Surface(int width, int height, bool monochrome)
    : width_(width), height_(height), monochrome_(monochrome), own_(size_t(width) * size_t(height)) {
  top_ = reinterpret_cast<uint8_t*>(own_.data());
  stride_ = ptrdiff_t(width) * 4;
}

Surface::Surface(int width, int height, uint32_t* memory, bool bottomUp)
    : width_(width), height_(height), monochrome_(false) {
  ptrdiff_t rowBytes = ptrdiff_t(width) * 4;
  // Bottom-up, row 0 is last in memory: at width 2 and height 3 it starts 16 bytes in, with stride
  // -8.
  top_ = reinterpret_cast<uint8_t*>(memory) + (bottomUp ? rowBytes * (height - 1) : 0);
  stride_ = bottomUp ? -rowBytes : rowBytes;
}

Surface::Surface(const Surface& other) : Surface(other.width_, other.height_, other.monochrome_) {
  for (int y = 0; y < height_; ++y) std::copy(other.Row(y), other.Row(y) + width_, Row(y));
}

}  // namespace gdi
