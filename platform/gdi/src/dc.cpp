/*
 * Keeps the table that turns HDC values into device contexts, and answers questions about a DC's
 * drawable area, bitmaps and font. The table owns DCs through shared pointers, so a caller's
 * pointer from FindDC keeps its DC alive after RemoveDC. These functions take no lock themselves;
 * the API functions that call them hold it.
 */
#include "dc.h"
#include "font_library.h"
#include "handle_table.h"

namespace gdi {
namespace {

constexpr uintptr_t kFirstDC = 0x20002;

HandleTable<DeviceContext>& Table() {
  // Allocated once and never deleted, so lookups still work while other statics are destroyed at
  // exit.
  static auto* table = new HandleTable<DeviceContext>(kFirstDC);
  return *table;
}

}  // namespace

Region DeviceContext::DrawableRegion() const {
  Bitmap* target = Target();
  if (!target) return Region();
  Region region(0, 0, target->surface.Width(), target->surface.Height());
  if (visible) region.Intersect(*visible);
  if (state.clip) {
    // The clip is kept in device units, so a copy is shifted to surface coordinates and the state
    // stays unchanged.
    Region clip(*state.clip);
    clip.Offset(origin.x, origin.y);
    region.Intersect(clip);
  }
  return region;
}

HDC AddDC(std::shared_ptr<DeviceContext> dc) { return reinterpret_cast<HDC>(Table().Add(std::move(dc))); }

std::shared_ptr<DeviceContext> FindDC(HDC hdc) { return Table().Find(reinterpret_cast<uintptr_t>(hdc)); }

void RemoveDC(HDC hdc) { Table().Remove(reinterpret_cast<uintptr_t>(hdc)); }

bool BitmapInUse(const Bitmap* bitmap) {
  return Table().Any([&](const DeviceContext& dc) {
    return dc.state.bitmap.get() == bitmap || dc.surfaceBitmap.get() == bitmap;
  });
}

std::shared_ptr<FontInstance> CurrentFont(DeviceContext& dc) {
  Font& font = *dc.state.font;
  // The match is cached in the Font, so DCs sharing that font share the instance. A failed match
  // stays null and is tried again next time.
  if (!font.instance) font.instance = FontLibrary::Get().Match(font.log);
  return font.instance;
}

}  // namespace gdi
