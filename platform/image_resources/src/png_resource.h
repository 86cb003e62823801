// The PNG image of a bitmap, icon or animation resource, as 32-bit pixels that keep the alpha.
#pragma once
#include <gdi/gdi_types.h>
#include <win32/resource_api.h>

#include <cstdint>
#include <vector>

namespace resources {

struct Pixels {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Rows;  // top-down, 0xAARRGGBB
};

// The resource's bytes, or false with the last error set.
bool ResourceBytes(HINSTANCE Module, LPCSTR Name, LPCSTR Type, const uint8_t** Data, size_t* Size);
// The image of PNG bytes, or false (ERROR_BAD_FORMAT) when they are not a readable PNG.
bool DecodePng(const void* Data, size_t Size, Pixels* Out);
// The image drawn at another size, each pixel from the nearest source pixel.
Pixels Scaled(const Pixels& Source, int Width, int Height);
// A top-down 32-bit DIB section holding the pixels, alpha kept in the unused byte.
HBITMAP DibSectionOf(const Pixels& Image);

}  // namespace resources
