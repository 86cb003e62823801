// The hyperlink control: a static control of a window, subclassed as the dialogs do. Its text
// is measured once it has been painted; a click on the text opens the target, but only an
// absolute path or a web address, and a click beside the text opens nothing.
#include <gtest/gtest.h>
#include <mfc/mfc.h>
#include <ui/link_static.h>
#include <ui/pump_messages.h>
#include <window_ui.h>

#include <string>

#include "../../platform/shell32/machine_files.h"
#include "machine_environment.h"

namespace {

constexpr char kShellRecord[] = "C:\\WINDOWS\\Shell.log";
constexpr char kTarget[] = "C:\\link_target.txt";
constexpr int kLinkId = 1300;

std::string ShellRecord() {
  const std::string text = test::ReadText(kShellRecord);
  return text == "<missing>" ? std::string() : text;
}

class LinkStatic : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    GuiResponderReset(FALSE);
    DeleteFileA(kShellRecord);
    ASSERT_TRUE(test::WriteText(kTarget, ""));
    ASSERT_TRUE(Parent.CreateEx(0, nullptr, "links", WS_POPUP | WS_VISIBLE, 300, 200, 300, 80, nullptr, nullptr));
    HWND control = CreateWindowExA(0, "Static", "Our web site", WS_CHILD | WS_VISIBLE, 10, 10, 250, 30, Parent.m_hWnd,
                                   reinterpret_cast<HMENU>(kLinkId), nullptr, nullptr);
    ASSERT_NE(nullptr, control);
    ASSERT_TRUE(Link.SubclassWindow(control));
    UpdateWindow(control);
    ui::PumpMessages();
  }
  void TearDown() override {
    Link.DestroyWindow();
    Parent.DestroyWindow();
    DeleteFileA(kTarget);
    DeleteFileA(kShellRecord);
  }
  POINT Screen(POINT Client) {
    ClientToScreen(Link.m_hWnd, &Client);
    return Client;
  }
  void Click(POINT Client) {
    InputMouseMove(Screen(Client));
    InputMouseButton(Screen(Client), VK_LBUTTON, TRUE);
    InputMouseButton(Screen(Client), VK_LBUTTON, FALSE);
    ui::PumpMessages();
  }

  CWnd Parent;
  CLinkStatic Link;
};

TEST_F(LinkStatic, TakesItsTextAndReportsClicksOnceSubclassed) {
  EXPECT_STREQ("Our web site", Link.text);
  EXPECT_NE(0u, DWORD(GetWindowLongA(Link.m_hWnd, GWL_STYLE)) & SS_NOTIFY);
  const SIZE extent = Link.TextExtent();
  EXPECT_GT(extent.cx, 0) << "measured after the first paint";
  EXPECT_LT(extent.cx, 250) << "the text, not the control";
}

TEST_F(LinkStatic, OpensOnlyAnAbsolutePathOrAWebAddressAndOnlyOnItsText) {
  const SIZE extent = Link.TextExtent();
  ASSERT_GT(extent.cx, 0);
  const POINT onText = {extent.cx / 2, extent.cy / 2}, beside = {extent.cx + 20, extent.cy / 2};

  Link.SetURL(kTarget);
  Click(beside);
  EXPECT_EQ("", ShellRecord()) << "the control's empty area is no link";
  Click(onText);
  EXPECT_EQ(std::string("ShellExecute open document ") + kTarget + "\r\n", ShellRecord());

  // A relative name, a script or another scheme from the configuration is refused.
  DeleteFileA(kShellRecord);
  for (const char* refused : {"link_target.txt", "javascript:alert(1)", "ftp://files.example/", "\\\\host\\share"}) {
    Link.SetURL(refused);
    Click(onText);
    EXPECT_EQ("", ShellRecord()) << refused;
  }
}

TEST_F(LinkStatic, TheHandShowsOverTheTextAndTheArrowElsewhere) {
  const SIZE extent = Link.TextExtent();
  ASSERT_GT(extent.cx, 0);
  // The first move only starts tracking the pointer's leaving.
  InputMouseMove(Screen({2, 2}));
  ui::PumpMessages();
  EXPECT_TRUE(Link.Tracking());
  InputMouseMove(Screen({3, 3}));
  ui::PumpMessages();
  EXPECT_EQ(LoadCursorA(nullptr, IDC_HAND), GetCursor());
  InputMouseMove(Screen({extent.cx + 20, 3}));
  ui::PumpMessages();
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), GetCursor());
  InputMouseMove(Screen({-40, -40}));
  ui::PumpMessages();
  EXPECT_FALSE(Link.Tracking());
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), GetCursor());
}

}  // namespace
