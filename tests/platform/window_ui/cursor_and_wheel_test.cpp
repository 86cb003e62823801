// The cursor a window chooses as the pointer moves over it (WM_SETCURSOR's default handling: the
// parent first, then the class's cursor in the client area, the arrow on the frame; the I-beam
// over an edit), a busy
// window that keeps the wait cursor over its children, and the wheel reaching the focus window
// and, when that does not scroll, its parent.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <string>
#include <vector>

namespace {

bool gBusy = false;              // the frame keeps the cursor it set
std::vector<std::string> gWheel;  // "frame DELTA" and "list DELTA" as each window takes a turn

LRESULT Frame(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_SETCURSOR && gBusy) return TRUE;
  if (Message == WM_MOUSEWHEEL) {
    gWheel.push_back("frame " + std::to_string(GET_WHEEL_DELTA_WPARAM(WParam)));
    return 0;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

// A child that leaves the wheel to the default handling.
LRESULT List(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_MOUSEWHEEL) gWheel.push_back("list " + std::to_string(GET_WHEEL_DELTA_WPARAM(WParam)));
  return DefWindowProcA(Window, Message, WParam, LParam);
}

HWND MakeOfClass(const char* Name, WNDPROC Procedure, LPCSTR Cursor, DWORD Style, RECT Place, HWND Parent) {
  WNDCLASSA c = {};
  c.lpfnWndProc = Procedure;
  c.lpszClassName = Name;
  c.hCursor = LoadCursorA(nullptr, Cursor);
  RegisterClassA(&c);
  return CreateWindowExA(0, Name, Name, Style | WS_VISIBLE, Place.left, Place.top, Place.right - Place.left,
                         Place.bottom - Place.top, Parent, nullptr, nullptr, nullptr);
}

class CursorAndWheel : public ::testing::Test {
 protected:
  void SetUp() override {
    gBusy = false;
    gWheel.clear();
    SetCursor(nullptr);
    Top = MakeOfClass("CursorFrame", Frame, IDC_CROSS, WS_OVERLAPPED | WS_CAPTION, {0, 0, 300, 200}, nullptr);
    Child = MakeOfClass("CursorList", List, IDC_HAND, WS_CHILD, {20, 20, 120, 120}, Top);
    Pump();
  }
  void TearDown() override {
    ReleaseCapture();
    DestroyWindow(Top);
    InputMouseMove({-100, -100});  // the pointer off every window for the next test
    Pump();
    SetCursor(nullptr);
  }
  void Pump() {
    MSG msg;
    for (int n = 0; n < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&msg);
  }
  // The cursor after the pointer moved to a point of the frame's client area.
  HCURSOR CursorAt(POINT Client) {
    ClientToScreen(Top, &Client);
    InputMouseMove(Client);
    Pump();
    return GetCursor();
  }
  HWND Top = nullptr, Child = nullptr;
};

TEST_F(CursorAndWheel, EachWindowShowsItsClassCursorAndTheFrameTheArrow) {
  const HCURSOR hand = LoadCursorA(nullptr, IDC_HAND), cross = LoadCursorA(nullptr, IDC_CROSS),
                arrow = LoadCursorA(nullptr, IDC_ARROW), beam = LoadCursorA(nullptr, IDC_IBEAM);
  ASSERT_TRUE(hand && cross && arrow && beam);
  // The standard controls have theirs.
  CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE, 150, 20, 100, 30, Top, nullptr, nullptr, nullptr);
  CreateWindowExA(0, "Button", "Go", WS_CHILD | WS_VISIBLE, 150, 60, 100, 30, Top, nullptr, nullptr, nullptr);
  EXPECT_EQ(hand, CursorAt({50, 50}));
  EXPECT_EQ(cross, CursorAt({200, 150}));
  EXPECT_EQ(beam, CursorAt({200, 30}));
  EXPECT_EQ(arrow, CursorAt({200, 70}));
  RECT frame;
  GetWindowRect(Top, &frame);
  InputMouseMove({frame.left + 100, frame.top + 5});  // on the caption
  Pump();
  EXPECT_EQ(arrow, GetCursor());
  // A press chooses too; with the capture held the window's own choice stays.
  SetCapture(Child);
  SetCursor(arrow);
  EXPECT_EQ(arrow, CursorAt({50, 50}));
  ReleaseCapture();
  POINT press = {60, 60};
  ClientToScreen(Top, &press);
  InputMouseButton(press, VK_LBUTTON, TRUE);
  Pump();
  EXPECT_EQ(hand, GetCursor());
  InputMouseButton(press, VK_LBUTTON, FALSE);
  Pump();

  EXPECT_EQ(nullptr, LoadCursorA(GetModuleHandleA(nullptr), IDC_ARROW)) << "a module keeps no cursors";
}

TEST_F(CursorAndWheel, ABusyParentKeepsTheWaitCursorOverItsChildren) {
  gBusy = true;
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  EXPECT_EQ(nullptr, SetCursor(wait));
  EXPECT_EQ(wait, CursorAt({50, 50}));
  EXPECT_EQ(wait, CursorAt({200, 150}));
  gBusy = false;
  EXPECT_EQ(LoadCursorA(nullptr, IDC_HAND), CursorAt({50, 50}));
}

TEST_F(CursorAndWheel, TheWheelGoesToTheFocusAndOnToItsParent) {
  SetFocus(Child);
  EXPECT_TRUE(InputMouseWheel({50, 50}, WHEEL_DELTA));
  EXPECT_TRUE(InputMouseWheel({50, 50}, -2 * WHEEL_DELTA));
  Pump();
  EXPECT_EQ((std::vector<std::string>{"list 120", "frame 120", "list -240", "frame -240"}), gWheel);
  gWheel.clear();
  SetFocus(Top);
  InputMouseWheel({50, 50}, WHEEL_DELTA);
  Pump();
  EXPECT_EQ((std::vector<std::string>{"frame 120"}), gWheel);
}

}  // namespace
