// The window tree as programs see it: parents, owners and children, the z-order with its
// top-most band, rectangles and what lies under a point, focus and activation, subclassing.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> gTold;  // what the windows were told, in order ("class message")

LRESULT TreeProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  char name[32] = "";
  GetClassNameA(Window, name, sizeof name);
  switch (Message) {
    case WM_SETFOCUS: gTold.push_back(std::string(name) + " setfocus"); break;
    case WM_KILLFOCUS: gTold.push_back(std::string(name) + " killfocus"); break;
    case WM_ACTIVATE: gTold.push_back(std::string(name) + (WParam ? " active" : " inactive")); break;
    case WM_ENABLE: gTold.push_back(std::string(name) + (WParam ? " enabled" : " disabled")); break;
    case WM_DESTROY: gTold.push_back(std::string(name) + " destroy"); break;
    default: break;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

class WindowTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"ZevFrame", "ZevPanel", "ZevButton", "ZevPopup"}) {
      WNDCLASSA c = {};
      c.lpfnWndProc = TreeProcedure;
      c.lpszClassName = name;
      RegisterClassA(&c);
    }
  }
  void SetUp() override {
    gTold.clear();
    Frame = Make(0, "ZevFrame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, nullptr, 0);
    Panel = Make(0, "ZevPanel", WS_CHILD | WS_VISIBLE, 10, 20, 200, 100, Frame, 100);
    Button = Make(0, "ZevButton", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, Panel, 101);
    Popup = Make(0, "ZevPopup", WS_POPUP | WS_VISIBLE, 150, 150, 100, 100, Panel, 0);
    gTold.clear();
  }
  void TearDown() override {
    if (IsWindow(Frame)) DestroyWindow(Frame);
    if (IsWindow(Popup)) DestroyWindow(Popup);
  }
  static HWND Make(DWORD ExStyle, const char* Class, DWORD Style, int X, int Y, int W, int H, HWND Parent, int Id) {
    return CreateWindowExA(ExStyle, Class, Class, Style, X, Y, W, H, Parent, reinterpret_cast<HMENU>(intptr_t(Id)),
                           nullptr, nullptr);
  }
  // How far the frame's client area lies inside it (its sizing frame and caption).
  static RECT FrameInset() {
    RECT r = {0, 0, 0, 0};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    return {-r.left, -r.top, r.right, r.bottom};
  }
  HWND Frame = nullptr, Panel = nullptr, Button = nullptr, Popup = nullptr;
};

TEST_F(WindowTreeTest, ChildrenSitInTheirParentAndOwnedWindowsBelongToTheTopLevelOne) {
  EXPECT_EQ(Frame, GetParent(Panel));
  EXPECT_EQ(Panel, GetParent(Button));
  EXPECT_TRUE(IsChild(Frame, Button));
  EXPECT_FALSE(IsChild(Frame, Popup)) << "owned, not a child";
  EXPECT_EQ(Frame, GetWindow(Popup, GW_OWNER)) << "the owner is the top-level window of the one given";
  EXPECT_EQ(Button, GetDlgItem(Panel, 101));
  EXPECT_EQ(101, GetDlgCtrlID(Button));
  EXPECT_EQ(nullptr, GetDlgItem(Frame, 101)) << "only direct children";
  EXPECT_EQ(nullptr, FindWindowA("ZevButton", nullptr)) << "only top-level windows are found";

  // A child's place is relative to its parent's client area, inside the frame and caption, and
  // it moves with it.
  const RECT inset = FrameInset();
  RECT r;
  ASSERT_TRUE(GetWindowRect(Button, &r));
  EXPECT_EQ((std::vector<LONG>{115 + inset.left, 125 + inset.top, 165 + inset.left, 145 + inset.top}),
            (std::vector<LONG>{r.left, r.top, r.right, r.bottom}));
  ASSERT_TRUE(MoveWindow(Frame, 0, 0, 400, 300, TRUE));
  GetWindowRect(Button, &r);
  EXPECT_EQ(15 + inset.left, r.left);
  EXPECT_EQ(25 + inset.top, r.top);
  GetClientRect(Panel, &r);
  EXPECT_EQ(200, r.right);

  // Reparenting keeps the window's place relative to its parent, its children's with it.
  ASSERT_EQ(Frame, SetParent(Panel, Popup));
  RECT popup;
  GetWindowRect(Popup, &popup);
  GetWindowRect(Button, &r);
  EXPECT_EQ(popup.left + 10 + 5, r.left) << "the child of the reparented window moved with it";
  EXPECT_EQ(popup.top + 20 + 5, r.top);
  SetParent(Panel, Frame);
  // A loop is refused.
  EXPECT_EQ(Panel, SetParent(Button, Frame));
  EXPECT_EQ(Frame, GetParent(Button));
  EXPECT_EQ(nullptr, SetParent(Frame, Button));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());

  // The owned popup goes before its owner, the children after it.
  DestroyWindow(Frame);
  EXPECT_FALSE(IsWindow(Popup));
  EXPECT_FALSE(IsWindow(Button));
  ASSERT_GE(gTold.size(), 3u);
  EXPECT_EQ("ZevPopup destroy", gTold[0]);
  EXPECT_EQ("ZevFrame destroy", gTold[1]);
}

TEST_F(WindowTreeTest, TopMostWindowsStayInFrontAndThePointFindsTheFrontOne) {
  HWND tool = Make(WS_EX_TOPMOST, "ZevPopup", WS_POPUP | WS_VISIBLE, 120, 120, 50, 50, nullptr, 0);
  ASSERT_NE(nullptr, tool);
  BringWindowToTop(Frame);
  EXPECT_EQ(tool, GetWindow(Frame, GW_HWNDFIRST)) << "a top-most window stays before the others";
  EXPECT_EQ(tool, WindowFromPoint({130, 130}));
  // Leaving the band puts it in front of the ordinary windows, where others may pass it.
  SetWindowPos(tool, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  BringWindowToTop(Frame);
  EXPECT_EQ(Frame, GetWindow(tool, GW_HWNDFIRST));
  const RECT inset = FrameInset();
  EXPECT_EQ(Button, WindowFromPoint({116 + inset.left, 126 + inset.top})) << "down to the deepest child under the point";
  SetWindowPos(tool, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(tool, GetWindow(Frame, GW_HWNDLAST));
  // A hidden window, and what it holds, is passed over.
  ShowWindow(Panel, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(Button)) << "its parent is hidden";
  EXPECT_EQ(Frame, WindowFromPoint({116, 126}));
  EXPECT_EQ(nullptr, WindowFromPoint({-5, -5}));
  DestroyWindow(tool);
}

TEST_F(WindowTreeTest, FocusActivatesItsTopLevelWindowAndLeavesADisabledOne) {
  EXPECT_EQ(nullptr, SetFocus(Button));
  EXPECT_EQ(Button, GetFocus());
  EXPECT_EQ(Frame, GetActiveWindow());
  EXPECT_EQ(Frame, GetForegroundWindow());
  EXPECT_EQ((std::vector<std::string>{"ZevFrame active", "ZevButton setfocus"}), gTold);
  gTold.clear();
  EnableWindow(Button, FALSE);
  EXPECT_FALSE(IsWindowEnabled(Button));
  EXPECT_EQ(nullptr, GetFocus()) << "a disabled window keeps no focus";
  EXPECT_EQ((std::vector<std::string>{"ZevButton killfocus", "ZevButton disabled"}), gTold);
  EXPECT_EQ(nullptr, SetFocus(Button));
  EXPECT_EQ(nullptr, GetFocus()) << "nor takes it";
  EXPECT_EQ(nullptr, SetCapture(Panel));
  EXPECT_EQ(Panel, GetCapture());
  ReleaseCapture();
  EXPECT_EQ(nullptr, GetCapture());
  SetActiveWindow(Popup);
  EXPECT_EQ(Popup, GetActiveWindow());
  EXPECT_EQ(Popup, GetWindow(Frame, GW_HWNDFIRST)) << "the active window comes to the front";
}

// The owner gets the activation back when the owned window that had it goes, as after a dialog
// or a passing notice window (a disabled owner does not); a window of no owner hands it to the
// frontmost window of its thread.
TEST_F(WindowTreeTest, AWindowThatGoesWhileActiveHandsTheActivationOn) {
  SetActiveWindow(Popup);
  gTold.clear();
  ShowWindow(Popup, SW_HIDE);
  EXPECT_EQ(Frame, GetActiveWindow());
  EXPECT_EQ((std::vector<std::string>{"ZevPopup inactive", "ZevFrame active"}), gTold);

  ShowWindow(Popup, SW_SHOW);
  EXPECT_EQ(Popup, GetActiveWindow());
  DestroyWindow(Popup);
  EXPECT_EQ(Frame, GetActiveWindow());

  HWND loose = Make(0, "ZevPopup", WS_POPUP | WS_VISIBLE, 10, 10, 50, 50, nullptr, 0);
  SetActiveWindow(loose);
  DestroyWindow(loose);
  EXPECT_EQ(Frame, GetActiveWindow());

  HWND notice = Make(0, "ZevPopup", WS_POPUP | WS_VISIBLE, 10, 10, 50, 50, Frame, 0);
  SetActiveWindow(notice);
  EnableWindow(Frame, FALSE);
  DestroyWindow(notice);
  EXPECT_EQ(nullptr, GetActiveWindow()) << "a disabled owner takes no activation";
  EnableWindow(Frame, TRUE);
}

// A job thread hides the window thread's active window: the activation goes on on the window's
// own thread, which is told when it next looks at its messages.
TEST_F(WindowTreeTest, AnActiveWindowHiddenByAnotherThreadHandsTheActivationOn) {
  SetActiveWindow(Popup);
  gTold.clear();
  std::atomic<bool> hidden{false};
  std::thread job([&] {
    ShowWindow(Popup, SW_HIDE);
    hidden = true;
  });
  // The hide sends to the window, so its thread keeps looking at its messages meanwhile.
  MSG m;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!hidden && std::chrono::steady_clock::now() < until) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  job.join();
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(Frame, GetActiveWindow());
  EXPECT_EQ((std::vector<std::string>{"ZevPopup inactive", "ZevFrame active"}), gTold);
}

WNDPROC gPrevious = nullptr;
LRESULT Subclass(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_USER) return 7;
  return CallWindowProcA(gPrevious, Window, Message, WParam, LParam);
}

TEST_F(WindowTreeTest, ASubclassSeesMessagesFirstAndHandsOnTheRest) {
  gPrevious = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(Button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
  EXPECT_EQ(reinterpret_cast<WNDPROC>(TreeProcedure), gPrevious);
  EXPECT_EQ(7, SendMessageA(Button, WM_USER, 0, 0));
  SetFocus(Button);
  EXPECT_EQ("ZevButton setfocus", gTold.back()) << "handed on to the class's procedure";
  EXPECT_TRUE(GetWindowLongA(Button, GWL_STYLE) & WS_CHILD);
  char text[8];
  EXPECT_TRUE(SetWindowTextA(Button, "Burn"));
  EXPECT_EQ(4, GetWindowTextA(Button, text, sizeof text));
  EXPECT_STREQ("Burn", text);
  EXPECT_EQ(2, GetWindowTextA(Button, text, 3)) << "cut to the buffer";
}

}  // namespace

namespace {

// Keeps itself right of x = 50 and at most 120 wide; remembers what it was offered.
WINDOWPOS gOffered = {};
LRESULT ClampedProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_WINDOWPOSCHANGING) {
    auto* position = reinterpret_cast<WINDOWPOS*>(LParam);
    gOffered = *position;
    if (position->x < 50) position->x = 50;
    if (position->cx > 120) position->cx = 120;
    return 0;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

TEST(WindowPosChanging, AWindowMayChangeAMoveOrResizeBeforeItHappens) {
  WNDCLASSA c = {};
  c.lpfnWndProc = ClampedProcedure;
  c.lpszClassName = "ZevClamped";
  RegisterClassA(&c);
  HWND window = CreateWindowExA(0, "ZevClamped", "", WS_POPUP, 100, 100, 80, 60, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  RECT r;
  MoveWindow(window, 10, 20, 200, 60, FALSE);
  GetWindowRect(window, &r);
  EXPECT_EQ((std::vector<LONG>{50, 20, 170, 80}), (std::vector<LONG>{r.left, r.top, r.right, r.bottom}));
  // A resize alone is offered with the place the window has.
  SetWindowPos(window, nullptr, 0, 0, 90, 70, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(50, gOffered.x);
  EXPECT_EQ(20, gOffered.y);
  EXPECT_EQ(UINT(SWP_NOMOVE | SWP_NOZORDER), gOffered.flags);
  GetWindowRect(window, &r);
  EXPECT_EQ((std::vector<LONG>{50, 20, 140, 90}), (std::vector<LONG>{r.left, r.top, r.right, r.bottom}));
  // A change of order alone is not offered.
  gOffered = {};
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(nullptr, gOffered.hwnd);
  DestroyWindow(window);
}

}  // namespace
