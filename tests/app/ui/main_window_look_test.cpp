// The main window as the user sees it: its two forms (window tree and picture), the small form
// sliding open to the side the screen leaves room on, moves kept on the screen, the buttons of
// an inactive window, the web link's tip, the context menu and the notification-area icon.
#include <gtest/gtest.h>
#include <shell32/notify_icon.h>
#include <ui/skin_bitmaps.h>
#include <window_ui.h>
#include <window_ui/window_dump.h>

#include <string>
#include <vector>

#include "../disc/registry_keys.h"
#include "application_program.h"
#include "main_window_fixture.h"
#include "ui/private_messages.h"
#include "window_golden.h"

namespace test {
namespace {

constexpr char kWebLinksKey[] = "Software\\Korvane\\Tovanel\\WebLinks";

std::string TreeOf(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.resize(tree.find('\0'));
  return tree;
}

// The children's lines of the tree (the window's own line names its place on the screen).
std::string ChildrenOf(HWND Window) {
  const std::string tree = TreeOf(Window);
  return tree.substr(tree.find('\n') + 1);
}

std::string Transcript() {
  std::string text(GuiResponderTranscript(nullptr, 0), '\0');
  GuiResponderTranscript(text.data(), static_cast<DWORD>(text.size()));
  text.resize(text.find('\0'));
  return text;
}

class MainWindowLook : public MainWindowTest {
 protected:
  void TearDown() override {
    RemoveTree(HKEY_LOCAL_MACHINE, kWebLinksKey);
    MainWindowTest::TearDown();
  }
  HWND Window() const { return Dialog->m_hWnd; }
  void ToSmallForm() {
    ::SendMessageA(Window(), WM_COMMAND, skin::kButtonIds[skin::kMini], 0);
    Pump();
    ASSERT_EQ(1, Dialog->m_mini);
  }
  void MoveTo(int X, int Y) {
    ::SetWindowPos(Window(), nullptr, X, Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
  }
  // The pointer put over a point of the window's client area.
  void PointAt(int X, int Y) {
    POINT p = {X, Y};
    ClientToScreen(Window(), &p);
    InputMouseMove(p);
    Pump();
    Pump();
  }
  // Where a move to (X, Y) ends up.
  POINT MoveAsked(int X, int Y) {
    ::SetWindowPos(Window(), nullptr, X, Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT r;
    GetWindowRect(Window(), &r);
    return {r.left, r.top};
  }
};

TEST_F(MainWindowLook, GoldenFullAndSmallFormsShowTheirButtonsAndShape) {
  ASSERT_TRUE(OpenWindow());
  Pump();
  EXPECT_EQ(kMainWindowChildren,
      ChildrenOf(Window()));
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(ERROR, GetWindowRgn(Window(), shape));
  EXPECT_FALSE(PtInRegion(shape, 0, 0)) << "a corner is cut off";
  EXPECT_TRUE(PtInRegion(shape, 60, 60));
  ExpectWindowMatchesGolden(Window(), "main_window_full");

  ToSmallForm();
  RECT r;
  GetWindowRect(Window(), &r);
  EXPECT_EQ(skin::kSmallWidth, r.right - r.left);
  EXPECT_EQ(skin::kSmallHeight, r.bottom - r.top);
  ASSERT_NE(ERROR, GetWindowRgn(Window(), shape));
  EXPECT_FALSE(PtInRegion(shape, 200, 18)) << "slid shut: no bar";
  // The pointer on the tab slides the bar open; its buttons move onto it.
  PointAt(130, 16);
  EXPECT_EQ(1, Dialog->m_expanded);
  EXPECT_EQ(
      "  Button 1400 (237,4,247,14) \"\"\n"
      "  Button 1300 (237,16,247,26) \"\"\n"
      "  Button 1000 (208,9,224,25) \"\"\n"
      "  Button 1100 (190,8,206,24) \"\"\n"
      "  Button 2300 (169,8,185,24) \"\"\n"
      "  Button 1200 (147,8,163,24) \"\"\n"
      "  SysAnimate32 1024 (4,24,79,102) \"\" hidden closed\n",
      ChildrenOf(Window()));
  ASSERT_NE(ERROR, GetWindowRgn(Window(), shape));
  EXPECT_TRUE(PtInRegion(shape, 200, 18)) << "slid open";
  ExpectWindowMatchesGolden(Window(), "main_window_small");

  // Off the window and its buttons, it slides shut again.
  POINT away = {r.left - 200, r.top - 200};
  InputMouseMove(away);
  Pump();
  Pump();
  EXPECT_EQ(0, Dialog->m_expanded);
  ASSERT_NE(ERROR, GetWindowRgn(Window(), shape));
  EXPECT_FALSE(PtInRegion(shape, 200, 18));
  DeleteObject(shape);

  // And back to the full form, its bottom where the small form's was.
  ::SendMessageA(Window(), WM_COMMAND, skin::kButtonIds[skin::kMini], 0);
  Pump();
  RECT full;
  GetWindowRect(Window(), &full);
  EXPECT_EQ(0, Dialog->m_mini);
  EXPECT_EQ(skin::kFullWidth, full.right - full.left);
  EXPECT_EQ(r.bottom, full.bottom);
}

TEST_F(MainWindowLook, MovesKeepTheWindowOnTheScreenAndTheBarOpensWhereThereIsRoom) {
  ASSERT_TRUE(OpenWindow());
  Pump();
  EXPECT_EQ(0, MoveAsked(-5, 300).x) << "the full form stays on the screen";
  ToSmallForm();
  struct Case {
    int X, ExpectedX;
  };
  for (const Case& c : {Case{-90, -90}, Case{-93, -93}, Case{-94, -93}, Case{2000, 1024 - 165}})
    EXPECT_EQ(c.ExpectedX, MoveAsked(c.X, 300).x) << c.X;

  // Hanging over the left edge, the bar opens to the right; at the right edge, to the left.
  MoveTo(-90, 300);
  PointAt(130, 16);
  ASSERT_EQ(1, Dialog->m_expanded);
  RECT options;
  GetWindowRect(Dialog->m_optionsButton.m_hWnd, &options);
  EXPECT_EQ(-90 + 147, options.left);
  InputMouseMove({600, 100});
  Pump();
  Pump();
  ASSERT_EQ(0, Dialog->m_expanded);

  MoveTo(1024 - 165, 300);
  PointAt(130, 16);
  ASSERT_EQ(1, Dialog->m_expanded);
  EXPECT_EQ(1, CMainDlg::s_miniLayout);
  GetWindowRect(Dialog->m_optionsButton.m_hWnd, &options);
  EXPECT_EQ(1024 - 165 + 13, options.left) << "mirrored: the options button at the bar's far left";
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  GetWindowRgn(Window(), shape);
  EXPECT_TRUE(PtInRegion(shape, 20, 18));
  EXPECT_FALSE(PtInRegion(shape, 200, 18));
  DeleteObject(shape);
}

TEST_F(MainWindowLook, BackFromASmallScreenTheWindowReturnsToItsKeptPlace) {
  ASSERT_TRUE(OpenWindow());
  Pump();
  MoveTo(300, 200);
  PointAt(40, 60);  // the pointer's move keeps the place
  ::SendMessageA(Window(), WM_DISPLAYCHANGE, 32, MAKELPARAM(640, 480));
  MoveTo(500, 100);
  ::SendMessageA(Window(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  RECT r;
  GetWindowRect(Window(), &r);
  EXPECT_EQ(300, r.left);
  EXPECT_EQ(200, r.top);
}

TEST_F(MainWindowLook, AnInactiveWindowShowsItsTitleButtonsDimmed) {
  ASSERT_TRUE(OpenWindow());
  Pump();
  const skin::SkinBitmaps& k = skin::kSkins[Dialog->m_skin];
  ::SendMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(k.InactiveMini.Normal, Dialog->m_miniButton.normalId);
  EXPECT_EQ(k.InactiveHide.Normal, Dialog->m_hideButton.normalId);
  EXPECT_EQ(k.Full[skin::kEject].Normal, Dialog->m_ejectButton.normalId) << "the others stay";
  ::SendMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(k.Full[skin::kMini].Normal, Dialog->m_miniButton.normalId);
  EXPECT_EQ(k.Full[skin::kHide].Normal, Dialog->m_hideButton.normalId);
}

TEST_F(MainWindowLook, TheWebLinkShowsItsHostAsTheTip) {
  StoreText(HKEY_LOCAL_MACHINE, kWebLinksKey, "MainWebsite", "http://www.example.org/products/disc");
  ASSERT_TRUE(OpenWindow());
  Pump();
  EXPECT_EQ("http://www.example.org/products/disc", Dialog->m_webLink);
  EXPECT_EQ("www.example.org", Dialog->m_webLinkText);
  PointAt(20, 138);
  EXPECT_EQ("www.example.org", Dialog->m_shownTip);
  EXPECT_TRUE(CMainDlg::s_mouseOverLink);
  PointAt(40, 60);
  EXPECT_FALSE(CMainDlg::s_mouseOverLink);
  EXPECT_NE("www.example.org", Dialog->m_shownTip);
}

TEST_F(MainWindowLook, TheContextMenuOffersTheDiscsCommandsAndGreysWhatCannotBeDone) {
  ASSERT_TRUE(OpenWindow());
  Pump();
  // A greyed item cannot be picked: the menu is dismissed and nothing happens.
  GuiResponderQueueAnswer("popupmenu", "caption=Tovanel", "Paste files onto the disc", 0);
  ::SendMessageA(Window(), WM_COMMAND, skin::kButtonIds[skin::kOptions], 0);
  Pump();
  const std::string transcript = Transcript();
  EXPECT_NE(std::string::npos,
            transcript.find("Small window, Hide, Always on top, Options..., Open the disc, Disc properties..., "
                            "Eject, Drives, Format the disc..., Make the disc writable, Erase the disc..., "
                            "Paste files onto the disc, Help, About Tovanel..., Disable the drive, Exit"))
      << transcript;
  EXPECT_EQ(std::string::npos, transcript.find("|Paste files onto the disc\n")) << "not picked: " << transcript;
  // An item that may be picked runs its command.
  ASSERT_EQ(0, Dialog->m_OnTop);
  GuiResponderQueueAnswer("popupmenu", "caption=Tovanel", "Always on top", 0);
  ::SendMessageA(Window(), WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
  Pump();
  EXPECT_NE(std::string::npos, Transcript().find("|Always on top\n")) << Transcript();
  EXPECT_EQ(1, Dialog->m_OnTop);
  EXPECT_TRUE(GetWindowLongA(Window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(MainWindowLook, TheDriveChoiceListsEveryCapableDrive) {
  ASSERT_TRUE(OpenWindow());
  Pump();
  GuiResponderQueueAnswer("popupmenu", "caption=Tovanel", "cancel", 0);
  ::SendMessageA(Window(), WM_COMMAND, 2000, 0);
  Pump();
  const std::string transcript = Transcript();
  const size_t items = transcript.find("|Tovanel|") + 9;
  ASSERT_NE(std::string::npos, transcript.find("|Tovanel|")) << transcript;
  const std::string listed = transcript.substr(items, transcript.find('|', items) - items);
  // Each item names the drive's letter, then its name.
  size_t at = 0;
  int count = 0;
  for (size_t next; (next = listed.find(":\\  ", at)) != std::string::npos; at = next + 1) ++count;
  EXPECT_EQ(__builtin_popcount(Dialog->CapableDrives()), count) << listed;
  EXPECT_GT(count, 1) << "the machine has several recorders";
}

TEST_F(MainWindowLook, TheNotificationIconShowsTheWindowAndOpensTheMenu) {
  ASSERT_TRUE(OpenWindow());
  Pump();
  std::vector<WIN32_NOTIFY_ICON> icons(Win32NotifyIcons(nullptr, 0) + 1);
  icons.resize(Win32NotifyIcons(icons.data(), DWORD(icons.size())));
  const WIN32_NOTIFY_ICON* mine = nullptr;
  for (const WIN32_NOTIFY_ICON& icon : icons)
    if (icon.Window == Window()) mine = &icon;
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(WM_USER_ICON, mine->CallbackMessage);
  EXPECT_EQ(disc::AppString(169), mine->Tip);

  ::SendMessageA(Window(), WM_COMMAND, skin::kButtonIds[skin::kHide], 0);
  EXPECT_FALSE(IsWindowVisible(Window()));
  ASSERT_TRUE(ShellNotifyIconClick(Window(), 0, WM_LBUTTONUP));
  Pump();
  EXPECT_TRUE(IsWindowVisible(Window()));
  EXPECT_FALSE(Dialog->IsHidden());
  GuiResponderQueueAnswer("popupmenu", "caption=Tovanel", "cancel", 0);
  ASSERT_TRUE(ShellNotifyIconClick(Window(), 0, WM_RBUTTONUP));
  Pump();
  EXPECT_NE(std::string::npos, Transcript().find("popupmenu")) << "the context menu came up";
}

}  // namespace
}  // namespace test
