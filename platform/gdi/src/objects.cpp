/*
 * Keeps drawing objects alive behind numeric handles and makes the stock objects when they are
 * first asked for. The table holds one shared pointer to each object and lookups hand out more, so
 * removing a handle ends the object only when no one else holds it. The table and the cached stock
 * handles have no locking of their own, so callers take Lock() first.
 */
#include "objects.h"
#include <cstdio>
#include "handle_table.h"

namespace gdi {
namespace {

// Object handles start here, apart from those of DCs and icons.
constexpr uintptr_t kFirstHandle = 0x10000;

// Never destroyed: handles may still be used by other static objects' destructors at exit.
HandleTable<Object>& Table() {
  static auto* table = new HandleTable<Object>(kFirstHandle);
  return *table;
}

// Makes a new object on each call; StockObject caches its handle. An index with no case gives
// null, as the numbering has gaps.
std::shared_ptr<Object> MakeStock(int index) {
  auto brush = [](COLORREF color, UINT style = BS_SOLID) {
    auto b = std::make_shared<Brush>();
    b->color = color;
    b->style = style;
    return std::static_pointer_cast<Object>(b);
  };
  auto pen = [](COLORREF color, UINT style = PS_SOLID) {
    auto p = std::make_shared<Pen>();
    p->color = color;
    p->style = style;
    return std::static_pointer_cast<Object>(p);
  };
  auto font = [](LONG height, BYTE pitch, const char* face) {
    auto f = std::make_shared<Font>();
    f->log.lfHeight = height;
    f->log.lfWeight = FW_NORMAL;
    f->log.lfPitchAndFamily = pitch;
    // Cuts a long face name to the array's size and always ends it with a zero.
    snprintf(f->log.lfFaceName, LF_FACESIZE, "%s", face);
    return std::static_pointer_cast<Object>(f);
  };
  switch (index) {
    case WHITE_BRUSH: return brush(RGB(255, 255, 255));
    case LTGRAY_BRUSH: return brush(RGB(192, 192, 192));
    case GRAY_BRUSH: return brush(RGB(128, 128, 128));
    case DKGRAY_BRUSH: return brush(RGB(64, 64, 64));
    case BLACK_BRUSH: return brush(RGB(0, 0, 0));
    case NULL_BRUSH: return brush(0, BS_NULL);
    case WHITE_PEN: return pen(RGB(255, 255, 255));
    case BLACK_PEN: return pen(RGB(0, 0, 0));
    case NULL_PEN: return pen(0, PS_NULL);
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT: return font(16, FIXED_PITCH | FF_MODERN, "Courier");
    case ANSI_VAR_FONT:
    // A negative height is the height of the characters, a positive one that of the whole cell.
    case DEFAULT_GUI_FONT: return font(-11, VARIABLE_PITCH | FF_SWISS, "MS Shell Dlg");
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT: return font(16, VARIABLE_PITCH | FF_SWISS, "System");
    default: return nullptr;
  }
}

}  // namespace

// Left allocated for the same reason as the table. The static is set up once even when two threads
// make the first call together.
std::recursive_mutex& Lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

// dibMemory is declared before surface, so it already holds the moved vector when surface takes
// its data pointer. Keep that order, and never resize dibMemory, or the pointer dangles. A
// biHeight of -32 gives 32 rows stored top-down; a positive one means bottom-up.
Bitmap::Bitmap(const BITMAPINFOHEADER& header, std::vector<uint32_t> memory)
    : Object(Kind::Bitmap),
      dibMemory(std::move(memory)),
      dib(true),
      dibHeader(header),
      surface(header.biWidth, header.biHeight < 0 ? -header.biHeight : header.biHeight, dibMemory.data(),
              header.biHeight > 0) {}

HGDIOBJ AddObject(std::shared_ptr<Object> object) {
  return object ? reinterpret_cast<HGDIOBJ>(Table().Add(std::move(object))) : nullptr;
}

std::shared_ptr<Object> FindObject(HGDIOBJ handle) { return Table().Find(reinterpret_cast<uintptr_t>(handle)); }

void RemoveObject(HGDIOBJ handle) { Table().Remove(reinterpret_cast<uintptr_t>(handle)); }

HGDIOBJ StockObject(int index) {
  constexpr int kStockCount = DEFAULT_GUI_FONT + 1;
  static HGDIOBJ handles[kStockCount] = {};
  if (index < 0 || index >= kStockCount) return nullptr;
  if (!handles[index]) {
    auto object = MakeStock(index);
    if (!object) return nullptr;
    // Set before the handle goes out, so that DeleteObject cannot remove it and leave a dead
    // number in the cache.
    object->stock = true;
    handles[index] = AddObject(std::move(object));
  }
  return handles[index];
}

// Marked as stock like the objects above, so one caller's DeleteObject cannot take it from the
// others.
HBITMAP DefaultBitmap() {
  static HBITMAP handle = nullptr;
  if (!handle) {
    auto bitmap = std::make_shared<Bitmap>(1, 1, true);
    bitmap->stock = true;
    handle = AddObject(std::move(bitmap));
  }
  return handle;
}

HRGN AddRegion(Region region) {
  auto object = std::make_shared<RegionObject>();
  object->region = std::move(region);
  return AddObject(std::move(object));
}

}  // namespace gdi
