// The command processor's dialogs in this process, over the drawn window layer: opened by
// their commands on the test machine's drives, answered through their controls.
#include <common/kernel_shell.h>
#include <common/processor_settings.h>
#include <common/registry.h>
#include <common/window_helpers.h>
#include <gtest/gtest.h>
#include <window_ui.h>

#include <string>

#include "../../platform/shell32/machine_files.h"
#include "base_dialog.h"
#include "command_processor.h"
#include "drive_properties.h"
#include "machine_environment.h"
#include "owner_drawn_controls.h"
#include "progress_dialogs.h"
#include "processor_fixture.h"
#include "responder_transcript.h"
#include "size_edit.h"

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

// A dialog of the processor's own templates that does nothing but be busy.
struct PlainDLG : BaseDLG {
  PlainDLG() : BaseDLG(3015) {}
  INT_PTR Procedure(UINT, WPARAM, LPARAM) override { return FALSE; }
};

TEST_F(CommandDialogs, ABusyDialogIsDisabledAndKeepsTheWaitCursor) {
  const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT);
  ASSERT_NE(nullptr, wait);
  SetCursor(arrow);
  auto* dialog = new PlainDLG();
  ASSERT_TRUE(dialog->Create());
  HWND w = dialog->Window();
  dialog->Busy(TRUE);
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_EQ(wait, GetCursor());
  SetCursor(arrow);  // as a move over another window would
  EXPECT_TRUE(SendMessageA(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(wait, GetCursor()) << "the dialog keeps the wait cursor";
  dialog->Busy(FALSE);
  EXPECT_TRUE(IsWindowEnabled(w));
  EXPECT_EQ(arrow, GetCursor()) << "the cursor from before comes back";
  SendMessageA(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(arrow, GetCursor()) << "an idle dialog leaves the cursor to the default handling";
  dialog->Busy(TRUE);
  dialog->Close();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(arrow, GetCursor()) << "closing a busy dialog gives the cursor back";
}

// The installed program's folder, with the help file in it and the browser it needs.
struct HelpLauncher : test::ProcessorInProcess {
  static constexpr char kFolder[] = "C:\\HelpTest\\";
  static constexpr char kFile[] = "C:\\HelpTest\\WQZEV.CHM";
  static constexpr char kBrowserKey[] = "SOFTWARE\\Microsoft\\Internet Explorer";
  static constexpr char kShellRecord[] = "C:\\WINDOWS\\Shell.log";
  void SetUp() override {
    test::StartMachine();
    CreateDirectoryA(kFolder, nullptr);
    ASSERT_TRUE(test::WriteText(kFile, "help"));
    RegistryWriteString(kComponentKey, "AppPath", kFolder, HKEY_LOCAL_MACHINE);
    hadBrowser_ = RegistryReadString(kBrowserKey, "Version", browser_, sizeof browser_, HKEY_LOCAL_MACHINE);
    RegistryWriteString(kBrowserKey, "Version", "6.0", HKEY_LOCAL_MACHINE);
    DeleteFileA(kShellRecord);
    ProcessorInProcess::SetUp();
  }
  void TearDown() override {
    CmdCloseDialogs();
    ProcessorInProcess::TearDown();
    RegistryDeleteTree(kComponentKey, HKEY_LOCAL_MACHINE);
    if (hadBrowser_)
      RegistryWriteString(kBrowserKey, "Version", browser_, HKEY_LOCAL_MACHINE);
    else
      RegistryRemoveValue(kBrowserKey, "Version", HKEY_LOCAL_MACHINE);
    DeleteFileA(kFile);
    RemoveDirectoryA(kFolder);
  }
  static std::string Opened() {
    const std::string text = test::ReadText(kShellRecord);
    return text == "<missing>" ? std::string() : text;
  }
  bool hadBrowser_ = false;
  char browser_[64] = {};
};

// Each dialog's help goes to its page of the file; the file is handed over by its full path.
TEST_F(HelpLauncher, EachDialogOpensItsTopicOfTheHelpFile) {
  const std::string file = std::string("ShellExecute open document ") + kFile;
  struct Case {
    const char* Line;
    const char* Title;
    UINT Message;
    WPARAM Item;
    std::string Expected;
  } cases[] = {
      {"RECOVERYMOUNT M:", "Recovery Mount M:", WM_COMMAND, 2015, file + " ::/wqzev_explain2.html>Mainwin\r\n"},
      {"RECOVERYMOUNT M:", "Recovery Mount M:", kWmHelp, 0, file + " ::/wqzev_explain2.html>Mainwin\r\n"},
      {"LENGTHYMOUNT M:", "Lengthy Mount M:", kWmHelp, 0, ""},  // no help while it only waits
      {"PROPERTIES M:", "M: Properties", kWmHelp, 0, file + "\r\n"},
      {"PREFERENCES", "ZEV Preferences", kWmHelp, 0, file + "\r\n"},
  };
  for (const Case& c : cases) {
    DeleteFileA(kShellRecord);
    KernelShellRunLine(c.Line);
    HWND dialog = Titled(c.Title);
    ASSERT_NE(nullptr, dialog) << c.Line;
    SendMessageA(dialog, c.Message, c.Item, 0);
    EXPECT_EQ(c.Expected, Opened()) << c.Line;
    EXPECT_TRUE(IsWindow(dialog)) << "help leaves the dialog open";
    CmdCloseDialogs();
  }
}

TEST_F(HelpLauncher, NoHelpWithoutTheBrowserOrAFullPath) {
  RegistryRemoveValue(kBrowserKey, "Version", HKEY_LOCAL_MACHINE);
  GuiResponderQueueAnswer("messagebox", "text=This feature requires version 4.0*", "ok", 0);
  EXPECT_FALSE(ShowHelp(Main, 1057));
  EXPECT_NE(std::string::npos, test::ResponderTranscript().find("Please update your version of Internet Explorer"));
  EXPECT_EQ("", Opened());

  // A folder that is not a full path would be looked for in the current folder.
  RegistryWriteString(kBrowserKey, "Version", "6.0", HKEY_LOCAL_MACHINE);
  RegistryWriteString(kComponentKey, "AppPath", "HelpTest\\", HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(ShowHelp(Main, 1057));
  EXPECT_EQ("", Opened());
  RegistryWriteString(kComponentKey, "AppPath", kFolder, HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(ShowHelp(Main, 1057));
  EXPECT_EQ(std::string("ShellExecute open document ") + kFile + " ::/wqzev_explain.html>Mainwin\r\n", Opened());
}

TEST_F(CommandDialogs, CacheSizeTakesAtMostThreeTypedDigits) {
  KernelShellRunLine("PREFERENCES");
  HWND dialog = Titled("ZEV Preferences");
  ASSERT_NE(nullptr, dialog);
  HWND edit = GetDlgItem(dialog, 2030);
  SetWindowTextA(edit, "");
  for (char c : std::string("1a2-3 4")) SendMessageA(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
  EXPECT_EQ("123", ItemText(dialog, 2030)) << "digits only, three of them";
  SendMessageA(edit, WM_CHAR, '\b', 0);
  SendMessageA(edit, WM_CHAR, '9', 0);
  EXPECT_EQ("129", ItemText(dialog, 2030)) << "backspace makes room";
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, WM_CHAR, '7', 0);
  EXPECT_EQ("7", ItemText(dialog, 2030)) << "a digit replaces the selection";
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, WM_CUT, 0, 0);
  EXPECT_EQ("7", ItemText(dialog, 2030)) << "cutting only copies";
  SendMessageA(edit, WM_PASTE, 0, 0);
  EXPECT_EQ("7", ItemText(dialog, 2030));
  SendMessageA(dialog, WM_COMMAND, 2, 0);
}

// A group the system has no use for goes, and what lay below it takes its place.
TEST_F(CommandDialogs, HiddenPreferenceGroupsLeaveNoGap) {
  constexpr char kExplorer[] = "C:\\WINDOWS\\EXPLORER.EXE";
  struct Case {
    bool Explorer;
    int TopOfOk;  // the item whose place the OK button takes
  } cases[] = {{true, 2029}, {false, 2085}};
  for (const Case& c : cases) {
    if (c.Explorer) ASSERT_TRUE(test::WriteText(kExplorer, "program"));
    // The dialog as its template lays it out, for the places the groups had.
    HWND plain = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(3035), nullptr,
                                    [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    ASSERT_NE(nullptr, plain);
    KernelShellRunLine("PREFERENCES");
    HWND dialog = Titled("ZEV Preferences");
    ASSERT_NE(nullptr, dialog);
    // No drive of the machine caches, so the cache group always goes.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 2029)));
    EXPECT_EQ(c.Explorer, IsWindowVisible(GetDlgItem(dialog, 2085)) != FALSE);
    const int shift = Window::ChildRect(GetDlgItem(plain, 1)).top - Window::ChildRect(GetDlgItem(plain, c.TopOfOk)).top;
    EXPECT_EQ(Window::ChildRect(GetDlgItem(plain, c.TopOfOk)).top, Window::ChildRect(GetDlgItem(dialog, 1)).top);
    EXPECT_EQ(Window::ChildRect(GetDlgItem(plain, 2)).top - shift, Window::ChildRect(GetDlgItem(dialog, 2)).top);
    RECT before = {}, after = {};
    GetWindowRect(plain, &before);
    GetWindowRect(dialog, &after);
    EXPECT_EQ(before.bottom - before.top - shift, after.bottom - after.top) << "the dialog shrinks by the gap";
    EXPECT_EQ(Window::ChildRect(GetDlgItem(plain, 2080)).top, Window::ChildRect(GetDlgItem(dialog, 2080)).top);
    DestroyWindow(plain);
    SendMessageA(dialog, WM_COMMAND, 2, 0);
    DeleteFileA(kExplorer);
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
