// Memory DCs, selection into a DC, the DC's colours and modes, its origins and saved states.
#include "gdi/dc_api.h"
#include "gdi/region_api.h"
#include "gdi/text_api.h"
#include "dc.h"

using namespace gdi;

namespace {

// The bitmap is left empty here, because only memory DCs have one in their state; NewSurfaceDC
// fills it in.
DcState DefaultState() {
  DcState state;
  state.penHandle = StockObject(BLACK_PEN);
  state.pen = FindPen(state.penHandle);
  state.brushHandle = StockObject(WHITE_BRUSH);
  state.brush = FindBrush(state.brushHandle);
  state.fontHandle = StockObject(SYSTEM_FONT);
  state.font = FindFont(state.fontHandle);
  return state;
}

// Sets a value of the DC's state and answers the old one, or `failed` for a DC that is not.
template <typename T, typename F>
T Exchange(HDC hdc, T failed, F field, T value) {
  // The old value is read and the new one stored under one lock, so no other call holding the lock
  // can change the slot in between. The old value is copied out before the slot is overwritten.
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return failed;
  T& slot = field(dc->state);
  T old = slot;
  slot = value;
  return old;
}

template <typename T, typename F>
T Read(HDC hdc, T failed, F field) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  return dc ? field(dc->state) : failed;
}

// Serves both origins through a member pointer, and both setters and getters: a relative move by
// (0, 0) changes nothing and just reports the point. From (5, 5), a relative move by (3, -2) gives
// (8, 3) and an absolute one gives (3, -2).
BOOL MoveOrigin(HDC hdc, POINT DcState::*origin, int x, int y, bool relative, LPPOINT previous) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return FALSE;
  POINT& point = dc->state.*origin;
  // Must come before the update, since callers expect the origin as it was.
  if (previous) *previous = point;
  point = relative ? POINT{point.x + x, point.y + y} : POINT{x, y};
  return TRUE;
}

}  // namespace

namespace gdi {

HDC NewSurfaceDC(std::shared_ptr<Bitmap> bitmap, POINT origin, std::optional<Region> visible) {
  auto dc = std::make_shared<DeviceContext>();
  // The kind of DC is decided by whether a bitmap was passed, and has to be read before the
  // pointer is moved away below.
  dc->memory = !bitmap;
  dc->state = DefaultState();
  if (bitmap) {
    dc->surfaceBitmap = std::move(bitmap);
    dc->origin = origin;
    dc->visible = std::move(visible);
  } else {
    // A memory DC starts with the default bitmap selected, so its bitmap pointer and handle are
    // set as a pair and SelectObject has an old handle to return.
    dc->state.bitmapHandle = DefaultBitmap();
    dc->state.bitmap = FindBitmap(dc->state.bitmapHandle);
  }
  return AddDC(std::move(dc));
}

}  // namespace gdi

// The DC passed in is ignored: the new one has the same starting state whatever it is.
HDC CreateCompatibleDC(HDC) {
  Guard guard(Lock());
  return NewSurfaceDC(nullptr, POINT{0, 0}, std::nullopt);
}

BOOL DeleteDC(HDC hdc) {
  Guard guard(Lock());
  if (!FindDC(hdc)) return FALSE;
  RemoveDC(hdc);
  return TRUE;
}

// Pointer and handle are replaced together: the pointer keeps the object alive and is what drawing
// uses, while the handle is what the next selection returns. An unknown DC or object changes
// nothing and gives null.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  auto object = FindObject(h);
  if (!dc || !object) return nullptr;
  DcState& state = dc->state;
  HGDIOBJ old = nullptr;
  switch (object->kind) {
    case Kind::Pen:
      old = state.penHandle;
      state.pen = std::static_pointer_cast<Pen>(object);
      state.penHandle = h;
      return old;
    case Kind::Brush:
      old = state.brushHandle;
      state.brush = std::static_pointer_cast<Brush>(object);
      state.brushHandle = h;
      return old;
    case Kind::Font:
      old = state.fontHandle;
      state.font = std::static_pointer_cast<Font>(object);
      state.fontHandle = h;
      return old;
    case Kind::Bitmap: {
      auto bitmap = std::static_pointer_cast<Bitmap>(object);
      // A surface DC draws into the bitmap it was created over, so selecting another is refused.
      if (!dc->memory) return nullptr;
      // This test must precede the one below, because BitmapInUse would find the bitmap in this
      // very DC and refuse a harmless reselection.
      if (bitmap == state.bitmap) return h;
      // An ordinary bitmap can be selected into one DC at a time, and not while a surface DC draws
      // into it. Stock bitmaps are exempt, as many memory DCs may hold the same one.
      if (!bitmap->stock && BitmapInUse(bitmap.get())) return nullptr;
      old = state.bitmapHandle;
      state.bitmap = std::move(bitmap);
      state.bitmapHandle = h;
      return old;
    }
    case Kind::Region:
      // For a region the result is SelectClipRgn's integer code carried in a handle, not the
      // previously selected object, so it must not be selected back.
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(hdc, h)));
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->state.penHandle;
    case OBJ_BRUSH: return dc->state.brushHandle;
    case OBJ_FONT: return dc->state.fontHandle;
    // Null for a surface DC, since its bitmap is not a selected object.
    case OBJ_BITMAP: return dc->state.bitmapHandle;
    default: return nullptr;
  }
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  // The cast gives both arguments the same type for deduction. The lambda's explicit reference
  // return is needed too: without it the lambda would return a copy, which Exchange could not
  // write through.
  return Exchange(hdc, COLORREF(CLR_INVALID), [](DcState& s) -> COLORREF& { return s.textColor; }, color);
}
COLORREF GetTextColor(HDC hdc) {
  return Read(hdc, COLORREF(CLR_INVALID), [](DcState& s) { return s.textColor; });
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return Exchange(hdc, COLORREF(CLR_INVALID), [](DcState& s) -> COLORREF& { return s.bkColor; }, color);
}
COLORREF GetBkColor(HDC hdc) {
  return Read(hdc, COLORREF(CLR_INVALID), [](DcState& s) { return s.bkColor; });
}
int SetBkMode(HDC hdc, int mode) {
  // Bad modes are turned away before the DC is touched. Neither valid mode is 0, so 0 can stand
  // for failure.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Exchange(hdc, 0, [](DcState& s) -> int& { return s.bkMode; }, mode);
}
int GetBkMode(HDC hdc) {
  return Read(hdc, 0, [](DcState& s) { return s.bkMode; });
}
int SetROP2(HDC hdc, int rop2) {
  if (rop2 < R2_BLACK || rop2 > R2_WHITE) return 0;
  return Exchange(hdc, 0, [](DcState& s) -> int& { return s.rop2; }, rop2);
}
int GetROP2(HDC hdc) {
  return Read(hdc, 0, [](DcState& s) { return s.rop2; });
}
int SetStretchBltMode(HDC hdc, int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return Exchange(hdc, 0, [](DcState& s) -> int& { return s.stretchMode; }, mode);
}
int SetPolyFillMode(HDC hdc, int mode) {
  if (mode != ALTERNATE && mode != WINDING) return 0;
  return Exchange(hdc, 0, [](DcState& s) -> int& { return s.polyFillMode; }, mode);
}
int GetPolyFillMode(HDC hdc) {
  return Read(hdc, 0, [](DcState& s) { return s.polyFillMode; });
}
UINT SetTextAlign(HDC hdc, UINT align) {
  // Failure is all ones here because 0 is a valid alignment, namely TA_LEFT with TA_TOP. The flags
  // are stored unchecked.
  return Exchange(hdc, UINT(0xFFFFFFFF), [](DcState& s) -> UINT& { return s.textAlign; }, align);
}
UINT GetTextAlign(HDC hdc) {
  return Read(hdc, UINT(0xFFFFFFFF), [](DcState& s) { return s.textAlign; });
}

int SetMapMode(HDC hdc, int mode) {
  Guard guard(Lock());
  // MM_TEXT is the one mode supported, so a successful call returns it as the previous mode and
  // any other request fails. Elsewhere the code can therefore treat a logical unit as one pixel
  // and apply only offsets.
  return FindDC(hdc) && mode == MM_TEXT ? MM_TEXT : 0;
}
int GetMapMode(HDC hdc) {
  Guard guard(Lock());
  return FindDC(hdc) ? MM_TEXT : 0;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return MoveOrigin(hdc, &DcState::viewportOrg, x, y, false, lppt);
}
BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return MoveOrigin(hdc, &DcState::viewportOrg, x, y, true, lppt);
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt) { return MoveOrigin(hdc, &DcState::viewportOrg, 0, 0, true, lppt); }
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return MoveOrigin(hdc, &DcState::windowOrg, x, y, false, lppt);
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT lppt) { return MoveOrigin(hdc, &DcState::windowOrg, 0, 0, true, lppt); }

BOOL DPtoLP(HDC hdc, LPPOINT lppt, int c) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc || !lppt || c < 0) return FALSE;
  // The offset is viewport origin minus window origin. With 10 and 3 it is 7, so device 20 becomes
  // logical 13, and LPtoDP turns 13 back into 20. The DC's place on its surface is left out,
  // unlike in ToSurface.
  POINT offset = dc->DeviceOffset();
  for (int i = 0; i < c; ++i) lppt[i] = POINT{Limited(int64_t(lppt[i].x) - offset.x), Limited(int64_t(lppt[i].y) - offset.y)};
  return TRUE;
}

BOOL LPtoDP(HDC hdc, LPPOINT lppt, int c) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc || !lppt || c < 0) return FALSE;
  POINT offset = dc->DeviceOffset();
  // The sum is made in 64 bits and then limited, so extreme input is clamped to kCoordinateLimit
  // instead of overflowing.
  for (int i = 0; i < c; ++i) lppt[i] = POINT{Limited(int64_t(lppt[i].x) + offset.x), Limited(int64_t(lppt[i].y) + offset.y)};
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  constexpr int kPixelsPerInch = 96;
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return 0;
  // Sizes are those of the bitmap drawn into, so a memory DC's answer changes with the bitmap
  // selected into it.
  Bitmap* target = dc->Target();
  switch (index) {
    case HORZRES: return target ? target->surface.Width() : 0;
    case VERTRES: return target ? target->surface.Height() : 0;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT;
    case LOGPIXELSX:
    case LOGPIXELSY: return kPixelsPerInch;
    default: return 0;
  }
}

int SaveDC(HDC hdc) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return 0;
  // The copy shares ownership of the selected objects, so they outlive their handles while saved.
  // The returned level counts from 1, and RestoreDC accepts it.
  dc->saved.push_back(dc->state);
  return int(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int nSavedDC) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return FALSE;
  int count = int(dc->saved.size());
  // Negative numbers count back from the latest save: with three saved, -1 means level 3 and -3
  // means level 1. Zero stays 0 and is refused by the range check.
  int level = nSavedDC < 0 ? count + 1 + nSavedDC : nSavedDC;
  if (level < 1 || level > count) return FALSE;
  DcState restored = dc->saved[level - 1];
  // A bitmap selected elsewhere since it was saved stays where it is now.
  if (dc->memory && restored.bitmap != dc->state.bitmap && !restored.bitmap->stock) {
    auto current = dc->state.bitmap;
    dc->state.bitmap = nullptr;
    // If bitmap A was saved here and has since been selected into another DC, this DC keeps its
    // current bitmap and handle, while its pen, colours, clip and the rest still return to the
    // saved state.
    if (BitmapInUse(restored.bitmap.get())) {
      restored.bitmap = current;
      restored.bitmapHandle = dc->state.bitmapHandle;
    }
  }
  dc->state = std::move(restored);
  // The restored level goes as well as those above it: restoring level 2 of 3 leaves one saved
  // state.
  dc->saved.resize(level - 1);
  return TRUE;
}
