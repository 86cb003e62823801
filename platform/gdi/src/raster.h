// Raster operations and the painter that puts pixels on a DC's surface through its clip.
#pragma once
#include <cstdint>
#include "dc.h"

namespace gdi {

// A ternary raster operation: bit (P * 4 + S * 2 + D) of the code is the result for that
// pattern, source and destination bit.
using Rop3 = uint8_t;
constexpr Rop3 kRopSourceCopy = 0xCC;
constexpr Rop3 kRopPatternCopy = 0xF0;

inline Rop3 Rop3Of(DWORD rop) { return Rop3((rop >> 16) & 0xFF); }
// A ROP2 (pen or brush over the destination) as the ternary operation that ignores the source.
Rop3 Rop3OfRop2(int rop2);
bool UsesSource(Rop3 rop);
bool UsesPattern(Rop3 rop);
uint32_t ApplyRop(Rop3 rop, uint32_t pattern, uint32_t source, uint32_t destination);

class Painter {
 public:
  explicit Painter(DeviceContext& dc);
  bool Ready() const { return target_ != nullptr; }
  Surface& Target() { return target_->surface; }
  const Region& Clip() const { return clip_; }
  // Logical units to the surface's pixels.
  POINT ToSurface(int x, int y) const { return dc_.ToSurface(x, y); }
  POINT ToSurface(POINT p) const { return dc_.ToSurface(p.x, p.y); }

  // Mixes a colour into every pixel of the region (surface coordinates) that the clip allows.
  void Fill(const Region& region, COLORREF color, Rop3 rop);
  // The DC's brush and pen over a region, mixed by the DC's ROP2; a null brush or pen draws
  // nothing.
  void FillWithBrush(const Region& region, const Brush& brush);
  void FillWithPen(const Region& region);
  bool PenVisible() const { return dc_.state.pen->style != PS_NULL; }
  bool BrushVisible() const { return dc_.state.brush->style != BS_NULL; }

 private:
  DeviceContext& dc_;
  Bitmap* target_;
  Region clip_;
};

}  // namespace gdi
