// The dialog manager and the standard controls: a dialog made from the test program's resource
// script, driven through its controls by the keyboard, the mouse and the scripted responder, and
// checked by its window tree, its procedure's view and its picture.
#include <gtest/gtest.h>
#include <wait_until.h>
#include <window_ui.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "test_windows.h"
#include "virtual_clock.h"
#include "window_golden.h"

namespace {

// What the dialog's procedure saw: its notifications, and the values it read at OK.
struct Seen {
  // The low word of WParam is the control's id and the high word its notification code, so "1 0"
  // is OK clicked and "1002 768" is the edit's EN_CHANGE.
  std::vector<std::string> Commands;  // "id code"
  std::vector<std::string> Scrolls;
  // Filled only when OK arrives, as are the values below; after Cancel they keep their initial
  // contents.
  std::string Name, Tree;
  UINT Verify = 0;
  // The -1 tells a dialog that never reached OK from one whose first item, index 0, was chosen.
  int Speed = 0, Format = -1, Drive = -1;
  bool Golden = false;  // the picture compared at OK, while the dialog stands
};
// Global because the dialog procedure is a plain function shared by all these tests. Assigning {}
// also turns Golden off, so a test sets that flag after the reset.
Seen gSeen;

// Fills the controls at WM_INITDIALOG, logs each WM_COMMAND, and at OK copies the controls' state
// into gSeen before ending the dialog. The result is the id of the button that ended it, which
// DialogBoxParamA then returns.
INT_PTR DiscDialog(HWND Dialog, UINT Message, WPARAM WParam, LPARAM) {
  switch (Message) {
    case WM_INITDIALOG:
      for (const char* format : {"UDF 1.02", "UDF 1.50", "UDF 2.01", "UDF 2.50"})
        SendDlgItemMessageA(Dialog, IDC_FORMATS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(format));
      // The order fixes the indices the tests expect: "D:" is 0, "E:" is 1 and "F:" is 2.
      for (const char* drive : {"D:", "E:", "F:"})
        SendDlgItemMessageA(Dialog, IDC_DRIVES, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(drive));
      // This has to follow the strings, since an item can be selected only once it exists.
      SendDlgItemMessageA(Dialog, IDC_DRIVES, CB_SETCURSEL, 0, 0);
      SendDlgItemMessageA(Dialog, IDC_LEVEL, SBM_SETRANGE, 0, 10);
      CheckRadioButton(Dialog, IDC_SPEED_LOW, IDC_SPEED_HIGH, IDC_SPEED_LOW);
      SetDlgItemTextA(Dialog, IDC_NAME, "Backup");
      // TRUE lets the dialog manager put the focus on the first tab stop, which the tab order test
      // starts from.
      return TRUE;
    case WM_COMMAND: {
      // Logged before the dialog is ended, so the command that closes it is the last entry, which
      // the Enter and Esc test reads with back().
      gSeen.Commands.push_back(std::to_string(LOWORD(WParam)) + " " + std::to_string(HIWORD(WParam)));
      if (LOWORD(WParam) == IDOK) {
        char name[64] = "";
        GetDlgItemTextA(Dialog, IDC_NAME, name, sizeof name);
        gSeen.Name = name;
        gSeen.Verify = IsDlgButtonChecked(Dialog, IDC_VERIFY);
        gSeen.Speed = IsDlgButtonChecked(Dialog, IDC_SPEED_HIGH) ? IDC_SPEED_HIGH : IDC_SPEED_LOW;
        gSeen.Format = static_cast<int>(SendDlgItemMessageA(Dialog, IDC_FORMATS, LB_GETCURSEL, 0, 0));
        gSeen.Drive = static_cast<int>(SendDlgItemMessageA(Dialog, IDC_DRIVES, CB_GETCURSEL, 0, 0));
        // The tree and the picture are taken here because a modal dialog's window is gone by the
        // time DialogBoxParamA returns.
        gSeen.Tree = TreeOf(Dialog);
        if (gSeen.Golden) ExpectWindowMatchesGolden(Dialog, "disc_dialog");
      }
      // For a dialog made by CreateDialogParamA this only hides the window; whoever made it still
      // has to destroy it.
      if (LOWORD(WParam) == IDOK || LOWORD(WParam) == IDCANCEL) EndDialog(Dialog, LOWORD(WParam));
      return TRUE;
    }
    case WM_HSCROLL:
      gSeen.Scrolls.push_back(std::to_string(LOWORD(WParam)));
      // The bar does not move its own thumb, so the parent adds one to the position. Other codes,
      // such as SB_ENDSCROLL, are logged and move nothing.
      if (LOWORD(WParam) == SB_LINEDOWN) {
        HWND bar = GetDlgItem(Dialog, IDC_LEVEL);
        SendMessageA(bar, SBM_SETPOS, SendMessageA(bar, SBM_GETPOS, 0, 0) + 1, TRUE);
      }
      return TRUE;
    default: return FALSE;
  }
}

class DialogManager : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = {};
    GuiResponderReset(FALSE);
  }
  // Dialog may hold a handle the test has already destroyed, hence IsWindow. Modal dialogs are
  // never stored there, as they are gone when their call returns.
  void TearDown() override {
    if (Dialog && IsWindow(Dialog)) DestroyWindow(Dialog);
    GuiResponderReset(FALSE);
  }
  // Makes the modeless form of the dialog and overwrites Dialog, so a test that wants a second one
  // destroys the first before calling again. Returns null on failure, which callers assert
  // against.
  HWND Make() {
    Dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), nullptr, DiscDialog, 0);
    if (Dialog) ShowWindow(Dialog, SW_SHOW);
    Pump();
    return Dialog;
  }
  void Pump() { PumpDialog(Dialog); }
  // Sends one full keystroke and lets the dialog act on it. Only this key is released, so a test
  // can hold Shift down around the call.
  void Key(UINT Vk) {
    InputKey(Vk, TRUE);
    InputKey(Vk, FALSE);
    Pump();
  }
  // Clicks the middle of a window, in screen coordinates, shifted by Dx and Dy: edges at 10 and 30
  // give 20. The press is pumped before the release is sent, so the control handles them one after
  // the other.
  void ClickOn(HWND Window, int Dx = 0, int Dy = 0) {
    RECT r;
    GetWindowRect(Window, &r);
    const POINT p = {(r.left + r.right) / 2 + Dx, (r.top + r.bottom) / 2 + Dy};
    InputMouseButton(p, VK_LBUTTON, TRUE);
    Pump();
    InputMouseButton(p, VK_LBUTTON, FALSE);
    Pump();
  }
  int FocusId() { return GetDlgCtrlID(GetFocus()); }
  HWND Dialog = nullptr;
};

TEST_F(DialogManager, TheTemplateMakesTheDialogAndItsControlsInTabOrder) {
  // The outer rectangle is in screen coordinates: its middle is (334 + 690) / 2 = 512 across and
  // (250 + 517) / 2 = 383.5 down, the centre of a 1024 by 768 screen.
  ASSERT_NE(nullptr, Make());
  // Laid out in dialog units of the template's font, centred on the screen, first tab stop focused.
  EXPECT_EQ(
      "#32770 0 (334,250,690,517) \"Disc settings\"\n"
      "  Static 1001 (12,14,64,27) \"&Label:\"\n"
      "  Edit 1002 (70,11,245,30) \"Backup\" focus\n"
      "  Button 1003 (12,42,117,58) \"&Verify\"\n"
      "  Button 1010 (12,65,152,130) \"Speed\"\n"
      "  Button 1011 (24,84,129,100) \"&Low\" checked\n"
      "  Button 1012 (24,104,129,120) \"&High\"\n"
      "  ListBox 1020 (166,65,271,130) \"\" selected=-1 count=4\n"
      "  ComboBox 1021 (166,143,271,164) \"D:\" selected=0 count=3\n"
      "  ScrollBar 1022 (12,143,152,159) \"\" pos=0\n"
      "  Static 1023 (288,11,320,43) \"#128\"\n"
      "  Button 1 (154,208,241,230) \"OK\" default\n"
      "  Button 2 (250,208,337,230) \"Cancel\"\n",
      TreeOf(Dialog));
}

TEST_F(DialogManager, TabShiftTabAndArrowsMoveTheFocusAsTheTemplateGroupsControls) {
  ASSERT_NE(nullptr, Make());
  EXPECT_EQ(IDC_NAME, FocusId());
  // Begins after the edit, which already has the focus, and ends with it to prove the wrap.
  // IDC_SPEED_HIGH is absent because a radio group is one stop, at its checked button; the labels,
  // the group box and the icon take no focus.
  const std::vector<int> tabOrder = {IDC_VERIFY, IDC_SPEED_LOW, IDC_FORMATS, IDC_DRIVES, IDC_LEVEL, IDOK, IDCANCEL, IDC_NAME};
  for (int expected : tabOrder) {
    Key(VK_TAB);
    EXPECT_EQ(expected, FocusId());
  }
  InputKey(VK_SHIFT, TRUE);
  Key(VK_TAB);
  InputKey(VK_SHIFT, FALSE);
  EXPECT_EQ(IDCANCEL, FocusId()) << "Shift+Tab goes back round";
  // The focused push button is the default one while it has the focus.
  EXPECT_EQ(BS_DEFPUSHBUTTON, GetWindowLongA(GetDlgItem(Dialog, IDCANCEL), GWL_STYLE) & 0x0F);
  // The low four bits of the style hold the button's type. OK has to lose the default look while
  // Cancel has the focus, or two buttons would claim Enter.
  EXPECT_EQ(BS_PUSHBUTTON, GetWindowLongA(GetDlgItem(Dialog, IDOK), GWL_STYLE) & 0x0F);

  // Within the radio group the arrows move and choose; they stay in the group.
  SetFocus(GetDlgItem(Dialog, IDC_SPEED_LOW));
  Key(VK_DOWN);
  EXPECT_EQ(IDC_SPEED_HIGH, FocusId());
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(Dialog, IDC_SPEED_HIGH));
  EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(Dialog, IDC_SPEED_LOW));
  // The group has two buttons, so a second Down goes from the last back to the first.
  Key(VK_DOWN);
  EXPECT_EQ(IDC_SPEED_LOW, FocusId()) << "round within the group";
}

TEST_F(DialogManager, EnterClicksTheDefaultButtonOrTheFocusedOneAndEscCancels) {
  struct Case {
    int FocusOn;
    UINT Key;
    std::string Command;
  };
  // "1 0" is IDOK and "2 0" is IDCANCEL, each with BN_CLICKED. The second row shows that a focused
  // push button takes Enter from the default one, the third that Esc cancels even from a check
  // box.
  const Case cases[] = {
      {IDC_NAME, VK_RETURN, "1 0"},
      {IDCANCEL, VK_RETURN, "2 0"},
      {IDC_VERIFY, VK_ESCAPE, "2 0"},
  };
  for (const Case& c : cases) {
    gSeen = {};
    ASSERT_NE(nullptr, Make());
    // With TRUE the first parameter is a window handle. Unlike a bare SetFocus, this message also
    // updates the default button, on which the Enter cases depend.
    SendMessageA(Dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(Dialog, c.FocusOn)), TRUE);
    Key(c.Key);
    ASSERT_FALSE(gSeen.Commands.empty());
    // Only the last command counts, since filling the dialog and moving the focus may have logged
    // others before it.
    EXPECT_EQ(c.Command, gSeen.Commands.back()) << "focus on " << c.FocusOn;
    // The command only hid this modeless dialog, so it is destroyed before the next round's Make
    // replaces the handle.
    DestroyWindow(Dialog);
  }
}

TEST_F(DialogManager, EachControlTakesTheMouseAndKeyboardAndTellsItsParent) {
  ASSERT_NE(nullptr, Make());
  // An edit: typed at its end, backspace, each change told.
  ClickOn(GetDlgItem(Dialog, IDC_NAME));
  // Drops what setting up and the click logged, so that the count below covers the typing alone.
  gSeen.Commands.clear();
  Key(VK_END);
  InputText("s1");
  Pump();
  Key(VK_BACK);
  char name[32] = "";
  GetDlgItemTextA(Dialog, IDC_NAME, name, sizeof name);
  EXPECT_STREQ("Backups", name);
  // Three changes: "s", "1" and the backspace, taking "Backup" through "Backups1" to "Backups".
  EXPECT_EQ(3, std::count(gSeen.Commands.begin(), gSeen.Commands.end(), "1002 768")) << "EN_CHANGE per change";

  // A check box toggles on each click; pressing and leaving does nothing.
  HWND verify = GetDlgItem(Dialog, IDC_VERIFY);
  ClickOn(verify);
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(Dialog, IDC_VERIFY));
  RECT r;
  GetWindowRect(verify, &r);
  // Pressed just inside the check box and let go 40 pixels past its right edge. It was checked by
  // the click before, so a wrongly counted click would show as unchecked.
  InputMouseButton({r.left + 2, r.top + 2}, VK_LBUTTON, TRUE);
  Pump();
  InputMouseButton({r.right + 40, r.top + 2}, VK_LBUTTON, FALSE);
  Pump();
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(Dialog, IDC_VERIFY)) << "let go outside: no click";
  // The space bar clicks the focused one.
  Key(VK_SPACE);
  EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(Dialog, IDC_VERIFY));

  // A radio button clicked clears the others of its group.
  ClickOn(GetDlgItem(Dialog, IDC_SPEED_HIGH));
  EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(Dialog, IDC_SPEED_LOW));
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(Dialog, IDC_SPEED_HIGH));

  // A list box: the item clicked, then the arrow keys.
  HWND formats = GetDlgItem(Dialog, IDC_FORMATS);
  const int line = static_cast<int>(SendMessageA(formats, LB_GETITEMHEIGHT, 0, 0));
  RECT lr;
  GetWindowRect(formats, &lr);
  // One and a half lines down is the middle of the second row, index 1: with 13-pixel lines, 13 +
  // 6 = 19 lies between 13 and 26. The selection is checked after the press alone.
  InputMouseButton({lr.left + 10, lr.top + 2 + line + line / 2}, VK_LBUTTON, TRUE);
  Pump();
  EXPECT_EQ(1, SendMessageA(formats, LB_GETCURSEL, 0, 0));
  Key(VK_DOWN);
  EXPECT_EQ(2, SendMessageA(formats, LB_GETCURSEL, 0, 0));
  // One for the mouse and one for the arrow key.
  EXPECT_EQ(2, std::count(gSeen.Commands.begin(), gSeen.Commands.end(), "1020 1")) << "LBN_SELCHANGE each time";

  // A drop-down list: dropped by a click, the item clicked in its list, closed again.
  HWND drives = GetDlgItem(Dialog, IDC_DRIVES);
  ClickOn(drives);
  ASSERT_TRUE(SendMessageA(drives, CB_GETDROPPEDSTATE, 0, 0));
  RECT cr;
  GetWindowRect(drives, &cr);
  // The dropped list starts under the closed box, and two and a half lines into it is the third
  // item, "F:", index 2. The row height is the one measured on the list box above.
  InputMouseButton({cr.left + 10, cr.bottom + 1 + 2 * line + line / 2}, VK_LBUTTON, TRUE);
  Pump();
  EXPECT_EQ(2, SendMessageA(drives, CB_GETCURSEL, 0, 0));
  EXPECT_FALSE(SendMessageA(drives, CB_GETDROPPEDSTATE, 0, 0));
  GetDlgItemTextA(Dialog, IDC_DRIVES, name, sizeof name);
  EXPECT_STREQ("F:", name);
  // The list is closed by now, so the arrow changes the selection directly, from 2 to 1.
  Key(VK_UP);
  EXPECT_EQ(1, SendMessageA(drives, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(2, std::count(gSeen.Commands.begin(), gSeen.Commands.end(), "1021 1")) << "CBN_SELCHANGE each time";

  // A scroll bar asks its parent; the parent moves the thumb.
  HWND level = GetDlgItem(Dialog, IDC_LEVEL);
  GetWindowRect(level, &r);
  // Three pixels in from the right end is the bar's arrow button. Only a press is sent, yet both
  // the step and the end of the scroll are expected.
  InputMouseButton({r.right - 3, (r.top + r.bottom) / 2}, VK_LBUTTON, TRUE);
  Pump();
  EXPECT_EQ((std::vector<std::string>{"1", "8"}), gSeen.Scrolls) << "SB_LINEDOWN, SB_ENDSCROLL";
  // The thumb stands at 1 only because DiscDialog answered SB_LINEDOWN with SBM_SETPOS.
  EXPECT_EQ(1, SendMessageA(level, SBM_GETPOS, 0, 0));

  // A disabled control takes no click.
  EnableWindow(verify, FALSE);
  // The space bar left the box unchecked, so a click that got through would show as checked.
  ClickOn(verify);
  EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(Dialog, IDC_VERIFY));
}

TEST_F(DialogManager, GoldenTheResponderDrivesAModalDialogThroughItsControls) {
  gSeen.Golden = true;
  // Queued beforehand because DialogBoxParamA does not return until the dialog has ended. Numbers
  // after select are indices from zero: 2 is "UDF 2.01" and 1 is "E:".
  GuiResponderQueueAnswer("dialog", "id=100",
                          "set 1002 \"Disc 1\"; check 1003; click 1012; select 1020 2; select 1021 1; press IDOK", 0);
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), nullptr, DiscDialog, 0);
  EXPECT_EQ(IDOK, result);
  EXPECT_EQ("Disc 1", gSeen.Name);
  EXPECT_EQ(BST_CHECKED, gSeen.Verify);
  EXPECT_EQ(IDC_SPEED_HIGH, gSeen.Speed);
  EXPECT_EQ(2, gSeen.Format);
  EXPECT_EQ(1, gSeen.Drive);
  EXPECT_EQ(
      "#32770 0 (334,250,690,517) \"Disc settings\"\n"
      "  Static 1001 (12,14,64,27) \"&Label:\"\n"
      "  Edit 1002 (70,11,245,30) \"Disc 1\"\n"
      "  Button 1003 (12,42,117,58) \"&Verify\" checked\n"
      "  Button 1010 (12,65,152,130) \"Speed\"\n"
      "  Button 1011 (24,84,129,100) \"&Low\"\n"
      "  Button 1012 (24,104,129,120) \"&High\" checked\n"
      "  ListBox 1020 (166,65,271,130) \"\" selected=2 count=4\n"
      "  ComboBox 1021 (166,143,271,164) \"E:\" focus selected=1 count=3\n"
      "  ScrollBar 1022 (12,143,152,159) \"\" pos=0\n"
      "  Static 1023 (288,11,320,43) \"#128\"\n"
      "  Button 1 (154,208,241,230) \"OK\" default\n"
      "  Button 2 (250,208,337,230) \"Cancel\"\n",
      gSeen.Tree);
  EXPECT_EQ("dialog|100|Disc settings||set 1002 \"Disc 1\"; check 1003; click 1012; select 1020 2; select 1021 1; "
            "press IDOK\n",
            Transcript());
}

TEST_F(DialogManager, TheFrameworksAnswerFormActsThroughTheControlsToo) {
  // Here the ids are given values in one go: 1 checks the box, 3 is an index into the list box,
  // and "F:" is looked up among the drives, giving index 2.
  GuiResponderQueueAnswer("dialog", "id=100", "ok 1002=\"New name\" 1003=1 1020=3 1021=\"F:\"", 0);
  EXPECT_EQ(IDOK, DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), nullptr, DiscDialog, 0));
  EXPECT_EQ("New name", gSeen.Name);
  EXPECT_EQ(BST_CHECKED, gSeen.Verify);
  EXPECT_EQ(3, gSeen.Format);
  EXPECT_EQ(2, gSeen.Drive) << "a drop-down list's value given as its item's text";
}

TEST_F(DialogManager, TheResponderSetsADropDownListByAnItemsText) {
  // The lower-case text has to find "F:", so the match ignores case.
  GuiResponderQueueAnswer("dialog", "id=100", "set 1021 \"f:\"; press IDOK", 0);
  EXPECT_EQ(IDOK, DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), nullptr, DiscDialog, 0));
  EXPECT_EQ(2, gSeen.Drive);
}

TEST_F(DialogManager, AnAnswerThatIsNoneGetsEnterOrInStrictModeEscape) {
  // Each entry fails in its own way, among them a missing argument, unquoted or unclosed text, an
  // unknown key or verb, an argument too many, an id the dialog lacks and an item text not in its
  // list.
  const char* notAnswers[] = {"select 1020", "set 1002 unquoted", "press F13", "click", "set 1002 \"open", "tab x",
                              "check 1003 7", "frobnicate 1002", "click 99999", "set 1021 \"Z:\""};
  for (const char* said : notAnswers) {
    gSeen = {};
    // Starts each round with an empty transcript, so the note searched for below cannot come from
    // the round before.
    GuiResponderReset(FALSE);
    GuiResponderQueueAnswer("dialog", "id=100", said, 0);
    EXPECT_EQ(IDOK, DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), nullptr, DiscDialog, 0))
        << said;
    EXPECT_NE(std::string::npos, Transcript().find("press IDOK (unanswered: default)")) << said;
  }
  GuiResponderReset(TRUE);
  // Nothing is queued here: strict mode cancels the dialog and counts it as unanswered, where the
  // default mode would press OK.
  EXPECT_EQ(IDCANCEL, DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), nullptr, DiscDialog, 0));
  EXPECT_EQ(1u, GuiResponderUnanswered());
}

TEST_F(DialogManager, AModelessDialogIsAnsweredInTheProgramsLoopAfterItsDelay) {
  testtools::VirtualClock clock(FALSE);
  GuiResponderQueueAnswer("dialog", "id=100", "set 1002 \"Disc 2\"; check 1003; press IDOK", 300);
  ASSERT_NE(nullptr, Make());
  gSeen.Commands.clear();  // its own setting up
  // Virtual time stands at 200 of the answer's 300, so nothing may have happened yet; the next 100
  // completes the delay.
  NtClockAdvance(200);
  Pump();
  EXPECT_TRUE(gSeen.Commands.empty()) << "not before the answer's delay";
  NtClockAdvance(100);
  Pump();
  EXPECT_EQ("Disc 2", gSeen.Name);
  EXPECT_EQ(BST_CHECKED, gSeen.Verify);
  EXPECT_FALSE(IsWindowVisible(Dialog)) << "ended by its own OK";
  EXPECT_EQ("dialog|100|Disc settings||set 1002 \"Disc 2\"; check 1003; press IDOK\n", Transcript());

  // One no answer names stays as the program left it, even in strict mode: it is no modal point.
  DestroyWindow(Dialog);
  GuiResponderReset(TRUE);
  ASSERT_NE(nullptr, Make());
  // Cleared after Make, so that commands logged while the dialog was set up do not count as an
  // answer.
  gSeen = {};
  NtClockAdvance(1000);
  Pump();
  EXPECT_TRUE(IsWindowVisible(Dialog));
  EXPECT_TRUE(gSeen.Commands.empty());
  EXPECT_EQ(0u, GuiResponderUnanswered());
  EXPECT_EQ("", Transcript());
}

TEST_F(DialogManager, TheOwnerTakesNoInputWhileTheModalDialogStands) {
  HWND owner = MakeShownPopup("DialogOwner", DefWindowProcA);
  // Static so that the lambda can reach it without a capture, which it needs to convert to a plain
  // dialog procedure. It starts true, so the test also fails if no command ever arrives.
  static bool ownerEnabledWhileUp = true;
  GuiResponderQueueAnswer("dialog", "id=100", "press IDCANCEL", 0);
  EXPECT_EQ(IDCANCEL, DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), owner,
                                      [](HWND D, UINT M, WPARAM W, LPARAM L) -> INT_PTR {
                                        // Read before DiscDialog runs, since that call ends the
                                        // dialog and the owner is enabled again afterwards.
                                        if (M == WM_COMMAND) ownerEnabledWhileUp = IsWindowEnabled(GetWindow(D, GW_OWNER));
                                        return DiscDialog(D, M, W, L);
                                      },
                                      0));
  EXPECT_FALSE(ownerEnabledWhileUp);
  EXPECT_TRUE(IsWindowEnabled(owner));
  // An owner disabled before the dialog came stays disabled after it.
  EnableWindow(owner, FALSE);
  GuiResponderQueueAnswer("dialog", "id=100", "press IDOK", 0);
  EXPECT_EQ(IDOK, DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), owner, DiscDialog, 0));
  EXPECT_FALSE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// The keyboard goes back to the control that had it when a modal dialog opened from it ends, so
// that Enter and Tab act on the first dialog again.
TEST_F(DialogManager, TheFocusComesBackToTheOwnersControlWhenTheModalDialogEnds) {
  ASSERT_NE(nullptr, Make());
  SetFocus(GetDlgItem(Dialog, IDC_NAME));
  // Queued only after the first dialog is made, because both dialogs match id=100 and this answer
  // is for the second.
  GuiResponderQueueAnswer("dialog", "id=100", "press IDCANCEL", 0);
  EXPECT_EQ(IDCANCEL, DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), Dialog, DiscDialog, 0));
  EXPECT_EQ(IDC_NAME, FocusId());
}

TEST_F(DialogManager, ATemplateThatCannotBeMadeGivesNoDialog) {
  struct Case {
    LPCSTR Name;
    DWORD Error;
  };
  // The first name has no resource at all; the second has a template, but one of its window
  // classes is not registered.
  const Case cases[] = {{MAKEINTRESOURCEA(4242), ERROR_RESOURCE_NAME_NOT_FOUND},
                        {MAKEINTRESOURCEA(IDD_BROKEN_CLASS), ERROR_CANNOT_FIND_WND_CLASS}};
  for (const Case& c : cases) {
    // Clears the error so that one left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateDialogParamA(GetModuleHandleA(nullptr), c.Name, nullptr, DiscDialog, 0));
    EXPECT_EQ(c.Error, GetLastError());
    // The modal call reports failure as -1, which cannot be mistaken for the button ids 1 and 2
    // the procedure ends with.
    EXPECT_EQ(-1, DialogBoxParamA(GetModuleHandleA(nullptr), c.Name, nullptr, DiscDialog, 0));
  }
  EXPECT_EQ(nullptr, FindWindowA("#32770", "Broken")) << "the half-made dialog went";
}

// A job thread's modal dialog: made after a message box (which registers the dialog class too)
// it still runs its procedure, and a click sent from another thread ends it at once, not at its
// loop's next posted message.
TEST_F(DialogManager, AJobsModalDialogAfterAMessageBoxEndsByAClickFromAnotherThread) {
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "First a box", "Box", MB_OK));
  // The responder's own answer would act only after the wait's limit.
  GuiResponderQueueAnswer("dialog", "id=100", "press IDCANCEL",
                          static_cast<DWORD>(std::chrono::milliseconds(kWaitLimit).count()));
  // The dialog belongs to the job's thread, which runs its loop. If an assertion below returns
  // early, the future's destructor waits for the job, and the queued IDCANCEL is what lets it
  // finish.
  auto job = std::async(std::launch::async, [] {
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DISC), nullptr, DiscDialog, 0);
  });
  HWND dialog = nullptr;
  // Visibility is awaited too, as the window can be found before it has been shown.
  ASSERT_TRUE(WaitUntil([&] { return (dialog = FindWindowA("#32770", "Disc settings")) && IsWindowVisible(dialog); },
                        "the dialog"));
  // The click is handled on the dialog's own thread. It gives IDOK while the responder would give
  // IDCANCEL, so the result tells which of them ended the dialog.
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  ASSERT_EQ(std::future_status::ready, job.wait_for(std::chrono::seconds(10))) << "the click did not end it";
  EXPECT_EQ(IDOK, job.get());
  // The job's thread wrote gSeen, so it is read only after get() has waited for that thread's work
  // to finish.
  EXPECT_EQ("Backup", gSeen.Name) << "its procedure initialised it and saw OK";
}

}  // namespace
