// The command processor's dialogs in this process, over the drawn window layer: opened by
// their commands on the test machine's drives, answered through their controls.
#include <common/kernel_shell.h>
#include <gtest/gtest.h>
#include <window_ui.h>

#include <string>

#include "command_processor.h"
#include "drive_properties.h"
#include "machine_environment.h"
#include "owner_drawn_controls.h"
#include "progress_dialogs.h"
#include "processor_fixture.h"
#include "responder_transcript.h"

namespace {

constexpr char kDrive = 'M';

using CommandDialogs = test::ProcessorInProcess;

// The top-level window whose title starts with Prefix.
HWND Titled(const std::string& Prefix) {
  struct Search {
    std::string Prefix;
    HWND Found = nullptr;
  } search{Prefix};
  EnumWindows(
      [](HWND W, LPARAM P) -> BOOL {
        auto* s = reinterpret_cast<Search*>(P);
        char title[256] = {};
        GetWindowTextA(W, title, sizeof title);
        if (std::string(title).rfind(s->Prefix, 0) != 0 || !IsWindowVisible(W)) return TRUE;
        s->Found = W;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

std::string ItemText(HWND Dialog, int Id) {
  char text[512] = {};
  GetDlgItemTextA(Dialog, Id, text, sizeof text);
  return text;
}

TEST_F(CommandDialogs, BackgroundFormatOfAnIdleDriveOpensAndClosesAtOnce) {
  KernelShellRunLine("BACKGROUNDFORMAT M:");
  EXPECT_EQ(nullptr, Titled("QX Fast Format M:"));
  EXPECT_EQ(0, KernelShellResidentCount()) << "nothing holds the processor";
  GuiResponderQueueAnswer("messagebox", "caption=MEK Command", "ok", 0);
  KernelShellRunLine("BACKGROUNDFORMAT Q:");
  EXPECT_NE(std::string::npos, test::ResponderTranscript().find("not a supported drive"));
}

TEST_F(CommandDialogs, RecoveryMountReplacesALengthyMountInItsPlace) {
  KernelShellRunLine("LENGTHYMOUNT m:");
  HWND lengthy = Titled("Lengthy Mount M:");
  ASSERT_NE(nullptr, lengthy);
  EXPECT_EQ(1, KernelShellResidentCount()) << "the open dialog holds the processor";
  SetWindowPos(lengthy, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RECT before = {};
  GetWindowRect(lengthy, &before);

  KernelShellRunLine("RECOVERYMOUNT M:");
  EXPECT_FALSE(IsWindow(lengthy));
  HWND recovery = Titled("Recovery Mount M:");
  ASSERT_NE(nullptr, recovery);
  RECT after = {};
  GetWindowRect(recovery, &after);
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.top, after.top);
  // The drive is not mounting: the recovery is over and the dialog says so.
  EXPECT_EQ(0u, ItemText(recovery, 2062).find("The recovery mount has completed."));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(recovery, 1)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(recovery, 2)));

  KernelShellRunLine("LENGTHYMOUNT M:");
  EXPECT_EQ(nullptr, Titled("Lengthy Mount M:")) << "a lengthy mount does not replace a recovery";
  SendMessageA(recovery, WM_COMMAND, 1, 0);
  EXPECT_FALSE(IsWindow(recovery));
  EXPECT_EQ(0, KernelShellResidentCount());
}

TEST_F(CommandDialogs, CancellingAMountAsksFirst) {
  KernelShellRunLine("LENGTHYMOUNT M:");
  HWND dialog = Titled("Lengthy Mount M:");
  ASSERT_NE(nullptr, dialog);
  GuiResponderQueueAnswer("dialog", "id=3016", "click 7", 0);
  SendMessageA(dialog, WM_COMMAND, 2, 0);
  EXPECT_TRUE(IsWindow(dialog)) << "No keeps the dialog";
  GuiResponderQueueAnswer("dialog", "id=3016", "click 6", 0);
  SendMessageA(dialog, WM_COMMAND, 2, 0);
  EXPECT_FALSE(IsWindow(dialog));
  // The question has the product's name as its caption.
  const std::string transcript = test::ResponderTranscript();
  EXPECT_NE(std::string::npos, transcript.find("dialog|3016|{ No Pconfig }||click 7\ndialog|3016|{ No Pconfig }||click 6"))
      << transcript;
}

// A second command brings the open dialog forward rather than opening another; its button
// closes it and lets the processor go.
TEST_F(CommandDialogs, PropertiesAndPreferencesOpenOnceAndCloseOnTheirButton) {
  struct Case {
    const char* Line;
    const char* Title;
    int Button;
  } cases[] = {{"PROPERTIES M:", "M: Properties", 1}, {"preferences", "ZEV Preferences", 2}};
  for (const Case& c : cases) {
    KernelShellRunLine(c.Line);
    HWND dialog = Titled(c.Title);
    ASSERT_NE(nullptr, dialog) << c.Line;
    KernelShellRunLine(c.Line);
    EXPECT_EQ(1, KernelShellResidentCount()) << c.Line;
    if (c.Button == 1) {
      EXPECT_NE("", ItemText(dialog, 2074)) << "the compression kind";
      EXPECT_NE(std::string::npos, ItemText(dialog, 2079).find(" KB")) << "the used space";
      EXPECT_NE("", ItemText(dialog, 2073)) << "the capacity, or unknown";
    }
    SendMessageA(dialog, WM_COMMAND, c.Button, 0);
    EXPECT_FALSE(IsWindow(dialog)) << c.Line;
    EXPECT_EQ(0, KernelShellResidentCount()) << c.Line;
  }
}

TEST(CommandDialogArithmetic, ProgressBarFromTheDrivesRecord) {
  struct Case {
    ULONG Words[4];
    ULONG Maximum, Value;
  } cases[] = {
      {{0, 0, 100, 30}, 100, 70},
      {{20, 80, 0, 0}, 100, 20},
      {{5, 0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    ULONG out[2];
    ProgressBarValues(c.Words, out);
    EXPECT_EQ(c.Maximum, out[0]);
    EXPECT_EQ(c.Value, out[1]);
  }
}

TEST(CommandDialogArithmetic, ProgressFilledWidth) {
  struct Case {
    int Width;
    ULONG Maximum, Value;
    int Furthest, Filled;
  } cases[] = {
      {102, 100, 50, 0, 50},
      {102, 100, 100, 0, 100},
      {102, 100, 200, 0, 100},        // above the maximum counts as the maximum
      {102, 1000000, 1, 0, 1},        // a little is never nothing
      {102, 1000, 999, 0, 99},        // short of the end is never the end
      {102, 0, 0, 0, 0},              // a maximum of 0 counts as 1
      {102, 100, 10, 40, 40},         // never shrinks
      {102, 0xFFFFFFFF, 0x7FFFFFFF, 0, 49},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Filled, ProgressFilledWidth(c.Width, c.Maximum, c.Value, c.Furthest)) << c.Maximum << " " << c.Value;
}

TEST(CommandDialogArithmetic, PieAnglesAndCompressionText) {
  EXPECT_EQ(0, PieSecondAngle(0, 0)) << "an empty pie is all the first value";
  EXPECT_EQ(90, PieSecondAngle(300, 100));
  EXPECT_EQ(360, PieSecondAngle(0, 5));
  EXPECT_EQ(180, PieSecondAngle(0xFFFFFFF0, 0xFFFFFFF0)) << "large values are scaled, not overflowed";
  EXPECT_EQ(250u, CompressionRatio(250, 0, 99));
  EXPECT_EQ(10000u, CompressionRatio(1000000, 0, 0));
  char decimal[8] = {};
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal);
  EXPECT_EQ(std::string("2") + decimal + "50:1 (Software)", CompressionText("Software", false, 250));
  EXPECT_EQ("None", CompressionText("None", true, 250));
  EXPECT_EQ("Hardware", CompressionText("Hardware", false, 100));
}

}  // namespace
