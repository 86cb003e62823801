#include "dc.h"
#include <unordered_map>
#include "font_library.h"

namespace gdi {
namespace {

constexpr uintptr_t kFirstDC = 0x20002;

struct DcTable {
  std::unordered_map<uintptr_t, std::shared_ptr<DeviceContext>> dcs;
  uintptr_t next = kFirstDC;
};

DcTable& Table() {
  static DcTable* table = new DcTable;
  return *table;
}

}  // namespace

Region DeviceContext::DrawableRegion() const {
  Bitmap* target = Target();
  if (!target) return Region();
  Region region(0, 0, target->surface.Width(), target->surface.Height());
  if (visible) region.Intersect(*visible);
  if (state.clip) {
    Region clip(*state.clip);
    clip.Offset(origin.x, origin.y);
    region.Intersect(clip);
  }
  return region;
}

HDC AddDC(std::shared_ptr<DeviceContext> dc) {
  DcTable& table = Table();
  uintptr_t handle = table.next;
  table.next += 4;
  table.dcs.emplace(handle, std::move(dc));
  return reinterpret_cast<HDC>(handle);
}

std::shared_ptr<DeviceContext> FindDC(HDC hdc) {
  DcTable& table = Table();
  auto it = table.dcs.find(reinterpret_cast<uintptr_t>(hdc));
  return it == table.dcs.end() ? nullptr : it->second;
}

void RemoveDC(HDC hdc) { Table().dcs.erase(reinterpret_cast<uintptr_t>(hdc)); }

bool BitmapInUse(const Bitmap* bitmap) {
  for (const auto& [handle, dc] : Table().dcs)
    if (dc->state.bitmap.get() == bitmap || dc->surfaceBitmap.get() == bitmap) return true;
  return false;
}

std::shared_ptr<FontInstance> CurrentFont(DeviceContext& dc) {
  Font& font = *dc.state.font;
  if (!font.instance) font.instance = FontLibrary::Get().Match(font.log);
  return font.instance;
}

}  // namespace gdi
