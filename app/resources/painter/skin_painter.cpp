// Draws the main window's skin bitmaps and the application's icons as PNG files, at build time:
//   skin_painter FOLDER
// Each bitmap is written as "skin_<id>.png", each icon as "icon_<id>.png"; the resource script
// names them. Magenta pixels are the see-through ones of the window's shape.
#include <ui/skin_bitmaps.h>
#include <wingdi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using skin::Rect;

// kPalettes fills these by position, so a colour added or moved here must be added or moved in
// every row there.
struct Palette {
  COLORREF Body, BodyInactive, Edge, Title, TitleInactive, Panel;
  COLORREF Face, FaceHot, FacePressed, Glyph, GlyphPressed, GlyphInactive;
  COLORREF Label, Disc, DiscRing, Hole;
};

// Indexed by the skin number, as the bitmap table is.
const Palette kPalettes[skin::kSkinCount] = {
    {RGB(58, 90, 140), RGB(112, 122, 138), RGB(28, 46, 80), RGB(38, 64, 108), RGB(96, 104, 118), RGB(46, 74, 120),
     RGB(80, 116, 170), RGB(128, 168, 222), RGB(30, 52, 92), RGB(255, 255, 255), RGB(220, 230, 245),
     RGB(168, 174, 186), RGB(0xCE, 0xDD, 0xEE), RGB(214, 220, 232), RGB(150, 162, 184), RGB(58, 90, 140)},
    {RGB(0, 0, 0), RGB(0, 0, 0), RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0),
     RGB(72, 72, 72), RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0), RGB(128, 128, 128), RGB(0, 0, 0),
     RGB(0, 0, 0), RGB(255, 255, 255), RGB(0, 0, 0)},
    {RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 255, 255),
     RGB(255, 255, 255), RGB(255, 255, 255), RGB(200, 200, 200), RGB(0, 0, 0), RGB(0, 0, 0), RGB(255, 255, 255),
     RGB(128, 128, 128), RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255)},
};

// A bitmap being drawn, with its memory DC.
class Canvas {
 public:
  Canvas(int Width, int Height) : width_(Width), height_(Height) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(nullptr, Width, Height);
    old_ = SelectObject(dc_, bitmap_);
    // Starting see-through means that whatever is not drawn later, such as cut corners, stays
    // outside the window's shape.
    Fill({0, 0, Width, Height}, skin::kTransparent);
  }
  ~Canvas() {
    // The bitmap is taken out of the DC first, because GDI does not delete a bitmap that is still
    // selected into one.
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  // A copy would hold the same handles, and both destructors would free them.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Right and Bottom are exclusive, as FillRect takes them.
  void Fill(const Rect& R, COLORREF Colour) {
    const RECT r = {R.Left, R.Top, R.Right, R.Bottom};
    HBRUSH brush = CreateSolidBrush(Colour);
    FillRect(dc_, &r, brush);
    DeleteObject(brush);
  }
  // A rectangle with its corners cut off by Cut pixels, filled and edged.
  void Chamfered(const Rect& R, int Cut, COLORREF FillColour, COLORREF EdgeColour) {
    // Polygon draws its outline on the points themselves, so the exclusive right and bottom edges
    // are pulled in by one. For a width of 20 and a cut of 3, the top edge runs from x = 3 to x =
    // 16.
    const int l = R.Left, t = R.Top, r = R.Right - 1, b = R.Bottom - 1;
    const POINT points[] = {{l + Cut, t}, {r - Cut, t}, {r, t + Cut}, {r, b - Cut},
                            {r - Cut, b}, {l + Cut, b}, {l, b - Cut}, {l, t + Cut}};
    Shape(FillColour, EdgeColour, 1, [&] { Polygon(dc_, points, 8); });
  }
  void Oval(const Rect& R, COLORREF FillColour, COLORREF EdgeColour) {
    Shape(FillColour, EdgeColour, 1, [&] { Ellipse(dc_, R.Left, R.Top, R.Right, R.Bottom); });
  }
  // The outline has the fill's colour, so the shape includes the pixels its points lie on.
  void Poly(const std::vector<POINT>& Points, COLORREF Colour) {
    Shape(Colour, Colour, 1, [&] { Polygon(dc_, Points.data(), static_cast<int>(Points.size())); });
  }
  // A one-pixel line leaves out its end point, as LineTo does.
  void Line(int X1, int Y1, int X2, int Y2, int Width, COLORREF Colour) {
    HPEN pen = CreatePen(PS_SOLID, Width, Colour);
    HGDIOBJ old = SelectObject(dc_, pen);
    MoveToEx(dc_, X1, Y1, nullptr);
    LineTo(dc_, X2, Y2);
    SelectObject(dc_, old);
    DeleteObject(pen);
  }
  void Text(const char* Text, const Rect& R, int Height, COLORREF Colour) {
    // The negative height asks for the height of the characters, without the font's internal
    // leading.
    HFONT font = CreateFontA(-Height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(dc_, font);
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, Colour);
    RECT r = {R.Left, R.Top, R.Right, R.Bottom};
    // DT_VCENTER takes effect only together with DT_SINGLELINE.
    DrawTextA(dc_, Text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc_, old);
    DeleteObject(font);
  }
  bool Write(const std::string& Path) { return GdiWritePng(bitmap_, Path.c_str()); }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  // Selects a brush and a pen around one drawing call. The old objects go back before the new ones
  // are deleted, since a selected object must not be deleted.
  template <typename Draw>
  void Shape(COLORREF FillColour, COLORREF EdgeColour, int EdgeWidth, Draw DrawIt) {
    HBRUSH brush = CreateSolidBrush(FillColour);
    HPEN pen = CreatePen(PS_SOLID, EdgeWidth, EdgeColour);
    HGDIOBJ oldBrush = SelectObject(dc_, brush), oldPen = SelectObject(dc_, pen);
    DrawIt();
    SelectObject(dc_, oldBrush);
    SelectObject(dc_, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
  }

  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// A disc seen from above: silver, a ring of tracks and the hole.
void DrawDisc(Canvas& C, int Cx, int Cy, int Radius, const Palette& P) {
  // Ellipse leaves out the right and bottom edges, so the extra pixel keeps the disc centred on
  // Cx, Cy. Radius 6 gives a box 13 pixels wide.
  C.Oval({Cx - Radius, Cy - Radius, Cx + Radius + 1, Cy + Radius + 1}, P.Disc, P.Edge);
  const int ring = Radius * 2 / 3;
  // Small discs get no ring: radius 6 gives a ring of 4, which is drawn, while radius 5 gives 3,
  // which is not.
  if (ring > 3) C.Oval({Cx - ring, Cy - ring, Cx + ring + 1, Cy + ring + 1}, P.Disc, P.DiscRing);
  // At least one pixel, so that the hole does not vanish: radius 34 gives 8, radius 6 gives 1.
  const int hole = Radius / 4 > 1 ? Radius / 4 : 1;
  C.Oval({Cx - hole, Cy - hole, Cx + hole + 1, Cy + hole + 1}, P.Hole, P.Edge);
}

// The picture on a button's face, inside Box.
void DrawGlyph(Canvas& C, skin::Button B, bool SmallForm, const Rect& Box, COLORREF Colour) {
  // Here r and b are exclusive, so the Fill calls use them as they are, while points and lines use
  // r - 1 and b - 1.
  const int l = Box.Left, t = Box.Top, r = Box.Right, b = Box.Bottom;
  const int w = r - l, h = b - t, cx = (l + r) / 2;
  switch (B) {
    case skin::kOptions:  // a list of three lines
      for (int i = 0; i < 3; ++i) {
        // Multiplying before dividing spreads the lines over the height: for h = 13 they start at
        // 0, 6 and 12. Below a height of 9 they are one pixel thick, to keep gaps between them.
        const int y = t + (h - 1) * i / 2;
        C.Fill({l, y, r, y + (h >= 9 ? 2 : 1)}, Colour);
      }
      break;
    case skin::kOpenDisc:  // a folder
      C.Fill({l, t, l + w / 2, t + 2}, Colour);
      C.Fill({l, t + 2, r, b}, Colour);
      break;
    case skin::kHelp:
      C.Text("?", Box, h + 3, Colour);
      break;
    case skin::kEject:  // a triangle over a bar
      // The base stops at two thirds of the height to leave a gap above the bar. With h = 12 the
      // base is on row 7 and the bar on rows 10 and 11.
      C.Poly({{l, t + h * 2 / 3 - 1}, {cx, t}, {r - 1, t + h * 2 / 3 - 1}}, Colour);
      C.Fill({l, b - 2, r, b}, Colour);
      break;
    case skin::kMini:
      if (SmallForm) {  // back to the full form: a window
        C.Fill({l, t, r, t + 2}, Colour);
        C.Fill({l, t, l + 1, b}, Colour);
        C.Fill({r - 1, t, r, b}, Colour);
        C.Fill({l, b - 1, r, b}, Colour);
      } else {  // down to the small form: a bar
        C.Fill({l, b - 2, r, b}, Colour);
      }
      break;
    case skin::kHide:  // a cross
      C.Line(l, t, r - 1, b - 1, w >= 8 ? 2 : 1, Colour);
      C.Line(l, b - 1, r - 1, t, w >= 8 ? 2 : 1, Colour);
      break;
    default:
      break;
  }
}

// Inactive is used only for the title buttons of the full form; PaintSkin asks for no other button
// in that look.
enum class Look { Normal, Pressed, Hot, Inactive };

// One button bitmap: the background it sits on, its face and its picture.
bool PaintButton(const std::string& Folder, uint16_t Id, skin::Button B, bool SmallForm, const Rect& Where,
                 const Palette& P, Look L) {
  // Only the size of Where matters: each button is a bitmap of its own, drawn from 0, 0.
  Canvas c(Where.Right - Where.Left, Where.Bottom - Where.Top);
  const bool inTitle = !SmallForm && (B == skin::kMini || B == skin::kHide);
  // The ground shows at the face's cut corners and, without a face, all around the picture. It
  // therefore has to agree with the colours PaintFull and PaintSmall put behind the buttons.
  const COLORREF ground = SmallForm ? P.Body : inTitle ? (L == Look::Inactive ? P.TitleInactive : P.Title) : P.Panel;
  c.Fill({0, 0, c.Width(), c.Height()}, ground);
  const COLORREF face = L == Look::Hot ? P.FaceHot : L == Look::Pressed ? P.FacePressed : P.Face;
  const COLORREF glyph = L == Look::Inactive ? P.GlyphInactive : L == Look::Pressed ? P.GlyphPressed : P.Glyph;
  const int cut = c.Width() >= 16 ? 3 : 2;
  if (inTitle && L == Look::Normal) {
    // Title buttons show only their picture until the pointer comes.
  } else if (L != Look::Inactive) {
    c.Chamfered({0, 0, c.Width(), c.Height()}, cut, face, P.Edge);
  }
  // The picture is a square centred across the button, and moves one pixel right and down when
  // pressed. On a 24 by 20 button it has side 10 and starts at 7, 5, or at 8, 6 when pressed.
  const int pad = c.Width() >= 16 ? 5 : 2, shift = L == Look::Pressed ? 1 : 0;
  const int side = c.Height() - 2 * pad;
  const int left = (c.Width() - side) / 2 + shift, top = pad + shift;
  DrawGlyph(c, B, SmallForm, {left, top, left + side, top + side}, glyph);
  return c.Write(Folder + "/skin_" + std::to_string(Id) + ".png");
}

// The full form: a title band, the disc, the button column, the drive text and the link badge.
bool PaintFull(const std::string& Folder, uint16_t Id, const Palette& P, bool Active) {
  Canvas c(skin::kFullWidth, skin::kFullHeight);
  // The body comes first because every later part is painted over it. Its corners stay
  // see-through.
  c.Chamfered({0, 0, skin::kFullWidth, skin::kFullHeight}, 8, Active ? P.Body : P.BodyInactive, P.Edge);
  // The band keeps one pixel inside the body's edge and follows its 8 pixel corners. These are
  // plain numbers, as are the panel's below, so they do not follow a change of kFullWidth.
  c.Poly({{8, 1}, {110, 1}, {117, 8}, {117, 21}, {1, 21}, {1, 8}}, Active ? P.Title : P.TitleInactive);
  DrawDisc(c, 10, 11, 6, P);
  c.Fill({91, 23, 118, 105}, P.Panel);
  DrawDisc(c, skin::kFullAnimationX + skin::kAnimationWidth / 2, skin::kFullAnimationY + skin::kAnimationHeight / 2,
           34, P);
  const Rect& t = skin::kFullTextRect;
  c.Chamfered({t.Left, t.Top, t.Right, t.Bottom}, 2, P.Label, P.Edge);
  const Rect& k = skin::kLinkClickRect;
  // The badge is drawn one pixel higher and lower than the area that takes the click.
  c.Chamfered({k.Left, k.Top - 1, k.Right, k.Bottom + 1}, 2, P.Face, P.Edge);
  c.Line(k.Left + 4, (k.Top + k.Bottom) / 2, k.Right - 5, (k.Top + k.Bottom) / 2, 1, P.Glyph);
  return c.Write(Folder + "/skin_" + std::to_string(Id) + ".png");
}

// The small form: its tab and label, and the bar slid open by Step thirds to either side.
bool PaintSmall(const std::string& Folder, uint16_t Id, const Palette& P, int Step, bool Mirrored) {
  Canvas c(skin::kSmallWidth, skin::kSmallHeight);
  // At step 0 no bar is drawn, which leaves only the tab and the label.
  if (Step > 0) {
    const Rect& bar = Mirrored ? skin::kSmallBarMirrored : skin::kSmallBarNormal;
    // A bar 90 pixels wide shows 30, 60 and then all 90. The mirrored bar keeps its right end
    // fixed and grows to the left.
    const int reach = (bar.Right - bar.Left) * Step / 3;
    const Rect shown = Mirrored ? Rect{bar.Right - reach, bar.Top, bar.Right, bar.Bottom}
                                : Rect{bar.Left, bar.Top, bar.Left + reach, bar.Bottom};
    c.Chamfered(shown, 5, P.Body, P.Edge);
  }
  // The tab, joined to the label below it; nothing reaches past the collapsed strip.
  const Rect& tab = skin::kSmallTabRect;
  const int middle = (tab.Left + tab.Right) / 2;
  c.Chamfered(tab, 6, P.Body, P.Edge);
  DrawDisc(c, middle, (tab.Top + tab.Bottom) / 2, 12, P);
  const Rect& label = skin::kSmallTextRect;
  // This bridge starts on the tab's bottom edge row and wipes out the edge there, so the two parts
  // look like one. The label is drawn afterwards, so its own top edge stays whole.
  c.Fill({middle - 6, tab.Bottom - 1, middle + 6, label.Top}, P.Body);
  c.Chamfered({label.Left, label.Top - 2, label.Right, label.Bottom}, 3, P.Body, P.Edge);
  // Filled after the frame and one pixel inside its sides and bottom, so the label colour does not
  // cover the edge.
  c.Fill({label.Left + 1, label.Top, label.Right - 1, label.Bottom - 1}, P.Label);
  return c.Write(Folder + "/skin_" + std::to_string(Id) + ".png");
}

// An icon: the disc on a square tile.
bool PaintIcon(const std::string& Folder, uint16_t Id, int Side) {
  const Palette& p = kPalettes[0];
  Canvas c(Side, Side);
  // The whole tile in the edge colour, then a body one pixel smaller on each side, leaves a border
  // one pixel wide. No pixel stays see-through.
  c.Fill({0, 0, Side, Side}, p.Edge);
  c.Fill({1, 1, Side - 1, Side - 1}, p.Body);
  // A side of 32 gives centre 16 and radius 12, a side of 16 gives centre 8 and radius 6. Both are
  // large enough for the ring.
  DrawDisc(c, Side / 2, Side / 2, Side * 3 / 8, p);
  return c.Write(Folder + "/icon_" + std::to_string(Id) + ".png");
}

// Paints every picture of one skin. The results are chained with &&, so after the first failed
// write nothing more is painted and false comes back.
bool PaintSkin(const std::string& Folder, int Skin) {
  const skin::SkinBitmaps& s = skin::kSkins[Skin];
  const Palette& p = kPalettes[Skin];
  bool ok = PaintFull(Folder, s.FullActive, p, true) && PaintFull(Folder, s.FullInactive, p, false) &&
            PaintSmall(Folder, s.Strip, p, 0, false);
  for (int step = 1; step <= 3; ++step) {
    // Steps count from 1 but the id arrays from 0, hence step - 1.
    ok = ok && PaintSmall(Folder, s.Slide[step - 1], p, step, false) &&
         PaintSmall(Folder, s.SlideMirrored[step - 1], p, step, true);
  }
  for (int b = 0; b < skin::kButtonCount; ++b) {
    const auto button = static_cast<skin::Button>(b);
    const skin::ButtonBitmaps& full = s.Full[b];
    const skin::ButtonBitmaps& small = s.Small[b];
    const Rect& fullAt = skin::kFullButtons[b];
    Rect smallAt[skin::kButtonCount];
    // The unmirrored places are enough, because PaintButton takes nothing but the size from them.
    skin::SlidButtonRects(false, smallAt);
    ok = ok && PaintButton(Folder, full.Normal, button, false, fullAt, p, Look::Normal) &&
         PaintButton(Folder, full.Pressed, button, false, fullAt, p, Look::Pressed) &&
         PaintButton(Folder, full.Focused, button, false, fullAt, p, Look::Hot) &&
         PaintButton(Folder, small.Normal, button, true, smallAt[b], p, Look::Normal) &&
         PaintButton(Folder, small.Pressed, button, true, smallAt[b], p, Look::Pressed) &&
         PaintButton(Folder, small.Focused, button, true, smallAt[b], p, Look::Hot);
  }
  // The title buttons of an inactive window have ids of their own. Only their normal picture is
  // greyed; pressed and focused use the same looks as in an active window.
  for (const auto& [button, ids] : {std::pair{skin::kMini, s.InactiveMini}, std::pair{skin::kHide, s.InactiveHide}}) {
    const Rect& at = skin::kFullButtons[button];
    ok = ok && PaintButton(Folder, ids.Normal, button, false, at, p, Look::Inactive) &&
         PaintButton(Folder, ids.Pressed, button, false, at, p, Look::Pressed) &&
         PaintButton(Folder, ids.Focused, button, false, at, p, Look::Hot);
  }
  return ok;
}

}  // namespace

// Exits with 2 for wrong arguments, 1 when a picture could not be written and 0 otherwise, so a
// build step can stop on failure. Pictures written before a failure are left in the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin_painter FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = PaintIcon(folder, skin::kMainIcon, 32) && PaintIcon(folder, skin::kTrayIcon, 16);
  for (int s = 0; s < skin::kSkinCount && ok; ++s) ok = PaintSkin(folder, s);
  if (!ok) std::fprintf(stderr, "skin_painter: cannot write the pictures into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
