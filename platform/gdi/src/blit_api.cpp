// Blits between DCs by raster operation, stretched by the nearest pixel, and single pixels.
#include <optional>
#include "gdi/blit_api.h"
#include "raster.h"

using namespace gdi;

namespace {

// The start is the lowest pixel covered whichever way the extent ran, so loops and regions can
// count upwards, and the direction survives only in the flag.
struct Span {
  int start, length;  // surface pixels, left to right (or top to bottom)
  bool mirrored;
};

// A signed extent from a logical start as pixels counted from their low end; a negative one
// runs leftwards (upwards) from the start pixel itself.
Span Normalise(int start, int extent) {
  // The start pixel itself belongs to a negative extent, hence the + 1: start 10 with extent -4
  // covers pixels 7 to 10, giving {7, 4, true}.
  return extent < 0 ? Span{start + extent + 1, -extent, true} : Span{start, extent, false};
}

// The source offset a destination offset takes, by the nearest pixel's centre.
int SourceOffset(int destOffset, const Span& dest, const Span& source) {
  // The centre of destination pixel d lies at (2d + 1) / 2, so doubling both sides keeps the sum
  // in integers, and 64 bits hold the product. Four pixels taken from two give offsets 0, 0, 1, 1.
  // The destination length must not be zero, which Stretch rules out before its loop.
  int offset = int((int64_t(2) * destOffset + 1) * source.length / (int64_t(2) * dest.length));
  // Two mirrored spans cancel out; only a mismatch reads the source backwards, so in a source of
  // length 4 offset 0 becomes 3.
  return dest.mirrored != source.mirrored ? source.length - 1 - offset : offset;
}

BOOL Stretch(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
             int hSrc, Rop3 rop, std::optional<uint32_t> transparentKey) {
  Guard guard(Lock());
  auto dest = FindDC(hdcDest);
  if (!dest) return FALSE;
  Painter painter(*dest);
  if (!painter.Ready()) return FALSE;
  const Brush& brush = *dest->state.brush;
  // A null brush paints nothing, so an operation that needs the pattern succeeds without touching
  // a pixel. Operations that ignore the pattern carry on.
  if (UsesPattern(rop) && brush.style == BS_NULL) return TRUE;
  Surface& target = painter.Target();
  uint32_t pattern = PixelOf(brush.color);
  if (target.Monochrome()) pattern = MonochromeOf(pattern);

  // Holding the source DC here keeps the surface that `source` points into alive for the whole
  // loop. Both stay null when the operation uses no source, and hdcSrc is then never looked up.
  std::shared_ptr<DeviceContext> src;
  const Surface* source = nullptr;
  std::optional<Surface> sourceCopy;
  if (UsesSource(rop)) {
    src = FindDC(hdcSrc);
    if (!src || !src->Target()) return FALSE;
    source = &src->Target()->surface;
    // A blit within one surface reads the pixels as they were before it.
    if (source == &target) source = &sourceCopy.emplace(target);
  }
  // An empty extent counts as success, but only after the DCs have been checked. This also keeps
  // zero lengths out of the division in SourceOffset.
  if (wDest == 0 || hDest == 0 || (source && (wSrc == 0 || hSrc == 0))) return TRUE;

  POINT d0 = painter.ToSurface(xDest, yDest);
  Span dx = Normalise(d0.x, wDest), dy = Normalise(d0.y, hDest);
  // Without a source these one-pixel spans stay in place, so the row computation in the loop still
  // has valid lengths and yields 0.
  Span sx{0, 1, false}, sy{0, 1, false};
  bool sourceMono = false;
  uint32_t sourceBk = 0;
  if (source) {
    POINT s0 = src->ToSurface(xSrc, ySrc);
    sx = Normalise(s0.x, wSrc);
    sy = Normalise(s0.y, hSrc);
    sourceMono = source->Monochrome();
    sourceBk = PixelOf(src->state.bkColor);
  }
  uint32_t foreground = PixelOf(dest->state.textColor), background = PixelOf(dest->state.bkColor);

  // Clipping shrinks only the boxes that are walked. Offsets are still measured from dx.start and
  // dy.start, so a clipped blit shows the same part of the picture in the same place.
  Region area(dx.start, dy.start, dx.start + dx.length, dy.start + dy.length);
  area.Intersect(painter.Clip());
  for (const pixman_box32_t& box : area.Boxes()) {
    for (int y = box.y1; y < box.y2; ++y) {
      int srcY = sy.start + SourceOffset(y - dy.start, dy, sy);
      for (int x = box.x1; x < box.x2; ++x) {
        uint32_t s = 0;
        if (source) {
          int srcX = sx.start + SourceOffset(x - dx.start, dx, sx);
          // A destination pixel whose source lies off the source surface is left as it was.
          if (!source->Contains(srcX, srcY)) continue;
          s = source->Get(srcX, srcY);
          // The key is compared with the raw source pixel, before any conversion between
          // monochrome and colour.
          if (transparentKey && s == *transparentKey) continue;
          // From monochrome to colour, black takes the destination's text colour and the other
          // value its background colour. From colour to monochrome, pixels equal to the source
          // DC's background colour turn white and the rest black.
          if (sourceMono && !target.Monochrome())
            s = s == kBlackPixel ? foreground : background;
          else if (!sourceMono && target.Monochrome())
            s = s == sourceBk ? kWhitePixel : kBlackPixel;
        }
        target.Put(x, y, ApplyRop(rop, pattern, s, target.Get(x, y)));
      }
    }
  }
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  // Equal extents on both sides make the scale 1 and the mirroring agree, so SourceOffset returns
  // the offset it was given.
  return Stretch(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, Rop3Of(rop), std::nullopt);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
  return Stretch(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, Rop3Of(rop), std::nullopt);
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  // There is no source DC to pass on, so an operation that would read one is refused first.
  if (UsesSource(Rop3Of(rop))) return FALSE;
  return Stretch(hdc, x, y, w, h, nullptr, 0, 0, 0, 0, Rop3Of(rop), std::nullopt);
}

BOOL TransparentBlt(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                    int yoriginSrc, int wSrc, int hSrc, UINT crTransparent) {
  // Mirroring is not offered here, so negative extents fail, while zero ones go on to Stretch and
  // succeed there.
  if (wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) return FALSE;
  return Stretch(hdcDest, xoriginDest, yoriginDest, wDest, hDest, hdcSrc, xoriginSrc, yoriginSrc, wSrc, hSrc,
                 kRopSourceCopy, PixelOf(crTransparent));
}

namespace {

// Runs `use` on the pixel at a logical point when the DC may draw there; CLR_INVALID otherwise.
template <typename F>
COLORREF AtPixel(HDC hdc, int x, int y, F use) {
  // The lock spans both the drawing and the read back, so the colour returned is what the surface
  // holds after `use` has run.
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  Painter painter(*dc);
  if (!painter.Ready()) return CLR_INVALID;
  POINT p = painter.ToSurface(x, y);
  if (!painter.Clip().Contains(p.x, p.y)) return CLR_INVALID;
  use(painter, p);
  return ColorOf(painter.Target().Get(p.x, p.y));
}

}  // namespace

COLORREF GetPixel(HDC hdc, int x, int y) {
  return AtPixel(hdc, x, y, [](Painter&, POINT) {});
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  return AtPixel(hdc, x, y, [&](Painter& painter, POINT p) {
    painter.Fill(Region(p.x, p.y, p.x + 1, p.y + 1), color, kRopPatternCopy);
  });
}
