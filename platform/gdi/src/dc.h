// Device contexts: what a DC draws into, its selected objects, modes and origins, and the clip
// that decides which pixels of its surface it may touch.
#pragma once
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>
#include "gdi/dc_api.h"
#include "gdi/text_api.h"
#include "objects.h"

namespace gdi {

// Far beyond any surface, and far enough inside the int range for sums and differences.
constexpr int64_t kCoordinateLimit = int64_t(1) << 28;
inline LONG Limited(int64_t value) { return LONG(std::clamp(value, -kCoordinateLimit, kCoordinateLimit)); }

// What SaveDC keeps and RestoreDC brings back.
struct DcState {
  std::shared_ptr<Pen> pen;
  HGDIOBJ penHandle = nullptr;
  std::shared_ptr<Brush> brush;
  HGDIOBJ brushHandle = nullptr;
  std::shared_ptr<Font> font;
  HGDIOBJ fontHandle = nullptr;
  std::shared_ptr<Bitmap> bitmap;  // memory DCs
  HGDIOBJ bitmapHandle = nullptr;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int polyFillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  UINT textAlign = TA_LEFT | TA_TOP;
  POINT viewportOrg{0, 0};
  POINT windowOrg{0, 0};
  POINT position{0, 0};
  std::optional<Region> clip;  // device units
};

struct DeviceContext {
  bool memory = true;
  std::shared_ptr<Bitmap> surfaceBitmap;  // surface DCs
  POINT origin{0, 0};                     // surface DCs: where device (0, 0) lies on the surface
  std::optional<Region> visible;          // surface DCs, surface coordinates
  DcState state;
  std::vector<DcState> saved;

  Bitmap* Target() const { return memory ? state.bitmap.get() : surfaceBitmap.get(); }
  // Logical units to the surface's pixels, held within kCoordinateLimit so that no sum of
  // coordinates from a bad caller overflows.
  POINT ToSurface(int x, int y) const {
    return POINT{Limited(int64_t(x) - state.windowOrg.x + state.viewportOrg.x + origin.x),
                 Limited(int64_t(y) - state.windowOrg.y + state.viewportOrg.y + origin.y)};
  }
  POINT DeviceOffset() const {
    return POINT{Limited(int64_t(state.viewportOrg.x) - state.windowOrg.x),
                 Limited(int64_t(state.viewportOrg.y) - state.windowOrg.y)};
  }
  // The pixels it may draw, in surface coordinates.
  Region DrawableRegion() const;
};

HDC AddDC(std::shared_ptr<DeviceContext> dc);
// A memory DC (bitmap null) or a DC over another's surface, in its starting state.
HDC NewSurfaceDC(std::shared_ptr<Bitmap> bitmap, POINT origin, std::optional<Region> visible);
std::shared_ptr<DeviceContext> FindDC(HDC hdc);
void RemoveDC(HDC hdc);
// Whether a DC holds or draws into the bitmap now.
bool BitmapInUse(const Bitmap* bitmap);
// The font a DC draws with, matched when first used.
std::shared_ptr<FontInstance> CurrentFont(DeviceContext& dc);

}  // namespace gdi
