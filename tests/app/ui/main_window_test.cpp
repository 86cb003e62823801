// The main window made from its template in the test's process.
#include <disc/main_window.h>
#include <window_ui/window_dump.h>

#include "main_window_fixture.h"

namespace test {
namespace {

std::string TreeOf(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.resize(tree.find('\0'));
  return tree;
}

TEST_F(MainWindowTest, WindowTreeHasTheTitleOtherProgramsFindAndItsControls) {
  ASSERT_TRUE(OpenWindow());
  Pump();
  EXPECT_EQ(Dialog->m_hWnd, disc::FindMainWindow());
  const std::string tree = TreeOf(Dialog->m_hWnd);
  EXPECT_EQ(0u, tree.find("TovanelMainWindow 0 ")) << tree;
  EXPECT_NE(std::string::npos, tree.find("\"Tovanel\"")) << tree;
  for (const char* control : {"Button 1000 ", "Button 1100 ", "Button 1200 ", "Button 1300 ", "Button 1400 ",
                              "Button 2300 ", "SysAnimate32 1024 "})
    EXPECT_NE(std::string::npos, tree.find(control)) << control << "\n" << tree;
  RECT r = {};
  GetWindowRect(Dialog->m_hWnd, &r);
  EXPECT_EQ(kFullWidth, r.right - r.left);
  EXPECT_EQ(kFullHeight, r.bottom - r.top);
  EXPECT_TRUE(IsWindowVisible(Dialog->m_hWnd));
}

}  // namespace
}  // namespace test
