// Draws the PNG images the sample resource script names, at build time: the tests know each
// pixel from the rules below.
//   draw_test_images FOLDER
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "test_images.h"

namespace {

// Writes one 8-bit RGBA image, asking Pixel for each point as 0xAARRGGBB. False means the file
// could not be opened, set up or written in full; a partial file may then remain.
bool WritePng(const std::string& Path, int Width, int Height, const std::function<uint32_t(int, int)>& Pixel) {
  FILE* file = std::fopen(Path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, which then returns nonzero and leads
  // into the clean-up. The null test comes first because the jump buffer lives in the png
  // structure; the clean-up accepts null structures.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, Width, Height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(Width) * 4);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const uint32_t argb = Pixel(x, y);
      // PNG stores red, green, blue, alpha, so alpha moves from the top of the word to the end:
      // 0x80112233 becomes 11 22 33 80.
      row[x * 4] = static_cast<png_byte>(argb >> 16);
      row[x * 4 + 1] = static_cast<png_byte>(argb >> 8);
      row[x * 4 + 2] = static_cast<png_byte>(argb);
      row[x * 4 + 3] = static_cast<png_byte>(argb >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what is still buffered, so a full disk may show only here.
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_test_images FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  using namespace test_images;
  // Stops at the first image that fails. The strip is a single picture with its frames side by
  // side, hence the multiplied width.
  const bool written = WritePng(folder + "/" + kSkinFile, kSkinWidth, kSkinHeight, SkinPixel) &&
                       WritePng(folder + "/" + kIconFile, kIconSize, kIconSize, IconPixel) &&
                       WritePng(folder + "/" + kStripFile, kFrameWidth * kFrameCount, kFrameHeight, StripPixel);
  if (!written) std::fprintf(stderr, "draw_test_images: cannot write the images into %s\n", folder.c_str());
  return written ? 0 : 1;
}
