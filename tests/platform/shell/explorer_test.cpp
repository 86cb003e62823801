// The stand-in shell as tests command it: the machine's drives and a folder listed and shown in
// its view, and a click on a notification icon passed on to the program that added the icon.
#include <gtest/gtest.h>
#include <shell32/notify_icon.h>
#include <unistd.h>
#include <window_ui.h>

#include <chrono>
#include <sstream>
#include <string>

#include "stand_in_shell.h"
#include "wait_until.h"

namespace {

// Sends text commands to a running shell process and compares its replies, which end in "ok" or
// consist of an error line. The first test puts real folders and files on the machine's drive for
// the shell to list. In the second, this process owns a notification icon, and the click ordered
// from the shell must come back to it as a window message.
constexpr UINT kCallback = WM_USER + 7;
using test::StandInShell;

TEST_F(StandInShell, DrivesAndAFolderAreListedAndShownInItsView) {
  EXPECT_NE(std::string::npos, Ask("drives").find("C: fixed")) << Shell.Output();

  // The process id keeps runs at the same time from using one folder.
  const std::string folder = "C:\\SHELLVIEW" + std::to_string(getpid());
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((folder + "\\Inner").c_str(), nullptr));
  HANDLE file = CreateFileA((folder + "\\A.TXT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  WriteFile(file, "abc", 3, &written, nullptr);
  CloseHandle(file);

  // Folders are listed before files, and the 3 is the size of the bytes written above.
  EXPECT_EQ("folder Inner\nfile A.TXT 3\nok\n", Ask("open " + folder));
  EXPECT_NE(std::string::npos, Ask("dump").find("ListBox 100 (0,0,")) << Shell.Output();
  EXPECT_NE(std::string::npos, Shell.Output().find("count=2")) << Shell.Output();
  EXPECT_EQ("error: cannot open \"C:\\NOWHERE\"\n", Ask("open C:\\NOWHERE"));
  EXPECT_EQ("error: no command \"paint\"\n", Ask("paint"));

  // The contents go first, as RemoveDirectoryA removes only empty folders.
  DeleteFileA((folder + "\\A.TXT").c_str());
  RemoveDirectoryA((folder + "\\Inner").c_str());
  RemoveDirectoryA(folder.c_str());
}

LRESULT Quiet(HWND W, UINT M, WPARAM Wp, LPARAM Lp) { return DefWindowProcA(W, M, Wp, Lp); }

TEST_F(StandInShell, AClickOnANotificationIconReachesTheProgramThatAddedIt) {
  WNDCLASSA c = {};
  c.lpfnWndProc = Quiet;
  c.lpszClassName = "ShellIconOwner";
  RegisterClassA(&c);
  HWND owner = CreateWindowExA(0, c.lpszClassName, "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAA d = {};
  d.cbSize = sizeof d;
  d.hWnd = owner;
  // This id comes back as the wParam of the callback message.
  d.uID = 3;
  d.uFlags = NIF_MESSAGE | NIF_TIP;
  d.uCallbackMessage = kCallback;
  const std::string tip = "Shell test " + std::to_string(getpid());
  std::strcpy(d.szTip, tip.c_str());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));

  // The shell sees the icon with whose it is; its index is the one on the line with our tip.
  const std::string icons = Ask("icons");
  // Other programs may have icons too, so ours is found by its tip, which holds the process id.
  const size_t at = icons.find("tip=\"" + tip + "\"");
  ASSERT_NE(std::string::npos, at) << icons;
  const size_t lineStart = icons.rfind("icon ", at);
  EXPECT_NE(std::string::npos, icons.find("process=" + std::to_string(GetCurrentProcessId()), lineStart)) << icons;
  // "icon " is 5 characters long, and the index runs from there to the next space: "icon 2 ..."
  // gives "2".
  const std::string index = icons.substr(lineStart + 5, icons.find(' ', lineStart + 5) - lineStart - 5);

  EXPECT_EQ("ok\n", Ask("icon-click " + index + " rup"));
  MSG msg = {};
  // The message comes from another process at a time of its own, so the queue is polled, and only
  // for this message.
  EXPECT_TRUE(WaitUntil([&] { return PeekMessageA(&msg, owner, kCallback, kCallback, PM_REMOVE) != 0; },
                        "the icon's callback message"));
  EXPECT_EQ(3u, msg.wParam);
  EXPECT_EQ(LPARAM(WM_RBUTTONUP), msg.lParam);

  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_EQ("error: no icon 99\n", Ask("icon-click 99 lup"));
  DestroyWindow(owner);
}

}  // namespace
