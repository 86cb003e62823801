// One desktop for every program of the machine: the order of the top-level windows with its
// top-most band, what lies under a point, the foreground window and finding a window by name
// hold across programs, each program's windows placed by that program.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "window_peer.h"

namespace {

using test::kPeerPlace;

// The activation messages this program's windows got, and what the peer told the watcher.
struct Seen {
  HWND Window;
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
  bool operator==(const Seen&) const = default;
};
std::mutex gSeenLock;
std::vector<Seen> gSeen;

LRESULT Recording(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_ACTIVATE || Message == test::kPeerSaw) {
    std::lock_guard<std::mutex> g(gSeenLock);
    gSeen.push_back({Window, Message, WParam, LParam});
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

bool WasSeen(const Seen& What) {
  std::lock_guard<std::mutex> g(gSeenLock);
  for (const Seen& s : gSeen)
    if (s == What) return true;
  return false;
}

// Handles what comes to this thread until What was seen (bounded in real time).
bool PumpUntilSeen(const Seen& What) {
  return test::WaitInRealTime([&] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return WasSeen(What);
  });
}

enum PeerOrder { kTop = 0, kTopMost = 1, kNotTopMost = 2, kBottom = 3 };

class SharedDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA c = {};
    c.lpfnWndProc = Recording;
    c.lpszClassName = "ZevDesk";
    RegisterClassA(&c);
    c.lpszClassName = "ZevWatcher";
    RegisterClassA(&c);
  }
  void SetUp() override {
    Local = CreateWindowExA(0, "ZevDesk", "Desk", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(nullptr, Local);
    Child = CreateWindowExA(0, "ZevDesk", "Corner", WS_CHILD | WS_VISIBLE, 0, 0, 40, 40, Local, nullptr, nullptr,
                            nullptr);
    ASSERT_TRUE(Peer.Start());
    std::lock_guard<std::mutex> g(gSeenLock);
    gSeen.clear();
  }
  void TearDown() override {
    Peer.Stop();
    DestroyWindow(Local);
  }
  // Shows the peer's window at (50, 50), ordered as Order says.
  bool PlacePeer(PeerOrder Order) { return SendMessageA(Peer.Window, kPeerPlace, 50 | (50 << 16), Order) != 0; }
  static HWND At(LONG X, LONG Y) { return WindowFromPoint(POINT{X, Y}); }

  HWND Local = nullptr, Child = nullptr;
  test::WindowPeer Peer;
};

TEST_F(SharedDesktopTest, TheFrontWindowAtAPointIsFoundWhicheverProgramMadeIt) {
  const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  struct Step {
    const char* What;
    std::function<bool()> Do;
    HWND InFront;  // at (60, 60), where both windows lie
  };
  const Step steps[] = {
      {"the peer shown on top", [&] { return PlacePeer(kTop); }, Peer.Window},
      {"this window brought to the top", [&] { return BringWindowToTop(Local); }, Local},
      {"the peer top-most", [&] { return PlacePeer(kTopMost); }, Peer.Window},
      {"this window brought to the top stays behind the top-most band",
       [&] { return BringWindowToTop(Local); }, Peer.Window},
      {"this window top-most, in front of the band",
       [&] { return SetWindowPos(Local, HWND_TOPMOST, 0, 0, 0, 0, keep); }, Local},
      {"the peer no longer top-most", [&] { return PlacePeer(kNotTopMost); }, Local},
      {"this window no longer top-most, the peer on top", [&] {
         return SetWindowPos(Local, HWND_NOTOPMOST, 0, 0, 0, 0, keep) && PlacePeer(kTop);
       }, Peer.Window},
      {"the peer at the bottom", [&] { return PlacePeer(kBottom); }, Local},
      {"this window put right behind the peer's", [&] { return SetWindowPos(Local, Peer.Window, 0, 0, 0, 0, keep); },
       Peer.Window},
      {"this window hidden", [&] { return (ShowWindow(Local, SW_HIDE), !IsWindowVisible(Local)); }, Peer.Window},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(s.Do()) << s.What;
    EXPECT_EQ(s.InFront, At(60, 60)) << s.What;
  }
  ShowWindow(Local, SW_SHOWNA);
  BringWindowToTop(Local);
  // The child sits in the client area, inside the frame and caption.
  EXPECT_EQ(Child, At(30, 40)) << "this program's own windows are searched down to the child";
  EXPECT_EQ(Peer.Window, At(140, 140)) << "only the peer's window lies there";
}

TEST_F(SharedDesktopTest, ForegroundAndFindingByNameSpanPrograms) {
  ASSERT_TRUE(SetForegroundWindow(Local));
  EXPECT_EQ(Local, GetForegroundWindow());
  EXPECT_TRUE(SendMessageA(Peer.Window, test::kPeerForeground, 0, 0));
  EXPECT_EQ(Peer.Window, GetForegroundWindow()) << "one foreground window for the desktop";

  EXPECT_EQ(Peer.Window, FindWindowA("ZevPeer", "Peer"));
  EXPECT_EQ(Local, FindWindowA("ZevDesk", nullptr));
  // Other programs find a window by its title as it is now.
  ASSERT_TRUE(SetWindowTextA(Local, "Renamed"));
  EXPECT_EQ(nullptr, FindWindowA("ZevDesk", "Desk"));
  EXPECT_EQ(Local, FindWindowA(nullptr, "Renamed"));
  // A window gone leaves the foreground.
  Peer.Stop();
  EXPECT_EQ(nullptr, GetForegroundWindow());
}

// A window that comes forward in another program deactivates this program's active window, as
// one of its own would; coming forward again activates it, and the other program's window is
// deactivated in its turn.
TEST_F(SharedDesktopTest, TheForegroundMovingToAnotherProgramDeactivatesTheWindowThatHadIt) {
  const std::unique_ptr<std::remove_pointer_t<HWND>, decltype(&DestroyWindow)> watching(
      CreateWindowExA(0, "ZevWatcher", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), &DestroyWindow);
  const HWND watcher = watching.get();
  ASSERT_NE(nullptr, watcher);
  ASSERT_TRUE(SetForegroundWindow(Local));
  ASSERT_EQ(Local, GetActiveWindow());

  ASSERT_TRUE(SendMessageA(Peer.Window, test::kPeerForeground, 0, 0));
  const auto peerWindow = reinterpret_cast<LPARAM>(Peer.Window);
  EXPECT_TRUE(PumpUntilSeen({Local, WM_ACTIVATE, WA_INACTIVE, peerWindow})) << "this window deactivated";
  EXPECT_TRUE(PumpUntilSeen({watcher, test::kPeerSaw, WM_ACTIVATE, WA_ACTIVE})) << "the peer's window activated";
  EXPECT_EQ(nullptr, GetActiveWindow());
  EXPECT_EQ(Peer.Window, GetForegroundWindow());

  ASSERT_TRUE(SetForegroundWindow(Local));
  EXPECT_TRUE(WasSeen({Local, WM_ACTIVATE, WA_ACTIVE, 0})) << "this window active again";
  EXPECT_EQ(Local, GetActiveWindow());
  EXPECT_TRUE(PumpUntilSeen({watcher, test::kPeerSaw, WM_ACTIVATE, WA_INACTIVE})) << "the peer's window deactivated";
  EXPECT_EQ(Local, GetForegroundWindow());
}

}  // namespace
