// The main window's notification icon as the desktop keeps it: added with its callback and tip,
// the tip cut to what the record holds, a click passed on as the callback, and removed again.
#include <gtest/gtest.h>
#include <image_resources/image_resources.h>
#include <mfc/mfc.h>
#include <shell32/notify_icon.h>
#include <ui/pump_messages.h>
#include <ui/skin_bitmaps.h>
#include <ui/tray_icon.h>
#include <window_ui.h>

#include <string>
#include <vector>

#include "resource_library.h"

namespace {

constexpr UINT kCallback = WM_USER + 0x40;

std::vector<WIN32_NOTIFY_ICON> IconsOf(HWND Window) {
  std::vector<WIN32_NOTIFY_ICON> all(Win32NotifyIcons(nullptr, 0) + 1);
  all.resize(Win32NotifyIcons(all.data(), DWORD(all.size())));
  std::vector<WIN32_NOTIFY_ICON> mine;
  for (const WIN32_NOTIFY_ICON& icon : all)
    if (icon.Window == Window) mine.push_back(icon);
  return mine;
}

class Recorder : public CWnd {
 public:
  UINT LastMouse = 0;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kCallback) LastMouse = UINT(lParam);
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class TrayIcon : public test::ResourceLibraryTest {
 protected:
  void SetUp() override {
    ResourceLibraryTest::SetUp();
    ASSERT_TRUE(Window.CreateEx(0, nullptr, "tray", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  }
  void TearDown() override {
    ui::RemoveTrayIcon(Window);
    Window.DestroyWindow();
    ResourceLibraryTest::TearDown();
  }
  HICON SmallIcon() {
    return static_cast<HICON>(LoadImageA(Library, MAKEINTRESOURCEA(skin::kTrayIcon), IMAGE_ICON, 16, 16, 0));
  }

  Recorder Window;
};

TEST_F(TrayIcon, IsAddedWithItsCallbackAndTipAndRemoved) {
  const std::string longTip(200, 't');
  ASSERT_TRUE(ui::AddTrayIcon(Window, SmallIcon(), kCallback, longTip.c_str()));
  std::vector<WIN32_NOTIFY_ICON> icons = IconsOf(Window);
  ASSERT_EQ(1u, icons.size());
  EXPECT_EQ(0u, icons[0].Id);
  EXPECT_EQ(kCallback, icons[0].CallbackMessage);
  EXPECT_EQ(std::string(127, 't'), icons[0].Tip) << "cut to the record's 127 characters";
  EXPECT_EQ(16u, icons[0].PictureSide);

  EXPECT_FALSE(ui::AddTrayIcon(Window, SmallIcon(), kCallback, nullptr)) << "one icon a window";
  ASSERT_TRUE(ShellNotifyIconClick(Window, 0, WM_RBUTTONUP));
  ui::PumpMessages();
  EXPECT_EQ(UINT(WM_RBUTTONUP), Window.LastMouse);

  EXPECT_TRUE(ui::RemoveTrayIcon(Window));
  EXPECT_TRUE(IconsOf(Window).empty());
  EXPECT_FALSE(ui::RemoveTrayIcon(Window)) << "nothing left to remove";
}

TEST_F(TrayIcon, WithoutATipHasNone) {
  ASSERT_TRUE(ui::AddTrayIcon(Window, SmallIcon(), kCallback, nullptr));
  std::vector<WIN32_NOTIFY_ICON> icons = IconsOf(Window);
  ASSERT_EQ(1u, icons.size());
  EXPECT_STREQ("", icons[0].Tip);
}

}  // namespace
