// Leave tracking as a hover button uses it: tracking asked on the first move over the button,
// WM_MOUSELEAVE once when the pointer goes off it (onto its parent, or through a window
// transparent to the mouse), none after a cancel, and at once when the pointer is not over it.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <string>
#include <vector>

#include "test_windows.h"

namespace {

std::vector<std::string> gSeen;  // "move" and "leave" of the hover button
bool gTracking = false;

LRESULT HoverButton(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_MOUSEMOVE) {
    if (!gTracking) {
      TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, Window, 0};
      gTracking = TrackMouseEvent(&track);
    }
    if (gSeen.empty() || gSeen.back() != "move") gSeen.push_back("move");
  }
  if (Message == WM_MOUSELEAVE) {
    gTracking = false;
    gSeen.push_back("leave");
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

class MouseLeave : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    gTracking = false;
    Parent = MakeShownPopup("LeaveParent", DefWindowProcA, 300, 200);
    WNDCLASSA c = {};
    c.lpfnWndProc = HoverButton;
    c.lpszClassName = "HoverButton";
    RegisterClassA(&c);
    Button = CreateWindowExA(0, "HoverButton", "", WS_CHILD | WS_VISIBLE, 20, 20, 60, 30, Parent, nullptr, nullptr,
                             nullptr);
    Label = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 30, 10, 10, 10, Button, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(Parent);
    InputMouseMove({-100, -100});  // the pointer off every window for the next test
    Pump();
  }
  void MoveTo(POINT P) {
    InputMouseMove(P);
    Pump();
  }
  void Pump() {
    MSG msg;
    for (int n = 0; n < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&msg);
  }
  HWND Parent = nullptr, Button = nullptr, Label = nullptr;
};

TEST_F(MouseLeave, TheButtonIsToldOnceWhenThePointerGoesOffIt) {
  MoveTo({30, 30});
  MoveTo({55, 35});  // over the static on it: transparent to the mouse, still the button
  MoveTo({70, 40});
  EXPECT_EQ((std::vector<std::string>{"move"}), gSeen);
  MoveTo({150, 150});
  MoveTo({160, 150});
  EXPECT_EQ((std::vector<std::string>{"move", "leave"}), gSeen) << "once";
  // Back on it: tracked again.
  MoveTo({30, 30});
  MoveTo({200, 100});
  EXPECT_EQ((std::vector<std::string>{"move", "leave", "move", "leave"}), gSeen);
}

TEST_F(MouseLeave, ACancelEndsTheTrackingAndAWindowNotUnderThePointerIsToldAtOnce) {
  MoveTo({30, 30});
  TRACKMOUSEEVENT cancel = {sizeof cancel, TME_LEAVE | TME_CANCEL, Button, 0};
  EXPECT_TRUE(TrackMouseEvent(&cancel));
  MoveTo({150, 150});
  EXPECT_EQ((std::vector<std::string>{"move"}), gSeen);
  TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, Button, 0};
  EXPECT_TRUE(TrackMouseEvent(&track));
  Pump();
  EXPECT_EQ((std::vector<std::string>{"move", "leave"}), gSeen);
  // Refused: a record of another size, no window, no leave asked for.
  TRACKMOUSEEVENT wrong[] = {{16, TME_LEAVE, Button, 0}, {sizeof track, TME_LEAVE, nullptr, 0}, {sizeof track, 0, Button, 0}};
  for (TRACKMOUSEEVENT& t : wrong) EXPECT_FALSE(TrackMouseEvent(&t));
  // A tracked window destroyed is forgotten: the pointer moving on tells no one.
  MoveTo({30, 30});
  DestroyWindow(Button);
  MoveTo({150, 150});
  EXPECT_EQ((std::vector<std::string>{"move", "leave", "move"}), gSeen);
}

}  // namespace
