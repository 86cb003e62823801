// The system's own icons and cursors, drawn once with the library's own calls.
#include <map>
#include <vector>
#include "gdi/bitmap_api.h"
#include "gdi/blit_api.h"
#include "gdi/dc_api.h"
#include "gdi/icon_api.h"
#include "gdi/shape_api.h"
#include "gdi/surface_api.h"
#include "gdi/text_api.h"
#include "icons.h"

using namespace gdi;

namespace {

constexpr int kImageSize = 32;
// An id up to this value is a number carried in the pointer itself; anything above is the address
// of a name, which Find does not look up.
constexpr uintptr_t kLargestResourceNumber = 0xFFFF;

enum class Shape { Circle, Triangle, Window, Outline };

// An empty symbol means no text, but it must not be null, as Draw reads its first character.
struct SystemImage {
  WORD id;
  Shape shape;
  COLORREF fill;
  const char* symbol;
  COLORREF symbolColor;
  std::vector<POINT> outline;  // Shape::Outline
  POINT hotspot;
};

const SystemImage kIcons[] = {
    {32512, Shape::Window, RGB(255, 255, 255), "", 0, {}, {16, 16}},
    {32513, Shape::Circle, RGB(200, 0, 0), "X", RGB(255, 255, 255), {}, {16, 16}},
    {32514, Shape::Circle, RGB(0, 64, 200), "?", RGB(255, 255, 255), {}, {16, 16}},
    {32515, Shape::Triangle, RGB(255, 200, 0), "!", RGB(0, 0, 0), {}, {16, 16}},
    {32516, Shape::Circle, RGB(0, 64, 200), "i", RGB(255, 255, 255), {}, {16, 16}},
};

// Polygon joins the last point of an outline to the first, so the start is not repeated. Ids here
// also occur in the icon table, so the two sets need separate caches.
const SystemImage kCursors[] = {
    {32512, Shape::Outline, RGB(255, 255, 255), "", 0,
     {{0, 0}, {0, 20}, {5, 15}, {9, 23}, {12, 22}, {8, 14}, {14, 14}}, {0, 0}},
    {32513, Shape::Outline, RGB(0, 0, 0), "", 0,
     {{12, 0}, {20, 0}, {20, 2}, {17, 2}, {17, 22}, {20, 22}, {20, 24}, {12, 24}, {12, 22}, {15, 22}, {15, 2}, {12, 2}},
     {16, 12}},
    {32514, Shape::Outline, RGB(255, 255, 255), "", 0,
     {{8, 2}, {24, 2}, {24, 4}, {18, 16}, {24, 28}, {24, 30}, {8, 30}, {8, 28}, {14, 16}, {8, 4}}, {16, 16}},
    {32515, Shape::Outline, RGB(0, 0, 0), "", 0,
     {{15, 4}, {17, 4}, {17, 15}, {28, 15}, {28, 17}, {17, 17}, {17, 28}, {15, 28}, {15, 17}, {4, 17}, {4, 15}, {15, 15}},
     {16, 16}},
    {32649, Shape::Outline, RGB(255, 255, 255), "", 0,
     {{6, 0}, {9, 0}, {9, 8}, {16, 9}, {18, 11}, {18, 20}, {14, 24}, {7, 24}, {3, 16}, {3, 12}, {6, 14}}, {7, 0}},
};

// The shape with the DC's pen and brush.
void DrawShape(HDC dc, const SystemImage& image) {
  switch (image.shape) {
    // From 1 to 31 the circle covers pixels 1 to 30, leaving a free pixel on every side.
    case Shape::Circle: Ellipse(dc, 1, 1, kImageSize - 1, kImageSize - 1); break;
    case Shape::Triangle: {
      POINT corners[] = {{16, 1}, {31, 30}, {1, 30}};
      Polygon(dc, corners, 3);
      break;
    }
    case Shape::Window: Rectangle(dc, 2, 4, kImageSize - 2, kImageSize - 4); break;
    case Shape::Outline: Polygon(dc, image.outline.data(), int(image.outline.size())); break;
  }
}

// Draws the shape twice through one DC, first in colour and then as a black silhouette for the
// mask, and joins the two bitmaps into an icon or cursor.
HICON Draw(const SystemImage& image, bool icon) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP color = CreateBitmap(kImageSize, kImageSize, 1, 32, nullptr);
  HBITMAP mask = CreateBitmap(kImageSize, kImageSize, 1, 1, nullptr);
  HBRUSH fill = CreateSolidBrush(image.fill);
  HGDIOBJ oldBitmap = SelectObject(dc, color);
  HGDIOBJ oldBrush = SelectObject(dc, fill);
  // A black shape gets a white edge and any other a black one, so the outline stands out from the
  // fill.
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(image.fill == RGB(0, 0, 0) ? WHITE_PEN : BLACK_PEN));
  DrawShape(dc, image);
  if (image.shape == Shape::Window) {
    RECT caption{2, 4, kImageSize - 2, 10};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 160));
    FillRect(dc, &caption, blue);
    DeleteObject(blue);
  }
  if (image.symbol[0]) {
    HFONT font = CreateFontA(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH | FF_SWISS, "Sans");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, image.symbolColor);
    // Starting the triangle's box at 6 moves its middle from row 16 to 19, where the triangle is
    // wider.
    RECT box{0, image.shape == Shape::Triangle ? 6 : 0, kImageSize, kImageSize};
    DrawTextA(dc, image.symbol, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The font has to leave the DC before it is deleted.
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  // The mask: white (see-through) around the shape, black under it.
  SelectObject(dc, mask);
  PatBlt(dc, 0, 0, kImageSize, kImageSize, WHITENESS);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  // The same call as for the colour image, so the mask's outline matches it pixel for pixel.
  DrawShape(dc, image);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  // Putting the old objects back frees the bitmaps and the brush from the DC, so they can be
  // deleted below and the mask can be used for the icon.
  SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  DeleteObject(fill);
  ICONINFO info{icon, DWORD(image.hotspot.x), DWORD(image.hotspot.y), mask, color};
  // CreateIconIndirect makes its own copies of the bitmaps, so both are still this function's to
  // delete.
  HICON handle = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  if (auto made = FindIcon(handle)) made->system = true;
  return handle;
}

template <size_t N>
HICON Find(const SystemImage (&images)[N], std::map<WORD, HICON>& made, LPCSTR id, bool icon) {
  uintptr_t number = reinterpret_cast<uintptr_t>(id);
  if (number > kLargestResourceNumber) return nullptr;
  // Held from the lookup until the new handle is stored, so two threads cannot both draw the same
  // image. The drawing calls inside take the lock again.
  Guard guard(Lock());
  auto found = made.find(WORD(number));
  if (found != made.end()) return found->second;
  for (const SystemImage& image : images)
    if (image.id == number) return made[image.id] = Draw(image, icon);
  return nullptr;
}

}  // namespace

HICON GdiSystemIcon(LPCSTR id) {
  // Filled on demand and never freed, so repeated calls return the same handle for as long as the
  // process runs.
  static std::map<WORD, HICON>* made = new std::map<WORD, HICON>;
  return Find(kIcons, *made, id, true);
}

HCURSOR GdiSystemCursor(LPCSTR id) {
  static std::map<WORD, HICON>* made = new std::map<WORD, HICON>;
  return Find(kCursors, *made, id, false);
}
