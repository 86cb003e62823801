// The program shell: command lines split into words, hand-overs checked and cut, the program
// kept alive by its resident references, and the scroll state's shift.
#include <common/kernel_shell.h>
#include <common/scroll_state.h>
#include <common/window_helpers.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the program shell without a real command processor: a recording program takes the words
// of each line, and the tests compare what it was given. Seen holds that one shared list, which
// the fixture empties before each test along with resetting the shell to the recorder. The later
// tests need no fixture; they check the scroll state's arithmetic without a window, the fitting of
// rectangles into the desktop, and window titles on a window they make themselves.
std::vector<std::string>& Seen() {
  static std::vector<std::string> seen;
  return seen;
}
// Clears first, so the list describes the latest line only, and copies the words, so it does not
// depend on how long the shell keeps them.
void Record(int Count, char** Words) {
  Seen().clear();
  for (int i = 0; i < Count; ++i) Seen().push_back(Words[i]);
}
const KernelShellProgram kRecorder = {"ShellTestClass", "Shell test", nullptr, nullptr, Record};

struct Shell : ::testing::Test {
  void SetUp() override {
    KernelShellReset(&kRecorder);
    Seen().clear();
  }
  void TearDown() override { KernelShellReset(nullptr); }
};

TEST_F(Shell, LineIsSplitAfterAPlaceholderIntoAtMostThirtyWords) {
  KernelShellRunLine("  eject\tE:\r\n");
  EXPECT_EQ((std::vector<std::string>{"", "eject", "E:"}), Seen());
  std::string line;
  // Of w0 to w34, the first thirty follow the empty placeholder and w30 to w34 are dropped.
  for (int i = 0; i < 35; ++i) line += "w" + std::to_string(i) + " ";
  KernelShellRunLine(line.c_str());
  ASSERT_EQ(31u, Seen().size()) << "the placeholder and thirty words";
  EXPECT_EQ("w29", Seen().back());
}

// A quoted program name runs to its closing quote, so the blank in "Program Files" does not end
// it. Without a closing quote no arguments are found.
TEST_F(Shell, ArgumentsFollowTheProgramName) {
  EXPECT_STREQ("EJECT E:", KernelShellArguments("\"C:\\Program Files\\ZEVCMD_W.EXE\"  EJECT E:"));
  EXPECT_STREQ("EXIT", KernelShellArguments("/bin/ZEVCMD_W.exe EXIT"));
  EXPECT_STREQ("", KernelShellArguments("ZEVCMD_W.exe"));
  EXPECT_STREQ("", KernelShellArguments("\"unterminated"));
}

TEST_F(Shell, HandOverIsCheckedAndCut) {
  char out[kShellHandOverChars + 1];
  std::string text(400, 'x');
  COPYDATASTRUCT block = {0, static_cast<DWORD>(text.size() + 1), text.data()};
  ASSERT_TRUE(KernelShellAcceptHandOver(&block, out));
  EXPECT_EQ(std::string(299, 'x'), out);

  struct Case {
    ULONG_PTR Data;
    DWORD Size;
    const char* Text;
    const char* Why;
  } refused[] = {
      {1, 5, "EXIT", "dwData must be 0"},
      {0, 0, "EXIT", "no length"},
      {0, 4, "EXIT", "no terminator within the length"},
      {0, 5, nullptr, "no data"},
  };
  for (const Case& c : refused) {
    COPYDATASTRUCT b = {c.Data, c.Size, const_cast<char*>(c.Text)};
    EXPECT_FALSE(KernelShellAcceptHandOver(&b, out)) << c.Why;
    // The buffer held 299 characters from the accepted text above, so an empty string here shows
    // that a refusal clears it.
    EXPECT_STREQ("", out) << c.Why;
  }
  EXPECT_FALSE(KernelShellAcceptHandOver(nullptr, out));
}

TEST_F(Shell, ResidentReferencesKeepTheProgramUntilTheLastGoes) {
  KernelShellRunLine("anything");
  EXPECT_TRUE(KernelShellEnding()) << "no holder: the program ends after its line";

  // The line above ended the program; the reset starts again with no references and no ending.
  KernelShellReset(&kRecorder);
  KernelShellSetResident(TRUE);
  KernelShellSetResident(TRUE);
  EXPECT_EQ(1, KernelShellResidentCount()) << "RESIDENT takes one reference only";
  // No window stands behind this value; it serves only as an entry to add and remove.
  HWND dialog = reinterpret_cast<HWND>(0x10);
  ASSERT_TRUE(KernelShellAddDialog(dialog));
  KernelShellSetResident(FALSE);
  EXPECT_FALSE(KernelShellEnding()) << "an open dialog holds the program";
  KernelShellRemoveDialog(dialog);
  EXPECT_TRUE(KernelShellEnding());
  EXPECT_EQ(0, KernelShellResidentCount());
}

TEST_F(Shell, ThirtyFirstDialogIsNotEntered) {
  for (int i = 1; i <= kShellMaxDialogs; ++i) ASSERT_TRUE(KernelShellAddDialog(reinterpret_cast<HWND>(intptr_t(i))));
  EXPECT_FALSE(KernelShellAddDialog(reinterpret_cast<HWND>(intptr_t(99))));
  EXPECT_EQ(kShellMaxDialogs, KernelShellResidentCount());
  // The last entry moves into a freed place: every dialog is still found.
  for (int i = 1; i <= kShellMaxDialogs; ++i) KernelShellRemoveDialog(reinterpret_cast<HWND>(intptr_t(i)));
  EXPECT_EQ(0, KernelShellResidentCount());
}

// SetRange returns true only when a range appears or disappears, not when its size changes.
// 0x10000 shifted by two is 0x4000, while one step would give 0x8000, just past the signed 16-bit
// range. A much smaller range then lowers the shift by one per call, from 2 to 1 to 0.
TEST(ScrollState, ShiftFitsTheRangeAndShrinksOneStepAtATime) {
  SCRState s(nullptr, 1);
  EXPECT_TRUE(s.SetRange(0, 0x10000)) << "from no range to one";
  EXPECT_EQ(2, s.Shift());
  EXPECT_FALSE(s.SetRange(0, 0x3000));
  EXPECT_EQ(1, s.Shift()) << "one step down only";
  s.SetRange(0, 0x3001);
  EXPECT_EQ(0, s.Shift());
  EXPECT_TRUE(s.SetRange(0, 0)) << "back to no range";
  EXPECT_FALSE(s.SetRange(0, 0));
}

TEST(ScrollState, PositionsAreClampedAndTheBarsEndIsTheDatasEnd) {
  SCRState s(nullptr, 1);
  s.SetRange(50, 0x10003);
  EXPECT_EQ(50, s.Position());
  EXPECT_TRUE(s.SetPosition(0x20000));
  EXPECT_EQ(0x10003, s.Position()) << "clamped to the range";
  EXPECT_FALSE(s.SetPosition(0x10003));
  // With a shift of 2, the bar's 0x10 stands for 0x40.
  EXPECT_TRUE(s.SetFromBar(0x10));
  EXPECT_EQ(0x40, s.Position());
  // The bar's end is 0x4000, which shifted back gives 0x10000, three short of the data's end.
  EXPECT_TRUE(s.SetFromBar(0x10003 >> 2));
  EXPECT_EQ(0x10003, s.Position()) << "the low bits lost in the shift come back at the end";
}

}  // namespace

namespace {

// A rectangle is fitted into the desktop's client area: moved in first, cut only when larger.
TEST(WindowHelpers, ClampFitsARectangleIntoTheDesktop) {
  const SIZE desktop = Window::ClientSize(nullptr);
  ASSERT_GT(desktop.cx, 200);
  struct Case {
    int X, Y, W, H;
    int ToX, ToY, ToW, ToH;
  } cases[] = {
      {10, 20, 100, 50, 10, 20, 100, 50},
      {-30, -5, 100, 50, 0, 0, 100, 50},
      {desktop.cx - 10, 0, 100, 50, desktop.cx - 100, 0, 100, 50},
      {5, 5, desktop.cx + 40, 50, 0, 5, desktop.cx, 50},
  };
  for (const Case& c : cases) {
    int x = c.X, y = c.Y, w = c.W, h = c.H;
    // The four values are both input and output. A left edge ten from the right border moves back
    // by 90 to fit a width of 100; a width 40 above the desktop's moves to 0 and is cut.
    Window::Clamp(nullptr, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{c.ToX, c.ToY, c.ToW, c.ToH}), (std::vector<int>{x, y, w, h})) << c.X << "," << c.Y;
  }
}

TEST(WindowHelpers, TitleTakesTheDriveLetterAndTheProductName) {
  WNDCLASSA c = {};
  c.lpfnWndProc = DefWindowProcA;
  c.lpszClassName = "TitleHelperTest";
  RegisterClassA(&c);
  HWND w = CreateWindowExA(0, c.lpszClassName, "Why? ?: Properties", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, w);
  TitleWithDrive(w, 'E', "Pellucid Suite");
  char title[128] = {};
  GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ("Why? E: Properties - Pellucid Suite", title) << "the last mark is the drive's";
  SetWindowTextA(w, "Lengthy Mount ?:");
  // An empty product name leaves out the " - " separator too.
  TitleWithDrive(w, 'F', "");
  GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ("Lengthy Mount F:", title);
  DestroyWindow(w);
}

}  // namespace
