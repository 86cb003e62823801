// The extension registered in the machine and served by the stand-in shell: a drive's context
// menu carries its verbs after the shell's Open, and a pick reaches the application's window.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shell_with_extension.h"

namespace {

using test::ShellWithTovShell;

// The application's window is on this thread, which does not handle messages while the shell
// answers: the shell's question for the help path waits a bounded time, and the menu comes.
TEST_F(ShellWithTovShell, ADrivesMenuCarriesTheVerbsAndAPickedFormatReachesTheApplication) {
  test::AppWindowStandIn app;
  ASSERT_EQ("ok\n", Ask("answer popupmenu|*|Format Disc"));
  const std::string menu = Ask("menu E:\\");
  EXPECT_NE(std::string::npos,
            menu.find("item 28673 \"&Open\"\n"
                      "item 1 \"&Erase Disc\" grayed help=\"Erases the disc in this drive\"\n"
                      "item 2 \"&Format Disc\" help=\"Formats the disc in this drive\"\n"
                      "item 4 \"&Start Tovanel\" help=\"Starts Tovanel for this drive\"\n"
                      "item 5 \"&Disable Tovanel Access\"\n"
                      "separator\n"))
      << menu;
  EXPECT_NE(std::string::npos, menu.find("picked 2\ninvoked 0x00000000\nok\n")) << menu;
  ASSERT_TRUE(app.PumpUntilSeen(0x8002, "the format request"));
  EXPECT_EQ(1u, app.SeenOf(0x8002)[0].W);
  EXPECT_EQ(4, app.SeenOf(0x8002)[0].L);

  // The machine's own disk is not the system's: its menu is the shell's alone.
  ASSERT_EQ("ok\n", Ask("answer popupmenu|*|Open"));
  const std::string own = Ask("menu C:\\");
  EXPECT_EQ(std::string::npos, own.find("Format Disc")) << own;
}

}  // namespace
