// The notification area: a program's icons are kept by the desktop and listed for the shell, a
// click there reaches the program as the icon's callback message, and what the area refuses.
#include <gtest/gtest.h>
#include <shell32/notify_icon.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UINT kCallback = WM_USER + 5;

LRESULT Quiet(HWND W, UINT M, WPARAM Wp, LPARAM Lp) { return DefWindowProcA(W, M, Wp, Lp); }

class NotifyArea : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA c = {};
    c.lpfnWndProc = Quiet;
    c.lpszClassName = "NotifyAreaTest";
    RegisterClassA(&c);
    Window = CreateWindowExA(0, c.lpszClassName, "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, Window);
  }
  void TearDown() override {
    for (UINT id : {0u, 1u}) {
      NOTIFYICONDATAA d = Data(id, 0);
      Shell_NotifyIconA(NIM_DELETE, &d);
    }
    DestroyWindow(Window);
  }
  NOTIFYICONDATAA Data(UINT Id, UINT Flags, const char* Tip = "") {
    NOTIFYICONDATAA d = {};
    d.cbSize = sizeof d;
    d.hWnd = Window;
    d.uID = Id;
    d.uFlags = Flags;
    d.uCallbackMessage = kCallback;
    std::strncpy(d.szTip, Tip, sizeof d.szTip - 1);
    return d;
  }
  // This window's icons as the shell sees the area.
  std::vector<WIN32_NOTIFY_ICON> Listed() {
    const DWORD count = Win32NotifyIcons(nullptr, 0);
    EXPECT_NE(DWORD(-1), count);
    std::vector<WIN32_NOTIFY_ICON> all(count == DWORD(-1) ? 0 : count), mine;
    Win32NotifyIcons(all.data(), DWORD(all.size()));
    for (const WIN32_NOTIFY_ICON& i : all)
      if (i.Window == Window) mine.push_back(i);
    return mine;
  }
  HWND Window = nullptr;
};

TEST_F(NotifyArea, AnIconIsKeptChangedAndDeletedAndAClickReachesItsWindow) {
  NOTIFYICONDATAA d = Data(0, NIF_MESSAGE | NIF_TIP, "Disc ready");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  std::vector<WIN32_NOTIFY_ICON> icons = Listed();
  ASSERT_EQ(1u, icons.size());
  EXPECT_STREQ("Disc ready", icons[0].Tip);
  EXPECT_EQ(kCallback, icons[0].CallbackMessage);
  EXPECT_EQ(GetCurrentProcessId(), icons[0].ProcessId);
  EXPECT_EQ(0u, icons[0].PictureSide);  // no picture without the drawing library

  ASSERT_TRUE(ShellNotifyIconClick(Window, 0, WM_LBUTTONDBLCLK));
  MSG msg = {};
  ASSERT_TRUE(PeekMessageA(&msg, Window, kCallback, kCallback, PM_REMOVE));
  EXPECT_EQ(0u, msg.wParam);
  EXPECT_EQ(LPARAM(WM_LBUTTONDBLCLK), msg.lParam);

  // A change of the tip alone keeps the callback.
  d = Data(0, NIF_TIP, "Writing");
  d.uCallbackMessage = 0;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  icons = Listed();
  ASSERT_EQ(1u, icons.size());
  EXPECT_STREQ("Writing", icons[0].Tip);
  EXPECT_EQ(kCallback, icons[0].CallbackMessage);

  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(ShellNotifyIconClick(Window, 0, WM_RBUTTONUP));
}

TEST_F(NotifyArea, TheAreaRefusesWhatIsNotTheProgramsToDo) {
  NOTIFYICONDATAA d = Data(1, NIF_MESSAGE);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));  // not there yet
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &d));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));  // twice

  NOTIFYICONDATAA other = d;  // a window of another program: its handle names that program
  other.hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>((uint64_t(GetCurrentProcessId() + 1) << 32) | 0x10));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &other));
  NOTIFYICONDATAA sized = d;
  sized.cbSize = 12;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &sized));
  EXPECT_FALSE(Shell_NotifyIconA(7, &d));
  EXPECT_EQ(1u, Listed().size());

  // A tip that fills its field is cut to what the area keeps.
  std::string tip(sizeof d.szTip - 1, 'x');
  d = Data(1, NIF_TIP, tip.c_str());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  EXPECT_EQ(tip, Listed()[0].Tip);
}

}  // namespace
