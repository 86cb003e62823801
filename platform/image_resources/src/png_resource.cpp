// Resource PNG images as pixels and back into DIB sections.
#include "png_resource.h"

#include <gdi/bitmap_api.h>
#include <gdi/dc_api.h>
#include <gdi/surface_api.h>
#include <win32/error_codes.h>

#include <cstring>

namespace resources {

// Gives a pointer to the resource's bytes in place, with nothing for the caller to free. On
// failure both outputs stay untouched.
bool ResourceBytes(HINSTANCE Module, LPCSTR Name, LPCSTR Type, const uint8_t** Data, size_t* Size) {
  HRSRC found = FindResourceA(Module, Name, Type);
  HGLOBAL loaded = found ? LoadResource(Module, found) : nullptr;
  if (!loaded) return false;
  *Data = static_cast<const uint8_t*>(LockResource(loaded));
  *Size = SizeofResource(Module, found);
  return true;
}

bool DecodePng(const void* Data, size_t Size, Pixels* Out) {
  HBITMAP image = Size <= UINT32_MAX ? GdiLoadPngFromMemory(Data, static_cast<DWORD>(Size)) : nullptr;
  DIBSECTION dib = {};
  // GetObjectA fills a whole DIBSECTION only for a DIB section, so the returned size also proves
  // that the pixel pointer is there to read.
  if (!image || GetObjectA(image, sizeof dib, &dib) != sizeof dib || !dib.dsBm.bmBits) {
    if (image) DeleteObject(image);
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  Out->Width = dib.dsBm.bmWidth;
  Out->Height = dib.dsBm.bmHeight;
  Out->Rows.resize(static_cast<size_t>(Out->Width) * Out->Height);
  // A positive height means the rows are stored bottom first. Out is always top first, so with 3
  // rows stored that way, y = 0 reads stored row 2.
  const bool topDown = dib.dsBmih.biHeight < 0;
  const auto* bits = static_cast<const uint32_t*>(dib.dsBm.bmBits);
  for (int y = 0; y < Out->Height; ++y) {
    const uint32_t* row = bits + static_cast<size_t>(topDown ? y : Out->Height - 1 - y) * Out->Width;
    std::memcpy(&Out->Rows[static_cast<size_t>(y) * Out->Width], row, sizeof(uint32_t) * Out->Width);
  }
  // The pixels belong to the bitmap, so it can go only after the rows are copied.
  DeleteObject(image);
  return true;
}

// Each target pixel takes the source pixel at its scaled position, rounded down: widening 2 to 4
// reads columns 0, 0, 1, 1, and narrowing 4 to 2 reads 0 and 2. The index therefore stays below
// the source size.
Pixels Scaled(const Pixels& Source, int Width, int Height) {
  Pixels out{Width, Height, std::vector<uint32_t>(static_cast<size_t>(Width) * Height)};
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      out.Rows[static_cast<size_t>(y) * Width + x] =
          Source.Rows[static_cast<size_t>(y * Source.Height / Height) * Source.Width + x * Source.Width / Width];
  return out;
}

HBITMAP DibSectionOf(const Pixels& Image) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = Image.Width;
  // Negative height makes the section top-down, matching the order of Rows; with 32-bit pixels the
  // rows have no padding, so one copy fills it.
  info.bmiHeader.biHeight = -Image.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) std::memcpy(bits, Image.Rows.data(), Image.Rows.size() * sizeof(uint32_t));
  return bitmap;
}

}  // namespace resources
