// Bitmaps from and to PNG, through libpng's simplified interface.
#include <png.h>
#include <cstring>
#include "gdi/bitmap_api.h"
#include "gdi/dc_api.h"
#include "gdi/surface_api.h"
#include "objects.h"

using namespace gdi;

namespace {

// Reads the image begun in `image` into a new top-down DIB section, alpha in the unused byte.
HBITMAP FinishRead(png_image& image) {
  // The callers don't check the begin calls, because a failure is recorded in the image and caught
  // here. libpng has then already released its own state.
  if (PNG_IMAGE_FAILED(image)) return nullptr;
  // The product is 64-bit so that huge dimensions cannot wrap past the limit. Reading has begun by
  // now, so leaving early must free the image.
  if (image.width == 0 || image.height == 0 || int64_t(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    return nullptr;
  }
  // Asks libpng to convert whatever the file holds into the byte order of a 32-bit DIB.
  image.format = PNG_FORMAT_BGRA;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = LONG(image.width);
  info.bmiHeader.biHeight = -LONG(image.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    png_image_free(&image);
    return nullptr;
  }
  // A stride of 0 means packed rows, which 32-bit DIB rows are. libpng frees the image on success
  // and failure alike, so only the bitmap is left to delete.
  if (!png_image_finish_read(&image, nullptr, bits, 0, nullptr)) {
    DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

}  // namespace

HBITMAP GdiLoadPng(LPCSTR path) {
  if (!path) return nullptr;
  png_image image;
  // libpng wants the structure zeroed and its version set before reading begins.
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_file(&image, path);
  return FinishRead(image);
}

HBITMAP GdiLoadPngFromMemory(const void* data, DWORD size) {
  if (!data || size == 0) return nullptr;
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, data, size);
  return FinishRead(image);
}

// Copies the pixels under the lock and writes the file after releasing it, so slow disk work does
// not hold up other calls. The top byte of each pixel is not written.
BOOL GdiWritePng(HBITMAP hbm, LPCSTR path) {
  if (!path) return FALSE;
  std::vector<uint8_t> rgb;
  png_image image;
  memset(&image, 0, sizeof(image));
  {
    Guard guard(Lock());
    auto bitmap = FindBitmap(hbm);
    if (!bitmap) return FALSE;
    const Surface& surface = bitmap->surface;
    image.width = png_uint_32(surface.Width());
    image.height = png_uint_32(surface.Height());
    rgb.reserve(size_t(surface.Width()) * surface.Height() * 3);
    for (int y = 0; y < surface.Height(); ++y)
      for (int x = 0; x < surface.Width(); ++x) {
        uint32_t pixel = surface.Get(x, y);
        // Red comes first: 0x00123456 is stored as the bytes 12, 34, 56.
        rgb.push_back(uint8_t(pixel >> 16));
        rgb.push_back(uint8_t(pixel >> 8));
        rgb.push_back(uint8_t(pixel));
      }
  }
  image.version = PNG_IMAGE_VERSION;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr) ? TRUE : FALSE;
}
