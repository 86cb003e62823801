// Bitmaps and icons from resources, at their own size or another.
#include <gdi/bitmap_api.h>
#include <gdi/dc_api.h>
#include <gdi/icon_api.h>
#include <gdi/surface_api.h>
#include <win32/error_codes.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "png_resource.h"
#include "image_resources/image_resources.h"

namespace {

constexpr uint32_t kAlphaShift = 24;
constexpr uint32_t kHalfAlpha = 0x80;
constexpr uint32_t kColourMask = 0x00FFFFFF;
constexpr int kDefaultIconSize = 32;
constexpr size_t kMaskRowAlignment = 16;  // bits

// The image of a bitmap or icon resource at Width x Height (0: its own).
bool LoadPixels(HINSTANCE Module, LPCSTR Name, LPCSTR Type, int Width, int Height, resources::Pixels* Out) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!resources::ResourceBytes(Module, Name, Type, &data, &size) || !resources::DecodePng(data, size, Out))
    return false;
  if ((Width && Width != Out->Width) || (Height && Height != Out->Height))
    *Out = resources::Scaled(*Out, Width ? Width : Out->Width, Height ? Height : Out->Height);
  return true;
}

// An icon whose mask shows the pixels the alpha marks as at least half opaque; the colour
// image is black under the see-through ones, as the mask drawing needs.
HICON IconOf(resources::Pixels Image) {
  const size_t maskRow = (Image.Width + kMaskRowAlignment - 1) / kMaskRowAlignment * kMaskRowAlignment / 8;
  std::vector<uint8_t> mask(maskRow * Image.Height, 0);
  for (int y = 0; y < Image.Height; ++y) {
    for (int x = 0; x < Image.Width; ++x) {
      uint32_t& pixel = Image.Rows[static_cast<size_t>(y) * Image.Width + x];
      if ((pixel >> kAlphaShift) < kHalfAlpha) {
        mask[y * maskRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        pixel = 0;
      }
      pixel &= kColourMask;
    }
  }
  HBITMAP colour = resources::DibSectionOf(Image);
  HBITMAP monochrome = CreateBitmap(Image.Width, Image.Height, 1, 1, mask.data());
  ICONINFO info = {TRUE, static_cast<DWORD>(Image.Width / 2), static_cast<DWORD>(Image.Height / 2), monochrome, colour};
  HICON icon = colour && monochrome ? CreateIconIndirect(&info) : nullptr;
  if (colour) DeleteObject(colour);
  if (monochrome) DeleteObject(monochrome);
  return icon;
}

HICON LoadIconAt(HINSTANCE Module, LPCSTR Name, int Width, int Height) {
  if (!Module) {
    HICON system = GdiSystemIcon(Name);
    if (!system) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return system;
  }
  resources::Pixels image;
  return LoadPixels(Module, Name, RT_ICON, Width, Height, &image) ? IconOf(std::move(image)) : nullptr;
}

// Icons as LoadIconA and LR_SHARED give them: loaded once per module, name and size, and shared
// (DestroyIcon leaves them). The module's handle keys them, as a module's resources stay as
// they are while it is loaded.
struct SharedIconKey {
  HINSTANCE Module;
  std::string Name;  // "#123" for a number
  int Width, Height;
  auto operator<=>(const SharedIconKey&) const = default;
};
struct SharedIcons {
  std::mutex Lock;  // guards Icons
  std::map<SharedIconKey, HICON> Icons;
};
SharedIcons& TheSharedIcons() {
  static SharedIcons* icons = new SharedIcons;
  return *icons;
}

HICON SharedIcon(HINSTANCE Module, LPCSTR Name, int Width, int Height) {
  if (!Module) return LoadIconAt(Module, Name, Width, Height);
  std::string name = IS_INTRESOURCE(Name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(Name)) : Name;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SharedIcons& shared = TheSharedIcons();
  std::lock_guard<std::mutex> hold(shared.Lock);
  const SharedIconKey key{Module, name, Width, Height};
  if (auto found = shared.Icons.find(key); found != shared.Icons.end()) return found->second;
  HICON icon = LoadIconAt(Module, Name, Width, Height);
  if (icon && GdiShareIcon(icon)) shared.Icons[key] = icon;
  return icon;
}

}  // namespace

IMAGE_RESOURCESAPI HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!resources::ResourceBytes(hInstance, lpBitmapName, RT_BITMAP, &data, &size)) return nullptr;
  HBITMAP bitmap = GdiLoadPngFromMemory(data, static_cast<DWORD>(size));
  if (!bitmap) SetLastError(ERROR_BAD_FORMAT);
  return bitmap;
}

IMAGE_RESOURCESAPI HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) { return SharedIcon(hInstance, lpIconName, 0, 0); }

IMAGE_RESOURCESAPI HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if ((fuLoad & LR_LOADFROMFILE) || cx < 0 || cy < 0 || (type != IMAGE_BITMAP && type != IMAGE_ICON)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (type == IMAGE_ICON) {
    if (fuLoad & LR_DEFAULTSIZE) {
      cx = cx ? cx : kDefaultIconSize;
      cy = cy ? cy : kDefaultIconSize;
    }
    return fuLoad & LR_SHARED ? SharedIcon(hInst, name, cx, cy) : LoadIconAt(hInst, name, cx, cy);
  }
  if (!cx && !cy) return LoadBitmapA(hInst, name);
  resources::Pixels image;
  return LoadPixels(hInst, name, RT_BITMAP, cx, cy, &image) ? resources::DibSectionOf(image) : nullptr;
}
