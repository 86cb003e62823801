// The bitmap's pixels are copied into a 32-bit DIB and scanned row by row from the top; each run
// of kept pixels becomes a one-pixel-high rectangle. Rectangles are gathered in region data and
// turned into a region every few thousand, so no single region data grows without bound.
#include "ui/bitmap_region.h"

#include <disc/app_log.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ui/skin_bitmaps.h"

namespace ui {

namespace {

constexpr DWORD kGrowth = 100;          // rectangles added to the data at a time
constexpr DWORD kRectsPerRegion = 2000;  // rectangles gathered before they are united

// Region data being gathered: the header and its rectangles, with their bounding box.
class RectCollector {
 public:
  RectCollector() { Restart(); }

  void Add(int Left, int Top, int Right, int Bottom) {
    if (rects_.size() == rects_.capacity()) rects_.reserve(rects_.capacity() + kGrowth);
    rects_.push_back({Left, Top, Right, Bottom});
    RECT& box = bound_;
    if (rects_.size() == 1) {
      box = rects_.back();
    } else {
      box.left = std::min<LONG>(box.left, Left);
      box.top = std::min<LONG>(box.top, Top);
      box.right = std::max<LONG>(box.right, Right);
      box.bottom = std::max<LONG>(box.bottom, Bottom);
    }
  }
  DWORD Count() const { return static_cast<DWORD>(rects_.size()); }

  // Unites what was gathered into Result (made on first use) and starts again.
  bool UniteInto(HRGN& Result) {
    if (rects_.empty()) return true;
    std::vector<char> data(sizeof(RGNDATAHEADER) + rects_.size() * sizeof(RECT));
    auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
    header->dwSize = sizeof(RGNDATAHEADER);
    header->iType = RDH_RECTANGLES;
    header->nCount = Count();
    header->nRgnSize = static_cast<DWORD>(rects_.size() * sizeof(RECT));
    header->rcBound = bound_;
    std::copy(rects_.begin(), rects_.end(), reinterpret_cast<RECT*>(data.data() + sizeof(RGNDATAHEADER)));
    HRGN part = ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
    Restart();
    if (!part) return false;
    if (!Result) {
      Result = part;
      return true;
    }
    CombineRgn(Result, Result, part, RGN_OR);
    DeleteObject(part);
    return true;
  }

 private:
  void Restart() {
    rects_.clear();
    rects_.reserve(kGrowth);
    bound_ = {};
  }

  std::vector<RECT> rects_;
  RECT bound_ = {};
};

// The bitmap as 32-bit pixels, rows from the image's top, through a bottom-up DIB section.
bool CopyPixels(HBITMAP Bitmap, int Width, int Height, std::vector<uint32_t>& Rows) {
  HDC target = CreateCompatibleDC(nullptr);
  if (!target) return false;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = Width;
  info.bmiHeader.biHeight = Height;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(target, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC source = CreateCompatibleDC(target);
  bool copied = false;
  if (dib && bits && source) {
    HGDIOBJ oldTarget = SelectObject(target, dib);
    HGDIOBJ oldSource = SelectObject(source, Bitmap);
    copied = oldSource && BitBlt(target, 0, 0, Width, Height, source, 0, 0, SRCCOPY);
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    if (copied) {
      // 32-bit rows need no padding; the last row in memory is the image's top.
      const auto* dibRows = static_cast<const uint32_t*>(bits);
      Rows.resize(static_cast<size_t>(Width) * Height);
      for (int y = 0; y < Height; ++y)
        std::copy_n(dibRows + static_cast<size_t>(Height - 1 - y) * Width, Width, Rows.begin() + size_t(y) * Width);
    }
  }
  if (source) DeleteDC(source);
  if (dib) DeleteObject(dib);
  DeleteDC(target);
  return copied;
}

}  // namespace

HRGN BitmapRegion(HBITMAP Bitmap, COLORREF Key, BOOL Opaque, BOOL AddLabelArea) {
  disc::AppLogLine(1, "BitmapRegion started");
  BITMAP shape = {};
  if (!Bitmap || !GetObjectA(Bitmap, sizeof shape, &shape) || shape.bmWidth <= 0 || shape.bmHeight <= 0)
    return nullptr;
  const int width = shape.bmWidth, height = shape.bmHeight;
  std::vector<uint32_t> pixels;
  if (!CopyPixels(Bitmap, width, height, pixels)) return nullptr;

  // A DIB pixel is blue, green, red, unused from the low byte; a COLORREF red, green, blue.
  const uint32_t key = (uint32_t{GetRValue(Key)} << 16) | (uint32_t{GetGValue(Key)} << 8) | GetBValue(Key);
  const auto kept = [&](uint32_t Pixel) { return ((Pixel & 0xFFFFFF) != key) == (Opaque != FALSE); };

  HRGN result = nullptr;
  RectCollector rects;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width;) {
      if (!kept(row[x])) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && kept(row[x])) ++x;
      rects.Add(start, y, x, y + 1);
      if (rects.Count() == kRectsPerRegion && !rects.UniteInto(result)) break;
    }
  }
  rects.UniteInto(result);
  if (!result) result = CreateRectRgn(0, 0, 0, 0);
  if (AddLabelArea && result) {
    const skin::Rect& label = skin::kSmallTextRect;
    HRGN area = CreateRectRgn(label.Left, label.Top, label.Right, label.Bottom);
    CombineRgn(result, result, area, RGN_OR);
    DeleteObject(area);
  }
  return result;
}

}  // namespace ui
