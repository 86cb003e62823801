// Deleting objects, stock objects and what GetObject tells of each kind.
#include <cstring>
#include "gdi/dc_api.h"
#include "dc.h"

using namespace gdi;

namespace {

// A null buffer asks for the size needed. A buffer that is too small gets nothing, not a part, and
// the answer is 0.
template <typename T>
int CopyOut(const T& value, int c, LPVOID pv) {
  if (!pv) return int(sizeof(T));
  if (c < int(sizeof(T))) return 0;
  memcpy(pv, &value, sizeof(T));
  return int(sizeof(T));
}

BITMAP BitmapRecord(Bitmap& bitmap) {
  BITMAP record{};
  record.bmWidth = bitmap.surface.Width();
  record.bmHeight = bitmap.surface.Height();
  record.bmPlanes = 1;
  if (bitmap.surface.Monochrome()) {
    record.bmBitsPixel = 1;
    // Monochrome rows are padded to whole 16-bit words: a width of 17 gives (17 + 15) / 16 * 2 = 4
    // bytes.
    record.bmWidthBytes = (record.bmWidth + 15) / 16 * 2;
  } else {
    record.bmBitsPixel = 32;
    record.bmWidthBytes = record.bmWidth * 4;
  }
  // Points at the bitmap's live memory, so it holds only as long as the bitmap does. Other bitmaps
  // report null.
  if (bitmap.dib) record.bmBits = bitmap.dibMemory.data();
  return record;
}

}  // namespace

// Stock objects report success but stay, since their handles are cached and shared. A bitmap in
// use is refused; other kinds lose their handle at once, and the object itself goes with its last
// holder.
BOOL DeleteObject(HGDIOBJ ho) {
  Guard guard(Lock());
  auto object = FindObject(ho);
  if (!object) return FALSE;
  if (object->stock) return TRUE;
  if (object->kind == Kind::Bitmap && BitmapInUse(static_cast<Bitmap*>(object.get()))) return FALSE;
  RemoveObject(ho);
  return TRUE;
}

HGDIOBJ GetStockObject(int i) {
  Guard guard(Lock());
  return StockObject(i);
}

DWORD GetObjectType(HGDIOBJ h) {
  Guard guard(Lock());
  // The values of Kind are the OBJ_ constants themselves, so the cast is the whole translation.
  if (auto object = FindObject(h)) return DWORD(object->kind);
  if (auto dc = FindDC(reinterpret_cast<HDC>(h))) return dc->memory ? OBJ_MEMDC : OBJ_DC;
  return 0;
}

int GetObjectA(HANDLE h, int c, LPVOID pv) {
  Guard guard(Lock());
  auto object = FindObject(static_cast<HGDIOBJ>(h));
  if (!object || c < 0) return 0;
  switch (object->kind) {
    case Kind::Pen: {
      auto& pen = static_cast<Pen&>(*object);
      // LOGPEN keeps the width in the x of a POINT; y carries nothing.
      return CopyOut(LOGPEN{pen.style, POINT{pen.width, 0}, pen.color}, c, pv);
    }
    case Kind::Brush: {
      auto& brush = static_cast<Brush&>(*object);
      return CopyOut(LOGBRUSH{brush.style, brush.color, 0}, c, pv);
    }
    case Kind::Font: return CopyOut(static_cast<Font&>(*object).log, c, pv);
    case Kind::Bitmap: {
      auto& bitmap = static_cast<Bitmap&>(*object);
      // A DIB section answers a size query with the larger DIBSECTION, but a caller whose buffer
      // holds only a BITMAP still gets that.
      if (bitmap.dib && (!pv || c >= int(sizeof(DIBSECTION)))) {
        DIBSECTION section{};
        section.dsBm = BitmapRecord(bitmap);
        section.dsBmih = bitmap.dibHeader;
        return CopyOut(section, c, pv);
      }
      return CopyOut(BitmapRecord(bitmap), c, pv);
    }
    case Kind::Region: return 0;
  }
  return 0;
}
