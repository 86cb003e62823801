// The main window's hover button: its hot picture while the pointer is over it, its normal one
// once the pointer has left, and the window's flag set and cleared with it.
#include <gtest/gtest.h>
#include <image_resources/image_resources.h>
#include <mfc/mfc.h>
#include <ui/hot_bitmap_button.h>
#include <ui/pump_messages.h>
#include <ui/skin_bitmaps.h>
#include <window_ui.h>

#include <vector>

#include "resource_library.h"

namespace {

// Whether the window shows the bitmap Id of the resource library where Child lies.
bool ShowsBitmap(HWND TopLevel, HWND Child, HMODULE Library, UINT Id) {
  WINDOW_UI_PICTURE picture = {};
  // This first call passes no buffer and serves to learn the picture's screen rectangle; the
  // second call takes the pixels once the buffer has been sized from it.
  if (!WindowUiTakePicture(TopLevel, &picture, nullptr, 0)) return false;
  const int width = picture.Screen.right - picture.Screen.left, height = picture.Screen.bottom - picture.Screen.top;
  std::vector<DWORD> pixels(size_t(width) * height);
  if (!WindowUiTakePicture(TopLevel, &picture, pixels.data(), DWORD(pixels.size()))) return false;
  RECT at;
  GetWindowRect(Child, &at);
  HBITMAP bitmap = LoadBitmapA(Library, MAKEINTRESOURCEA(Id));
  BITMAP shape = {};
  GetObjectA(bitmap, sizeof shape, &shape);
  // A missing bitmap or one of another size ends the comparison here: both loops test same first,
  // so neither pixel array is read with indexes that do not fit.
  bool same = bitmap && shape.bmWidth == at.right - at.left && shape.bmHeight == at.bottom - at.top;
  const auto* bits = static_cast<const DWORD*>(shape.bmBits);
  for (int y = 0; same && y < shape.bmHeight; ++y)
    for (int x = 0; same && x < shape.bmWidth; ++x) {
      // The picture covers the whole top-level window, so the child's pixel is moved by the
      // child's offset in it. With a picture 119 wide starting at (300, 200) and a child at (310,
      // 220), child pixel (2, 1) is index 21 * 119 + 12 = 2511.
      const DWORD shown = pixels[size_t(at.top - picture.Screen.top + y) * width + (at.left - picture.Screen.left + x)];
      // Only the low 24 bits hold the colour; the top byte is masked off on both sides so that it
      // cannot make equal colours differ.
      same = (shown & 0xFFFFFF) == (bits[size_t(y) * shape.bmWidth + x] & 0xFFFFFF);
    }
  if (bitmap) DeleteObject(bitmap);
  return same;
}

class HotBitmapButton : public test::ResourceLibraryTest {
 protected:
  void SetUp() override {
    GuiResponderReset(FALSE);
    ResourceLibraryTest::SetUp();
    // The base SetUp has to run first, since it loads Library, the module the button's bitmaps are
    // then looked up in.
    AfxSetResourceHandle(Library);
    ASSERT_TRUE(Parent.CreateEx(0, nullptr, "hover", WS_POPUP | WS_VISIBLE, 300, 200, 119, 155, nullptr, nullptr));
    const skin::Rect& r = skin::kFullButtons[skin::kOptions];
    // BS_OWNERDRAW leaves the drawing to the program, so the pictures the tests find do not come
    // from the system's own button look.
    ASSERT_TRUE(Options.Create(nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                               {r.Left, r.Top, r.Right, r.Bottom}, &Parent, skin::kButtonIds[skin::kOptions]));
    // The button is given the address of the fixture's flag, so OverButton has to outlive the
    // button's use of it; TearDown destroys the window while the flag still exists.
    Options.SetOverButtonFlag(&OverButton);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the child before its parent, and both windows before
    // the base class frees the library their bitmaps come from.
    Options.DestroyWindow();
    Parent.DestroyWindow();
    AfxSetResourceHandle(nullptr);
    ResourceLibraryTest::TearDown();
  }
  // Client is a copy, so it can be turned into screen coordinates in place. Pumping before
  // returning lets the windows handle the move before a test looks at the result.
  void MoveTo(HWND Window, POINT Client) {
    ClientToScreen(Window, &Client);
    InputMouseMove(Client);
    ui::PumpMessages();
  }

  CWnd Parent;
  CHotBitmapButton Options;
  BOOL OverButton = FALSE;
};

TEST_F(HotBitmapButton, ShowsItsHotPictureWhileThePointerIsOverIt) {
  const skin::ButtonBitmaps& ids = skin::kSkins[0].Full[skin::kOptions];
  ASSERT_TRUE(Options.SetBitmapIds(ids.Normal, ids.Pressed, ids.Focused));
  ui::PumpMessages();
  EXPECT_TRUE(ShowsBitmap(Parent, Options, Library, ids.Normal));

  MoveTo(Options, {4, 4});
  EXPECT_TRUE(Options.Hovering());
  EXPECT_TRUE(OverButton);
  EXPECT_TRUE(ShowsBitmap(Parent, Options, Library, ids.Focused)) << "the hot picture";

  // The point lies in the parent but off the button, so the pointer leaves the button without
  // leaving the window.
  MoveTo(Parent, {10, 140});
  ui::PumpMessages();
  EXPECT_FALSE(Options.Hovering());
  EXPECT_FALSE(OverButton);
  EXPECT_TRUE(ShowsBitmap(Parent, Options, Library, ids.Normal));

  // Pressed, it shows the pressed picture, whatever the hover.
  POINT screen = {4, 4};
  // The press goes straight to the button, with no MoveTo before it, after the step above has seen
  // the hover end.
  ClientToScreen(Options, &screen);
  InputMouseButton(screen, VK_LBUTTON, TRUE);
  ui::PumpMessages();
  EXPECT_TRUE(ShowsBitmap(Parent, Options, Library, ids.Pressed));
  // The release ends the press before TearDown destroys the button.
  InputMouseButton(screen, VK_LBUTTON, FALSE);
  ui::PumpMessages();
}

TEST_F(HotBitmapButton, ABitmapThatIsNotThereLeavesTheButtonBlank) {
  // None of the three ids is expected in the library, so the call has to report failure, yet the
  // hover state must not depend on having pictures.
  EXPECT_FALSE(Options.SetBitmapIds(4242, 4243, 4244));
  MoveTo(Options, {4, 4});
  EXPECT_TRUE(Options.Hovering()) << "hovering still tracked, with nothing to show";
}

}  // namespace
