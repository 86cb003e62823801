// Pens, brushes, bitmaps and DIB sections, and their pixels as DIB rows.
#include <algorithm>
#include <cstring>
#include "gdi/bitmap_api.h"
#include "dc.h"

using namespace gdi;

namespace {

// Wider pens are drawn this wide: each pixel of width costs the shapes region operations.
constexpr int kMaxPenWidth = 256;

// Takes 64-bit sides so that the product of two 32-bit ones cannot overflow before it is compared
// with the limit. Zero and negative sides fail here, so callers that accept a zero size must deal
// with it first.
bool SizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width * height <= kMaxPixels;
}

// Callers hold the lock. The zero-size case comes before the size check, which would refuse it,
// and gives a monochrome bitmap even when colour was asked for.
HBITMAP NewBitmap(int width, int height, bool monochrome) {
  if (width == 0 || height == 0) return AddObject(std::make_shared<Bitmap>(1, 1, true));
  if (!SizeAllowed(width, height)) return nullptr;
  return AddObject(std::make_shared<Bitmap>(width, height, monochrome));
}

// The one DIB format the library keeps: 32 bits, no compression.
bool IsPlainDib32(const BITMAPINFOHEADER& header) {
  // A larger biSize passes too, so longer headers that begin with these fields are accepted.
  return header.biSize >= sizeof(BITMAPINFOHEADER) && header.biPlanes == 1 && header.biBitCount == 32 &&
         header.biCompression == BI_RGB;
}

// DIB row `line` (counted from the bottom for a bottom-up DIB) as a row of the bitmap.
int SurfaceRow(const BITMAPINFOHEADER& header, int height, UINT line) {
  return header.biHeight > 0 ? height - 1 - int(line) : int(line);
}

}  // namespace

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
  if (iStyle < PS_SOLID || iStyle > PS_NULL) return nullptr;
  Guard guard(Lock());
  auto pen = std::make_shared<Pen>();
  pen->style = UINT(iStyle);
  // A width of 0 or less becomes 1.
  pen->width = std::clamp(cWidth, 1, kMaxPenWidth);
  // Keeps the three colour bytes and drops the top one.
  pen->color = color & 0xFFFFFF;
  return AddObject(std::move(pen));
}

HPEN CreatePenIndirect(const LOGPEN* plpen) {
  return plpen ? CreatePen(int(plpen->lopnStyle), plpen->lopnWidth.x, plpen->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Guard guard(Lock());
  auto brush = std::make_shared<Brush>();
  brush->color = color & 0xFFFFFF;
  return AddObject(std::move(brush));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* plbrush) {
  // Other styles are refused; lbHatch is not read.
  if (!plbrush || (plbrush->lbStyle != BS_SOLID && plbrush->lbStyle != BS_NULL)) return nullptr;
  Guard guard(Lock());
  auto brush = std::make_shared<Brush>();
  brush->style = plbrush->lbStyle;
  brush->color = plbrush->lbColor & 0xFFFFFF;
  return AddObject(std::move(brush));
}

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const VOID* lpBits) {
  if (nPlanes != 1 || (nBitCount != 1 && nBitCount != 32) || nWidth < 0 || nHeight < 0) return nullptr;
  Guard guard(Lock());
  // The lock taken above is held until the pixels are filled in, so no other holder of it meets a
  // half-filled bitmap.
  HBITMAP handle = NewBitmap(nWidth, nHeight, nBitCount == 1);
  auto bitmap = FindBitmap(handle);
  // A failed creation returns its null handle here. A zero size also stops here, because the 1 x 1
  // bitmap made for it has no matching pixels in lpBits.
  if (!bitmap || !lpBits || nWidth == 0 || nHeight == 0) return handle;
  Surface& surface = bitmap->surface;
  const uint8_t* bytes = static_cast<const uint8_t*>(lpBits);
  if (nBitCount == 1) {
    // Rounds up to whole 16-bit words: width 16 takes 2 bytes a row, width 17 takes 4. Pixel x =
    // 10 is then byte 1, mask 0x20.
    size_t rowBytes = size_t(nWidth + 15) / 16 * 2;
    for (int y = 0; y < nHeight; ++y)
      for (int x = 0; x < nWidth; ++x)
        surface.Put(x, y, (bytes[y * rowBytes + x / 8] & (0x80 >> (x % 8))) ? kWhitePixel : kBlackPixel);
  } else {
    // Colour rows follow each other top down without padding, 4 bytes a pixel.
    for (int y = 0; y < nHeight; ++y) memcpy(surface.Row(y), bytes + size_t(y) * nWidth * 4, size_t(nWidth) * 4);
  }
  return handle;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  if (cx < 0 || cy < 0) return nullptr;
  Guard guard(Lock());
  bool monochrome = false;
  if (hdc) {
    auto dc = FindDC(hdc);
    // A handle that is not a DC fails, while a null one means colour.
    if (!dc) return nullptr;
    monochrome = dc->Target() && dc->Target()->surface.Monochrome();
  }
  return NewBitmap(cx, cy, monochrome);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, VOID** ppvBits, HANDLE hSection, DWORD) {
  // Cleared first, so every refusal below leaves the caller a null pointer.
  if (ppvBits) *ppvBits = nullptr;
  if (!pbmi || usage != DIB_RGB_COLORS || hSection || !IsPlainDib32(pbmi->bmiHeader)) return nullptr;
  BITMAPINFOHEADER header = pbmi->bmiHeader;
  // Negated in 64 bits, since the most negative biHeight has no positive 32-bit counterpart.
  int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
  if (!SizeAllowed(header.biWidth, height)) return nullptr;
  // Only the plain header was copied, so a larger biSize from the caller is cut to match. biHeight
  // keeps its sign, which records the row order.
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biSizeImage = DWORD(header.biWidth * height * 4);
  Guard guard(Lock());
  auto bitmap = std::make_shared<Bitmap>(header, std::vector<uint32_t>(size_t(header.biWidth) * size_t(height)));
  // The caller draws straight through this pointer, so dibMemory must not be resized or replaced
  // while the bitmap lives.
  if (ppvBits) *ppvBits = bitmap->dibMemory.data();
  return AddObject(std::move(bitmap));
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi, UINT usage) {
  Guard guard(Lock());
  auto bitmap = FindBitmap(hbm);
  if (!FindDC(hdc) || !bitmap || !lpbmi || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& header = lpbmi->bmiHeader;
  // The caller must set biSize even when only asking for the format.
  if (header.biSize < sizeof(BITMAPINFOHEADER)) return 0;
  const Surface& surface = bitmap->surface;
  if (!lpvBits) {
    // Asked for the format: the bitmap's size as a bottom-up 32-bit DIB.
    header.biWidth = surface.Width();
    header.biHeight = surface.Height();
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(surface.Width() * surface.Height() * 4);
    // Success here is 1, not a row count.
    return 1;
  }
  if (!IsPlainDib32(header) || header.biWidth != surface.Width()) return 0;
  int height = surface.Height();
  // Checked before the subtraction below, which would otherwise wrap. With height 10, start 8 and
  // cLines 5, 2 rows are copied.
  if (start >= UINT(height)) return 0;
  UINT lines = std::min<UINT>(cLines, UINT(height) - start);
  uint32_t* out = static_cast<uint32_t*>(lpvBits);
  for (UINT i = 0; i < lines; ++i) {
    const uint32_t* row = surface.Row(SurfaceRow(header, height, start + i));
    // Row `start` lands at the beginning of the buffer, not at its offset within the whole DIB.
    // The mask keeps stray bits of the stored pixels from reaching the caller.
    for (int x = 0; x < surface.Width(); ++x) out[size_t(i) * surface.Width() + x] = row[x] & kPixelMask;
  }
  return int(lines);
}

int SetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse) {
  // Unlike GetDIBits, this ignores the DC, so a null or unknown one does not fail.
  Guard guard(Lock());
  auto bitmap = FindBitmap(hbm);
  if (!bitmap || !lpBits || !lpbmi || ColorUse != DIB_RGB_COLORS || !IsPlainDib32(lpbmi->bmiHeader)) return 0;
  const BITMAPINFOHEADER& header = lpbmi->bmiHeader;
  Surface& surface = bitmap->surface;
  int height = surface.Height();
  if (header.biWidth != surface.Width() || start >= UINT(height)) return 0;
  UINT lines = std::min<UINT>(cLines, UINT(height) - start);
  const uint32_t* in = static_cast<const uint32_t*>(lpBits);
  for (UINT i = 0; i < lines; ++i) {
    int y = SurfaceRow(header, height, start + i);
    // As in GetDIBits, the buffer begins with row `start`.
    for (int x = 0; x < surface.Width(); ++x) surface.Put(x, y, in[size_t(i) * surface.Width() + x]);
  }
  return int(lines);
}

BOOL GetBitmapDimensionEx(HBITMAP hbit, LPSIZE lpsize) {
  Guard guard(Lock());
  // The answer is 0 x 0 for every bitmap, never its size in pixels; GetObjectA gives that.
  if (!FindBitmap(hbit) || !lpsize) return FALSE;
  *lpsize = SIZE{0, 0};
  return TRUE;
}
