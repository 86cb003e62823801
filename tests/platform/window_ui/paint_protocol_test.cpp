// The paint protocol and our own frame: WM_PAINT after posted messages and parents before
// children, BeginPaint clipped to what was invalidated, the background erased only when asked,
// the client area inside the frame, and the frame's parts under the mouse.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <string>
#include <vector>

namespace {

// Both windows share one procedure and write to this one log, so it keeps the order between parent
// and child as well as within each. Tests clear it to look only at what a later step caused.
std::vector<std::string> gTold;
COLORREF gFill = RGB(0, 0, 0);

LRESULT Recording(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  // GetParent also gives the owner of a popup, so the WS_CHILD style is tested too before a window
  // counts as the child.
  const std::string who = GetParent(Window) && (GetWindowLongA(Window, GWL_STYLE) & WS_CHILD) ? "child" : "frame";
  switch (Message) {
    case WM_PAINT: {
      // Logged before BeginPaint because BeginPaint itself sends WM_NCPAINT and WM_ERASEBKGND;
      // that is why "paint" stands ahead of "frame" and "erase" in the expected lists.
      gTold.push_back(who + " paint");
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Window, &ps);
      RECT client;
      GetClientRect(Window, &client);
      HBRUSH brush = CreateSolidBrush(gFill);
      FillRect(dc, &client, brush);  // clipped to what was invalidated
      DeleteObject(brush);
      EndPaint(Window, &ps);
      return 0;
    }
    // Only logged here: the break leads on to DefWindowProcA, which erases with the class brush,
    // draws the frame for WM_NCPAINT and destroys the window for WM_CLOSE.
    case WM_ERASEBKGND: gTold.push_back(who + " erase"); break;
    case WM_NCPAINT: gTold.push_back(who + " frame"); break;
    case WM_USER: gTold.push_back(who + " posted"); return 0;
    case WM_CLOSE: gTold.push_back(who + " close"); break;
    default: break;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

class PaintProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA c = {};
    c.lpfnWndProc = Recording;
    c.lpszClassName = "PaintRecording";
    // A class names a system colour as its index plus one, so that colour 0 is not taken for no
    // brush.
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassA(&c);
  }
  void SetUp() override {
    gTold.clear();
    gFill = RGB(0, 0, 0);
    // Made without WS_VISIBLE, so nothing is painted until a test shows it. The child has the
    // style but stays unseen as long as its parent is hidden.
    Frame = CreateWindowExA(0, "PaintRecording", "Frame", WS_POPUP | WS_CAPTION | WS_SYSMENU, 50, 40, 200, 150,
                            nullptr, nullptr, nullptr, nullptr);
    Child = CreateWindowExA(0, "PaintRecording", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 40, 30, Frame,
                            reinterpret_cast<HMENU>(5), nullptr, nullptr);
    ASSERT_NE(nullptr, Child);
  }
  void TearDown() override {
    // The close box test has already destroyed the frame by now. Destroying it takes the child
    // along.
    if (IsWindow(Frame)) DestroyWindow(Frame);
  }
  // Handles what is queued (bounded), as a message loop would.
  static void Pump() {
    MSG msg;
    // Taking WM_PAINT off the queue does not validate anything, only BeginPaint does. A window
    // left invalid would be offered WM_PAINT again and again, and the bound ends that.
    for (int n = 0; n < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&msg);
  }
  static COLORREF PixelAt(HWND Window, int X, int Y) {
    HDC dc = GetDC(Window);
    const COLORREF c = GetPixel(dc, X, Y);
    ReleaseDC(Window, dc);
    return c;
  }
  HWND Frame = nullptr, Child = nullptr;
};

TEST_F(PaintProtocol, PaintComesAfterPostedMessagesParentFirstAndOnlyOnce) {
  ShowWindow(Frame, SW_SHOW);
  // Posted after ShowWindow made the frame due for painting, yet handled first: WM_PAINT is handed
  // out only when no posted message waits.
  PostMessageA(Frame, WM_USER, 0, 0);
  Pump();
  EXPECT_EQ((std::vector<std::string>{"frame posted", "frame paint", "frame frame", "frame erase", "child paint",
                                      "child frame", "child erase"}),
            gTold);
  // Validated: nothing more to paint.
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  // A hidden window is never painted.
  ShowWindow(Frame, SW_HIDE);
  InvalidateRect(Frame, nullptr, TRUE);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(PaintProtocol, BeginPaintClipsToWhatWasInvalidatedAndErasesOnlyWhenAsked) {
  ShowWindow(Frame, SW_SHOW);
  // The first paint is white and the next one blue, so a pixel's colour tells which of the two
  // reached it last.
  gFill = RGB(255, 255, 255);
  Pump();
  gTold.clear();
  gFill = RGB(0, 0, 255);
  // In client coordinates, x 100 to 120 and y 60 to 80, clear of the child that begins at (10, 10)
  // and is 40 by 30. The procedure fills the whole client area, so only the clipping keeps x = 90
  // and x = 130 white while x = 110 turns blue.
  const RECT spot = {100, 60, 120, 80};
  InvalidateRect(Frame, &spot, FALSE);
  Pump();
  EXPECT_EQ(std::vector<std::string>{"frame paint"}, gTold) << "no erase asked, no frame due, the child not under it";
  EXPECT_EQ(RGB(0, 0, 255), PixelAt(Frame, 110, 70));
  EXPECT_EQ(RGB(255, 255, 255), PixelAt(Frame, 130, 70)) << "outside the update region";
  EXPECT_EQ(RGB(255, 255, 255), PixelAt(Frame, 90, 70));

  // The parent repainted under a child paints the child again over it.
  gTold.clear();
  // Overlaps the child from (10, 10) to (30, 30), border included, so the child gets a frame
  // message. The frame's own border is not touched, hence no "frame frame".
  const RECT underChild = {0, 0, 30, 30};
  InvalidateRect(Frame, &underChild, TRUE);
  Pump();
  EXPECT_EQ((std::vector<std::string>{"frame paint", "frame erase", "child paint", "child frame", "child erase"}),
            gTold);
}

// What a window draws outside its paint lands under its children unless it clips them.
TEST_F(PaintProtocol, AWindowThatClipsItsChildrenDrawsAroundThem) {
  ShowWindow(Frame, SW_SHOW);
  gFill = RGB(255, 255, 255);
  Pump();
  // The clipping pass must come first: it needs the child still white from its own paint, and the
  // second pass then covers it with red. Nothing is pumped between the two, so no repaint restores
  // the child.
  for (const bool clips : {true, false}) {
    SCOPED_TRACE(clips ? "clips its children" : "draws over them");
    const LONG style = GetWindowLongA(Frame, GWL_STYLE);
    SetWindowLongA(Frame, GWL_STYLE, clips ? style | WS_CLIPCHILDREN : style & ~WS_CLIPCHILDREN);
    HDC dc = GetDC(Frame);
    RECT client;
    GetClientRect(Frame, &client);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &client, red);
    DeleteObject(red);
    ReleaseDC(Frame, dc);
    EXPECT_EQ(RGB(255, 0, 0), PixelAt(Frame, 100, 100));
    EXPECT_EQ(clips ? RGB(255, 255, 255) : RGB(255, 0, 0), PixelAt(Child, 10, 10));
  }
}

TEST_F(PaintProtocol, TheClientAreaLiesInsideTheFrameAndCaption) {
  RECT client, window;
  GetClientRect(Frame, &client);
  GetWindowRect(Frame, &window);
  // The one edge width is used for all four sides. With an edge of 3 and a caption of 19, say, the
  // client area would be 200 - 6 = 194 wide and 150 - 6 - 19 = 125 high.
  const int edge = GetSystemMetrics(SM_CXDLGFRAME), caption = GetSystemMetrics(SM_CYCAPTION);
  EXPECT_EQ(200 - 2 * edge, client.right);
  EXPECT_EQ(150 - 2 * edge - caption, client.bottom);
  // A child's place is in its parent's client area.
  GetWindowRect(Child, &window);
  // GetWindowRect answers in screen coordinates and includes the child's border, so the border
  // adds nothing to the sum: the frame's place, its edge, then the child's offset of 10.
  EXPECT_EQ(50 + edge + 10, window.left);
  EXPECT_EQ(40 + edge + caption + 10, window.top);
  RECT adjusted = {0, 0, 100, 50};
  AdjustWindowRectEx(&adjusted, WS_POPUP | WS_CAPTION, FALSE, WS_EX_CLIENTEDGE);
  // The rectangle grows outwards from the client area: WS_EX_CLIENTEDGE adds 2 on each side, and
  // the caption counts at the top only.
  EXPECT_EQ((std::vector<LONG>{-edge - 2, -edge - 2 - caption, 100 + edge + 2, 50 + edge + 2}),
            (std::vector<LONG>{adjusted.left, adjusted.top, adjusted.right, adjusted.bottom}));
}

TEST_F(PaintProtocol, TheMouseFindsTheFramesPartsAndTheCloseBoxCloses) {
  ShowWindow(Frame, SW_SHOW);
  Pump();
  RECT w;
  GetWindowRect(Frame, &w);
  const int caption = GetSystemMetrics(SM_CYCAPTION), edge = GetSystemMetrics(SM_CXDLGFRAME);
  struct Case {
    POINT At;
    LRESULT Hit;
  };
  // Screen points, as WM_NCHITTEST takes them. The frame spans x 50 to 250, so the last point, at
  // x = 255, is just off its right side.
  const Case cases[] = {
      {{w.left + 20, w.top + edge + caption / 2}, HTCAPTION},
      {{w.right - edge - 10, w.top + edge + caption / 2}, HTCLOSE},
      {{w.left + 1, w.top + 60}, HTBORDER},
      {{w.left + 100, w.top + 100}, HTCLIENT},
      {{w.right + 5, w.top + 5}, HTNOWHERE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Hit, SendMessageA(Frame, WM_NCHITTEST, 0, MAKELPARAM(c.At.x, c.At.y))) << c.At.x << "," << c.At.y;

  gTold.clear();
  // The point the hit test has just called HTCLOSE, so the click relies on the order of the cases
  // above.
  const POINT close = cases[1].At;
  ASSERT_TRUE(InputMouseButton(close, VK_LBUTTON, TRUE));
  InputMouseButton(close, VK_LBUTTON, FALSE);
  Pump();
  EXPECT_EQ(std::vector<std::string>{"frame close"}, gTold);
  EXPECT_FALSE(IsWindow(Frame)) << "the default answer to WM_CLOSE destroys it";
}

TEST_F(PaintProtocol, AWindowTooLargeToDrawIsPaintedIntoNothing) {
  // Larger than any surface the drawing library makes: painting goes on, drawing nothing.
  MoveWindow(Frame, 0, 0, 60000, 60000, FALSE);
  ShowWindow(Frame, SW_SHOW);
  Pump();
  // Both windows still go through WM_PAINT and WM_NCPAINT; only the two erase entries of the
  // ordinary sequence are absent.
  EXPECT_EQ((std::vector<std::string>{"frame paint", "frame frame", "child paint", "child frame"}), gTold)
      << "no DC to erase with";
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "validated all the same";
  EXPECT_FALSE(WindowUiWritePng(Frame, (testing::TempDir() + "/too_large.png").c_str()));
}

}  // namespace
