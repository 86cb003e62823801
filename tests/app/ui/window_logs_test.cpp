// What the main window leaves in the user's files: the window-message log and the Send To
// shortcuts of the recorders.
#include <filesystem>
#include <fstream>

#include "main_window_fixture.h"

namespace test {
namespace {

// Opens the window with registry values that steer what it writes, then reads the resulting files
// back from the host's side of the machine path. Each test removes the files it caused once the
// window is closed.
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Reads in binary mode, so tabs and line ends compare exactly as written. A file that cannot be
// opened gives an empty string, which fails a search for expected text but passes a check that
// text is absent.
std::string FileText(const std::string& MachinePath) {
  std::ifstream read(HostPath(MachinePath), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
}

using WindowLogs = MainWindowTest;

TEST_F(WindowLogs, MessageLogFollowsTheSettingInTheUsersOwnFolder) {
  StoreDword(HKEY_CURRENT_USER, "Software\\Korvane\\Tovanel", "LogTVLMessages", 1);
  ASSERT_TRUE(OpenWindow());
  const std::string path = CMainDlg::MessageLogPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::string::npos, path.find("C:\\pyrelledlg")) << path;
  SendMessageA(Dialog->m_hWnd, 0x7123, 5, 6);
  // 0x0361 is one past WM_AFXFIRST (0x0360), hence "WM_AFXFIRST + 0x1" in the log.
  SendMessageA(Dialog->m_hWnd, 0x0361, 1, 2);
  SendMessageA(Dialog->m_hWnd, WM_NULL, 3, 4);
  const std::string logged = FileText(path);
  EXPECT_NE(std::string::npos, logged.find("Message:\t0x7123,\t0x5,\t0x6\n")) << logged;
  EXPECT_NE(std::string::npos, logged.find("Message:\tWM_AFXFIRST + 0x1,\t0x1,\t0x2\n")) << logged;
  EXPECT_NE(std::string::npos, logged.find("Message:\tWM_NULL,\t0x3,\t0x4\n")) << logged;
  // Once the setting is gone, nothing more is written.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Korvane\\Tovanel", 0, KEY_ALL_ACCESS, &key));
  RegDeleteValueA(key, "LogTVLMessages");
  RegCloseKey(key);
  // A number not sent before, so finding it could only mean a line written after the setting went.
  SendMessageA(Dialog->m_hWnd, 0x7124, 0, 0);
  EXPECT_EQ(std::string::npos, FileText(path).find("0x7124"));
  CloseWindow();
  std::filesystem::remove(HostPath(path));
}

TEST_F(WindowLogs, StartMakesASendToShortcutPerRecorder) {
  const std::string folder = "C:\\SendToTest";
  std::filesystem::create_directories(HostPath(folder + "\\"));
  ValueKept kept(HKEY_CURRENT_USER, kShellFolders, "Sendto");
  StoreText(HKEY_CURRENT_USER, kShellFolders, "Sendto", folder);
  ASSERT_TRUE(OpenWindow());
  // Index 4 is E:, counting from A: as 0, which is why the link must contain "E:\".
  const std::string link = CMainDlg::SendToShortcutPath(4);
  EXPECT_EQ(0u, link.find(folder + "\\")) << link;
  EXPECT_TRUE(std::filesystem::exists(HostPath(link))) << link;
  EXPECT_NE(std::string::npos, FileText(link).find("E:\\"));
  // The shortcuts outlive the window.
  CloseWindow();
  EXPECT_TRUE(std::filesystem::exists(HostPath(link)));
  std::filesystem::remove_all(HostPath(folder + "\\"));
}

}  // namespace
}  // namespace test
