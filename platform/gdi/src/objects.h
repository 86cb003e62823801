// The drawing objects behind the handles, and the tables that hand them out. A handle is a
// number, never an address: a stale or made-up handle is looked up and refused, not followed.
// Every call holds the library's one lock for its whole run.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "gdi/gdi_types.h"
#include "region.h"
#include "surface.h"

namespace gdi {

class FontInstance;

enum class Kind { Pen = OBJ_PEN, Brush = OBJ_BRUSH, Font = OBJ_FONT, Bitmap = OBJ_BITMAP, Region = OBJ_REGION };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  UINT style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
};

struct Bitmap : Object {
  Bitmap(int width, int height, bool monochrome) : Object(Kind::Bitmap), surface(width, height, monochrome) {}
  // A DIB section over its own memory.
  Bitmap(const BITMAPINFOHEADER& header, std::vector<uint32_t> memory);
  std::vector<uint32_t> dibMemory;
  bool dib = false;
  BITMAPINFOHEADER dibHeader{};
  Surface surface;
};

struct Font : Object {
  Font() : Object(Kind::Font) {}
  LOGFONTA log{};
  std::shared_ptr<FontInstance> instance;  // matched on first use
};

struct RegionObject : Object {
  RegionObject() : Object(Kind::Region) {}
  Region region;
};

// The library's lock, recursive so that one call may make another.
std::recursive_mutex& Lock();
using Guard = std::lock_guard<std::recursive_mutex>;

HGDIOBJ AddObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindObject(HGDIOBJ handle);
template <typename T>
std::shared_ptr<T> Find(HGDIOBJ handle, Kind kind) {
  auto object = FindObject(handle);
  return object && object->kind == kind ? std::static_pointer_cast<T>(object) : nullptr;
}
inline std::shared_ptr<Bitmap> FindBitmap(HGDIOBJ h) { return Find<Bitmap>(h, Kind::Bitmap); }
inline std::shared_ptr<RegionObject> FindRegion(HGDIOBJ h) { return Find<RegionObject>(h, Kind::Region); }
inline std::shared_ptr<Brush> FindBrush(HGDIOBJ h) { return Find<Brush>(h, Kind::Brush); }
inline std::shared_ptr<Pen> FindPen(HGDIOBJ h) { return Find<Pen>(h, Kind::Pen); }
inline std::shared_ptr<Font> FindFont(HGDIOBJ h) { return Find<Font>(h, Kind::Font); }
// Forgets the handle; the object lives on while a DC still holds it.
void RemoveObject(HGDIOBJ handle);

HGDIOBJ StockObject(int index);
// The bitmap every new memory DC holds: 1 x 1, monochrome, shared.
HBITMAP DefaultBitmap();

HRGN AddRegion(Region region);

}  // namespace gdi
