/*
 * Works out how pattern, source and destination pixels mix under a raster operation, and paints
 * regions with the result. Pen and brush fills turn the DC's ROP2 into a ternary code, which Fill
 * applies pixel by pixel inside the clip. A Painter takes its target and clip once, when made, so
 * later changes to the DC's clip don't reach it.
 */
#include "raster.h"

namespace gdi {

Rop3 Rop3OfRop2(int rop2) {
  // ROP2 codes are 1 + a four-bit table indexed by (P * 2 + D).
  unsigned table = unsigned(rop2 - 1) & 0xF;
  Rop3 rop = 0;
  // R2_COPYPEN is 13, so the table is binary 1100, set where P is 1. That sets bits 4 to 7, giving
  // 0xF0, kRopPatternCopy.
  for (int index = 0; index < 8; ++index) {
    int p = (index >> 2) & 1, d = index & 1;
    if (table & (1u << (p * 2 + d))) rop |= Rop3(1u << index);
  }
  return rop;
}

// Compares the result bits for S = 1 with those for S = 0. 0xCC gives 0x33 against 0, so it uses
// the source; 0xF0 gives 0x30 twice, so it does not.
bool UsesSource(Rop3 rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }
bool UsesPattern(Rop3 rop) { return ((rop >> 4) & 0x0F) != (rop & 0x0F); }

uint32_t ApplyRop(Rop3 rop, uint32_t p, uint32_t s, uint32_t d) {
  switch (rop) {
    case kRopSourceCopy: return s;
    case kRopPatternCopy: return p;
    case 0x00: return 0;
    case 0xFF: return kPixelMask;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    default: break;
  }
  uint32_t result = 0;
  // Each set bit of the code adds the pixel bits where P, S and D have that combination, for all
  // bits at once.
  for (int index = 0; index < 8; ++index)
    if (rop & (1u << index))
      result |= ((index & 4) ? p : ~p) & ((index & 2) ? s : ~s) & ((index & 1) ? d : ~d);
  return result & kPixelMask;
}

Painter::Painter(DeviceContext& dc) : dc_(dc), target_(dc.Target()) {
  if (target_) clip_ = dc.DrawableRegion();
}

void Painter::Fill(const Region& region, COLORREF color, Rop3 rop) {
  if (!target_) return;
  Surface& surface = target_->surface;
  uint32_t pattern = surface.Monochrome() ? MonochromeOf(PixelOf(color)) : PixelOf(color);
  Region area(region);
  area.Intersect(clip_);
  for (const pixman_box32_t& box : area.Boxes())
    for (int y = box.y1; y < box.y2; ++y)
      for (int x = box.x1; x < box.x2; ++x) surface.Put(x, y, ApplyRop(rop, pattern, 0, surface.Get(x, y)));
}

void Painter::FillWithBrush(const Region& region, const Brush& brush) {
  if (brush.style != BS_NULL) Fill(region, brush.color, Rop3OfRop2(dc_.state.rop2));
}

void Painter::FillWithPen(const Region& region) {
  if (PenVisible()) Fill(region, dc_.state.pen->color, Rop3OfRop2(dc_.state.rop2));
}

}  // namespace gdi
