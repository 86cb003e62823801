// The X windows of the top-level windows, and the display's input fed into input routing.
#include "x11_display.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>

#include "x11_keys.h"

namespace present {
namespace {

// Mirrors each shown top-level window in an X window of its own, kept in one map. Showing a window
// takes its picture from the layer, makes or moves the X window, shapes it, maps it and sends the
// pixels. The pixels are kept, so an exposed window is redrawn without asking the layer again.
// Showing and cursor changes merely queue X requests; handling events afterwards flushes them and
// passes input on.
constexpr int kTrueColourDepth = 24;
constexpr long kEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                         KeyReleaseMask;
constexpr unsigned kLeftButton = Button1, kRightButton = Button3, kWheelAway = Button4, kWheelToward = Button5;
constexpr int kMaxTyped = 16;

long WidthOf(const RECT& R) { return R.right - R.left; }
long HeightOf(const RECT& R) { return R.bottom - R.top; }
bool SamePlace(const RECT& A, const RECT& B) {
  return A.left == B.left && A.top == B.top && A.right == B.right && A.bottom == B.bottom;
}

// The display's own shape for each of the system's cursors; any other is shown as the arrow.
unsigned FontShapeOf(HCURSOR Wanted) {
  struct Shape {
    LPCSTR Id;
    unsigned Font;
  };
  static const Shape kShapes[] = {
      {IDC_WAIT, XC_watch}, {IDC_HAND, XC_hand2}, {IDC_IBEAM, XC_xterm}, {IDC_CROSS, XC_crosshair}};
  // Loading a system cursor without an instance gives the same shared handle each time, so handles
  // can be compared and none needs freeing.
  for (const Shape& s : kShapes)
    if (Wanted == LoadCursorA(nullptr, s.Id)) return s.Font;
  return XC_left_ptr;
}

}  // namespace

// Until the object exists nothing else owns the connection, so the failure path after opening
// closes it by hand.
std::unique_ptr<X11Display> X11Display::Open() {
  const char* name = std::getenv("DISPLAY");
  Display* connection = XOpenDisplay(nullptr);
  if (!connection) {
    std::fprintf(stderr, "presenter: cannot open the X display \"%s\"; windows stay in memory\n", name ? name : "");
    return nullptr;
  }
  int shapeEvent = 0, shapeError = 0;
  // Pixels are later sent as 32-bit values without conversion, which a palette or a shallower
  // display could not show.
  if (DefaultDepth(connection, DefaultScreen(connection)) < kTrueColourDepth ||
      DefaultVisual(connection, DefaultScreen(connection))->c_class != TrueColor ||
      !XShapeQueryExtension(connection, &shapeEvent, &shapeError)) {
    std::fprintf(stderr, "presenter: the X display needs 24-bit true colour and the shape extension\n");
    XCloseDisplay(connection);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<X11Display>(new X11Display(connection));
}

// Windows and cursors are freed through the connection, so it closes last.
X11Display::~X11Display() {
  for (auto& [top, shown] : Windows) XDestroyWindow(Connection_, shown.X);
  for (auto& [shape, cursor] : FontCursors) XFreeCursor(Connection_, cursor);
  XCloseDisplay(Connection_);
}

X11Display::Shown& X11Display::Make(HWND TopLevel, const RECT& Place) {
  // A first lookup inserts an entry whose X is 0, which marks that no X window exists yet. The
  // reference stays valid while other entries come and go, as map nodes do not move.
  Shown& s = Windows[TopLevel];
  if (!s.X) {
    const int screen = DefaultScreen(Connection_);
    XSetWindowAttributes a = {};
    a.override_redirect = True;  // placed where the layer says, framed by the layer
    a.event_mask = kEvents;
    a.background_pixel = BlackPixel(Connection_, screen);
    s.X = XCreateWindow(Connection_, RootWindow(Connection_, screen), Place.left, Place.top, WidthOf(Place),
                        HeightOf(Place), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
    // UseCursor reaches only windows that already exist, so a new one must pick up the current
    // cursor here.
    if (Current != None) XDefineCursor(Connection_, s.X, Current);
    s.Place = Place;
  } else if (!SamePlace(s.Place, Place)) {
    XMoveResizeWindow(Connection_, s.X, Place.left, Place.top, WidthOf(Place), HeightOf(Place));
    s.Place = Place;
  }
  return s;
}

void X11Display::Destroy(HWND TopLevel) {
  auto it = Windows.find(TopLevel);
  if (it == Windows.end()) return;
  XDestroyWindow(Connection_, it->second.X);
  Windows.erase(it);
}

void X11Display::UseCursor(HCURSOR Shape) {
  Cursor cursor = None;
  if (Shape) {
    const unsigned font = FontShapeOf(Shape);
    auto it = FontCursors.find(font);
    // Each font shape is created once and kept until the destructor frees it.
    if (it == FontCursors.end()) it = FontCursors.emplace(font, XCreateFontCursor(Connection_, font)).first;
    cursor = it->second;
  }
  if (cursor == Current) return;
  Current = cursor;
  for (auto& [top, shown] : Windows) XDefineCursor(Connection_, shown.X, Current);
}

void X11Display::Show(HWND TopLevel) {
  WINDOW_UI_PICTURE picture = {};
  // This first look passes no buffer and learns only the size and state; failure is taken to mean
  // the window is gone.
  if (!WindowUiTakePicture(TopLevel, &picture, nullptr, 0)) return Destroy(TopLevel);
  const long width = WidthOf(picture.Screen), height = HeightOf(picture.Screen);
  auto it = Windows.find(TopLevel);
  if (!picture.Shown || width <= 0 || height <= 0) {
    // Hiding keeps the X window and its pixels, so showing it again needs no new window.
    if (it != Windows.end() && it->second.Mapped) XUnmapWindow(Connection_, it->second.X);
    if (it != Windows.end()) it->second.Mapped = false;
    return;
  }
  // One 32-bit value for each pixel: 640 by 480 takes 307200 entries. Widening before the
  // multiplication keeps the product from overflowing.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  // Not drawn yet, or sized since the first look: the drawing to come brings it here again.
  if (!WindowUiTakePicture(TopLevel, &picture, pixels.data(), static_cast<DWORD>(pixels.size())) || !picture.Drawn ||
      WidthOf(picture.Screen) != width || HeightOf(picture.Screen) != height)
    return;
  // Uses the place from the second look, so a move between the two looks is followed.
  Shown& s = Make(TopLevel, picture.Screen);
  s.Pixels = std::move(pixels);
  // Shaped before it is mapped, or the full rectangle could flash up first.
  Shape(TopLevel, s.X);
  // Raised only when going from hidden to shown; a mere redraw leaves the stacking order alone.
  if (!s.Mapped) XMapRaised(Connection_, s.X);
  s.Mapped = true;
  Put(s);
}

void X11Display::Shape(HWND TopLevel, ::Window X) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  std::vector<XRectangle> rectangles;
  // ERROR means the window has no region and gets its full rectangle back. An empty region is
  // different: it yields no rectangles and leaves nothing visible.
  const bool shaped = GetWindowRgn(TopLevel, region) != ERROR;
  if (shaped) {
    // Asked without a buffer, the call returns the bytes needed; the second call fills them.
    const DWORD size = GetRegionData(region, 0, nullptr);
    std::vector<char> data(size);
    auto* rgn = reinterpret_cast<RGNDATA*>(data.data());
    if (size >= sizeof(RGNDATAHEADER) && GetRegionData(region, size, rgn) == size) {
      const auto* rects = reinterpret_cast<const RECT*>(rgn->Buffer);
      // Right and bottom lie just outside a rectangle, so plain differences give the size: left
      // 10, right 50 is 40 wide.
      for (DWORD i = 0; i < rgn->rdh.nCount; ++i)
        rectangles.push_back({static_cast<short>(rects[i].left), static_cast<short>(rects[i].top),
                              static_cast<unsigned short>(rects[i].right - rects[i].left),
                              static_cast<unsigned short>(rects[i].bottom - rects[i].top)});
    }
  }
  DeleteObject(region);
  if (shaped)
    XShapeCombineRectangles(Connection_, X, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                            ShapeSet, Unsorted);
  else
    XShapeCombineMask(Connection_, X, ShapeBounding, 0, 0, None, ShapeSet);
}

// Wraps the kept pixels in a temporary image without copying them. The image must let go of them
// before it is destroyed, since XDestroyImage would free them.
void X11Display::Put(const Shown& S) {
  const int width = WidthOf(S.Place), height = HeightOf(S.Place);
  // The image is read by the window's size, so a buffer of another size could be read past its
  // end.
  if (S.Pixels.size() != static_cast<size_t>(width) * height) return;
  const int screen = DefaultScreen(Connection_);
  // Rows follow each other without gaps, 4 bytes a pixel: 2560 bytes for a width of 640.
  XImage* image = XCreateImage(Connection_, DefaultVisual(Connection_, screen), DefaultDepth(Connection_, screen),
                               ZPixmap, 0, reinterpret_cast<char*>(const_cast<uint32_t*>(S.Pixels.data())), width,
                               height, 32, width * 4);
  if (!image) return;
  XPutImage(Connection_, S.X, DefaultGC(Connection_, screen), image, 0, 0, 0, 0, width, height);
  image->data = nullptr;  // the pixels stay ours
  XDestroyImage(image);
}

// Null when no entry has this X window, as for an event still queued after its window was
// destroyed.
HWND X11Display::OwnerOf(::Window X) const {
  for (const auto& [top, shown] : Windows)
    if (shown.X == X) return top;
  return nullptr;
}

void X11Display::HandleEvents() {
  while (XPending(Connection_)) {
    XEvent event;
    XNextEvent(Connection_, &event);
    // A count above 0 says more exposures follow for this window. The whole picture is sent once,
    // at the last; the earlier ones fall through to Input, which ignores them.
    if (event.type == Expose && event.xexpose.count == 0) {
      if (HWND top = OwnerOf(event.xexpose.window)) Put(Windows[top]);
    } else {
      Input(event);
    }
  }
  XFlush(Connection_);
}

// Mouse positions are passed in root window coordinates, the same ones the X windows are placed
// by.
void X11Display::Input(XEvent& Event) {
  switch (Event.type) {
    case ButtonPress:
    case ButtonRelease: {
      const unsigned button = Event.xbutton.button;
      // The wheel: a press for each notch.
      if (button == kWheelAway || button == kWheelToward) {
        // The matching release is swallowed, so a notch counts once.
        if (Event.type == ButtonPress)
          InputMouseWheel({Event.xbutton.x_root, Event.xbutton.y_root},
                          static_cast<short>(button == kWheelAway ? WHEEL_DELTA : -WHEEL_DELTA));
        return;
      }
      if (button != kLeftButton && button != kRightButton) return;
      // Windows that bypass the window manager take the keyboard when clicked.
      if (Event.type == ButtonPress) XSetInputFocus(Connection_, Event.xbutton.window, RevertToParent, CurrentTime);
      InputMouseButton({Event.xbutton.x_root, Event.xbutton.y_root}, button == kLeftButton ? VK_LBUTTON : VK_RBUTTON,
                       Event.type == ButtonPress);
      return;
    }
    case MotionNotify: InputMouseMove({Event.xmotion.x_root, Event.xmotion.y_root}); return;
    case KeyPress:
    case KeyRelease: {
      char typed[kMaxTyped + 1] = {};
      KeySym symbol = NoSymbol;
      // XLookupString adds no closing zero; the array has one byte more than the limit so that it
      // can be added below.
      const int length = XLookupString(&Event.xkey, typed, kMaxTyped, &symbol, nullptr);
      // A symbol without a virtual key sends no key, but may still send text.
      if (const UINT vk = VirtualKeyOf(symbol)) InputKey(vk, Event.type == KeyPress);
      // Printable characters go as typed text too; control characters are the keys themselves.
      const auto first = static_cast<unsigned char>(typed[0]);
      // Pressing "a" sends key A and then the text "a"; Return, which yields 0x0D, sends only its
      // key. Releases never send text.
      if (Event.type == KeyPress && length > 0 && first >= ' ' && first != 0x7F) {
        typed[length] = '\0';
        InputText(typed);
      }
      return;
    }
    default: return;
  }
}

}  // namespace present
