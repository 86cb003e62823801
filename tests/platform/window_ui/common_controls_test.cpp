// The common controls in a dialog made from the test program's script: the tab control driven by
// the mouse and keys with its parent's notices, the progress bar's range arithmetic, the
// animation control playing a clip of the program's resources on the virtual clock, tooltips
// fed by relayed mouse messages, and a button its parent draws.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <string>
#include <vector>

#include "dialog_ids.h"
#include "test_windows.h"
#include "virtual_clock.h"
#include "window_golden.h"

namespace {

// Drives a tab control, a progress bar, an animation, tooltips and an owner-drawn button in one
// modeless dialog, and checks their answers, their notices and their lines in the window dump.
// CommonDialog is the parent: it fills the tabs and logs notices and draw states in the global
// gSeen, whose KeepTab flag also steers its answer. The fixture resets gSeen before it creates the
// dialog. Input is only queued until Pump handles it, so expectations on its effects come after a
// Pump. The timed tests likewise advance the virtual clock and then pump before they look.
struct Seen {
  std::vector<std::string> Notices;  // "id code" of WM_NOTIFY and WM_COMMAND
  std::vector<UINT> DrawnStates;     // WM_DRAWITEM's item states
  bool KeepTab = false;              // answer TCN_SELCHANGING with "keep the old tab"
};
Seen gSeen;

// The line of the dump for one window (its first line).
std::string LineOf(HWND Window) {
  // Without a newline find gives npos, and substr then returns the whole text.
  const std::string tree = TreeOf(Window);
  return tree.substr(0, tree.find('\n'));
}

// TRUE means the message was handled here, FALSE leaves it to the dialog's default handling. The
// procedure gets no fixture pointer, which is why it reports through gSeen.
INT_PTR CommonDialog(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG: {
      for (const char* text : {"General", "Eject", "Administration"}) {
        TCITEMA item = {TCIF_TEXT, 0, 0, const_cast<LPSTR>(text), 0, 0, 0};
        // An index past the end appends, so 99 puts the three texts at 0, 1 and 2 in the order of
        // the loop.
        SendDlgItemMessageA(Dialog, IDC_TABS, TCM_INSERTITEMA, 99, reinterpret_cast<LPARAM>(&item));
      }
      // TRUE lets the dialog manager give the focus to the first control that can take it, which
      // is why the tab test finds the tabs focused from the start.
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* head = reinterpret_cast<const NMHDR*>(LParam);
      // The code field is unsigned while the TCN_ codes are negative; the cast to int gives text
      // such as "1030 -552", the same form that kSelChanging is built in.
      gSeen.Notices.push_back(std::to_string(head->idFrom) + " " + std::to_string(static_cast<int>(head->code)));
      if (head->code == TCN_SELCHANGING && gSeen.KeepTab) {
        // A dialog procedure's return value only says that the message was handled. The answer the
        // tab control sees must be stored in DWLP_MSGRESULT, and TRUE there refuses the change.
        SetWindowLongPtrA(Dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      // Control id and notice code: a click on button 1033 gives "1033 0", the start of animation
      // 1032 gives "1032 1".
      gSeen.Notices.push_back(std::to_string(LOWORD(WParam)) + " " + std::to_string(HIWORD(WParam)));
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(LParam);
      if (item->CtlType != ODT_BUTTON || item->CtlID != IDC_DRAWN) return FALSE;
      gSeen.DrawnStates.push_back(item->itemState);
      // Made anew for each drawing, so it has to be deleted after FillRect or every redraw would
      // leak a GDI object.
      HBRUSH fill = CreateSolidBrush((item->itemState & ODS_SELECTED) ? RGB(0, 0, 128) : RGB(0, 128, 0));
      FillRect(item->hDC, &item->rcItem, fill);
      DeleteObject(fill);
      return TRUE;
    }
    default: return FALSE;
  }
}

class CommonControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the dialog is created: creation already sends messages to CommonDialog,
    // which writes here.
    gSeen = {};
    Dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_COMMON), nullptr, CommonDialog, 0);
    ASSERT_NE(nullptr, Dialog);
    ShowWindow(Dialog, SW_SHOW);
    Pump();
  }
  void TearDown() override {
    // The tests make the tooltip with the dialog as its owner, and destroying an owner destroys
    // what it owns. The tip therefore goes first, while its handle is still valid.
    if (Tip) DestroyWindow(Tip);
    if (IsWindow(Dialog)) DestroyWindow(Dialog);
  }
  // The dialog's messages handled as a modeless dialog's loop does (bounded); with a tooltip,
  // the mouse messages relayed to it first as a program's PreTranslateMessage does.
  void Pump() {
    MSG msg;
    for (int n = 0; n < 10000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
      // The range covers moves, the left button's messages including its double click, and the
      // right button's press and release. The relay comes before the dispatch, so the tooltip
      // learns of a press before the control acts on it.
      if (Tip && msg.message >= WM_MOUSEMOVE && msg.message <= WM_RBUTTONUP)
        SendMessageA(Tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
      // IsDialogMessageA dispatches what it handles itself; dispatching again after TRUE would
      // deliver the message twice.
      if (!IsDialogMessageA(Dialog, &msg)) DispatchMessageA(&msg);
    }
  }
  HWND Item(int Id) { return GetDlgItem(Dialog, Id); }
  void Key(UINT Vk) {
    InputKey(Vk, TRUE);
    InputKey(Vk, FALSE);
    Pump();
  }
  void Click(POINT Screen) {
    // Pumped between press and release, so the control has fully handled the press, with its
    // notices and redraw, before the button goes up.
    InputMouseButton(Screen, VK_LBUTTON, TRUE);
    Pump();
    InputMouseButton(Screen, VK_LBUTTON, FALSE);
    Pump();
  }
  // The middle of a tab, on the screen.
  POINT TabMiddle(int Index) {
    RECT r = {};
    // The tab's rectangle is in the control's client coordinates, while the input functions take
    // screen points; hence the conversion below.
    EXPECT_TRUE(SendMessageA(Item(IDC_TABS), TCM_GETITEMRECT, Index, reinterpret_cast<LPARAM>(&r)));
    POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(Item(IDC_TABS), &p);
    return p;
  }
  POINT MiddleOf(HWND Window) {
    RECT r;
    GetWindowRect(Window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Tip stays null unless a test makes a tooltip. Assigning it is what switches on the relaying in
  // Pump and the cleanup in TearDown.
  HWND Dialog = nullptr, Tip = nullptr;
};

const std::string kSelChanging = std::to_string(IDC_TABS) + " " + std::to_string(static_cast<int>(TCN_SELCHANGING));
const std::string kSelChange = std::to_string(IDC_TABS) + " " + std::to_string(static_cast<int>(TCN_SELCHANGE));

TEST_F(CommonControls, TabsFollowTheMouseAndArrowsAndTheParentMayKeepTheOldOne) {
  HWND tabs = Item(IDC_TABS);
  EXPECT_EQ("SysTabControl32 1030 (12,11,337,92) \"\" focus selected=0 count=3", LineOf(tabs));
  Click(TabMiddle(2));
  // The order matters: the parent is asked with TCN_SELCHANGING before the change and told with
  // TCN_SELCHANGE after it.
  EXPECT_EQ((std::vector<std::string>{kSelChanging, kSelChange}), gSeen.Notices);
  EXPECT_EQ(2, SendMessageA(tabs, TCM_GETCURSEL, 0, 0));
  EXPECT_EQ(2, SendMessageA(tabs, TCM_GETCURFOCUS, 0, 0));
  gSeen.Notices.clear();
  Key(VK_RIGHT);
  EXPECT_TRUE(gSeen.Notices.empty()) << "no tab after the last";
  Key(VK_LEFT);
  EXPECT_EQ(1, SendMessageA(tabs, TCM_GETCURSEL, 0, 0));
  // One arrow key brings the same pair of notices as a click.
  EXPECT_EQ(2u, gSeen.Notices.size());

  // The parent's nonzero answer to TCN_SELCHANGING keeps the tab.
  gSeen = {};
  gSeen.KeepTab = true;
  Click(TabMiddle(0));
  // A refused change ends after the question: no TCN_SELCHANGE follows and tab 1 stays selected.
  EXPECT_EQ((std::vector<std::string>{kSelChanging}), gSeen.Notices);
  EXPECT_EQ(1, SendMessageA(tabs, TCM_GETCURSEL, 0, 0));

  // The program's own choice tells no one; a tab that is not there is refused.
  gSeen.Notices.clear();
  // The answer is the tab selected before, still 1 because the click was refused. Index 3 fails
  // since the three tabs are 0 to 2.
  EXPECT_EQ(1, SendMessageA(tabs, TCM_SETCURSEL, 2, 0));
  EXPECT_EQ(-1, SendMessageA(tabs, TCM_SETCURSEL, 3, 0));
  EXPECT_TRUE(gSeen.Notices.empty());
  // The selection stays on its tab as others go; the tabs keep their texts.
  EXPECT_TRUE(SendMessageA(tabs, TCM_DELETEITEM, 0, 0));
  EXPECT_FALSE(SendMessageA(tabs, TCM_DELETEITEM, 5, 0));
  // Tab 2 was selected; with tab 0 deleted the same tab is now number 1.
  EXPECT_EQ(1, SendMessageA(tabs, TCM_GETCURSEL, 0, 0));
  char text[8] = "";
  TCITEMA item = {TCIF_TEXT, 0, 0, text, sizeof text, 0, 0};
  // Reads "Administration" at its new index 1. Eight bytes of room hold seven characters and the
  // terminator.
  ASSERT_TRUE(SendMessageA(tabs, TCM_GETITEMA, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_STREQ("Adminis", text) << "cut to the caller's room";
  // The panel lies below the tabs, inside the control.
  RECT panel = {0, 0, 325, 81};
  // The input is the control's own size from the dump: 337 - 12 = 325 wide and 92 - 11 = 81 high.
  // FALSE asks for the display area within such a window rectangle.
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&panel));
  RECT tab = {};
  SendMessageA(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab));
  EXPECT_GT(panel.top, tab.bottom);
  EXPECT_GT(panel.left, 0);
  EXPECT_LT(panel.right, 325);
}

TEST_F(CommonControls, AProgressBarKeepsItsPositionWithinItsRange) {
  struct Case {
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Answer;
    const char* State;
  };
  // The rows run in order on one bar, each starting from the state the last one left. Setting or
  // moving the position answers the old position, a new range answers the old range packed as low
  // and high word, and PBM_SETSTEP answers the old step, 10 by default. Narrowing the range pulls
  // the position in: 100 becomes 60 in 10..60. The second step reaches 55 + 20 = 75, which is 15
  // past the end, and so lands at 10 + 15 = 25.
  const Case cases[] = {
      {PBM_SETPOS, 40, 0, 0, "pos=40 range=0..100"},
      {PBM_SETPOS, 150, 0, 40, "pos=100 range=0..100"},
      {PBM_SETRANGE32, 10, 60, MAKELPARAM(0, 100), "pos=60 range=10..60"},
      {PBM_SETPOS, static_cast<WPARAM>(-5), 0, 60, "pos=10 range=10..60"},
      {PBM_DELTAPOS, 25, 0, 10, "pos=35 range=10..60"},
      {PBM_SETSTEP, 20, 0, 10, "pos=35 range=10..60"},
      {PBM_STEPIT, 0, 0, 35, "pos=55 range=10..60"},
      {PBM_STEPIT, 0, 0, 55, "pos=25 range=10..60"},  // past the end: from the beginning again
      {PBM_SETRANGE, 0, MAKELPARAM(0, 1), MAKELPARAM(10, 60), "pos=1 range=0..1"},
  };
  HWND bar = Item(IDC_PROGRESS);
  for (const Case& c : cases) {
    EXPECT_EQ(c.Answer, SendMessageA(bar, c.Message, c.WParam, c.LParam)) << std::hex << c.Message;
    EXPECT_EQ(std::string("msctls_progress32 1031 (12,104,222,120) \"\" ") + c.State, LineOf(bar));
  }
  PBRANGE range = {};
  // The return value is the upper limit because wParam is FALSE; TRUE would return the lower one.
  // The structure gets both.
  EXPECT_EQ(1, SendMessageA(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)));
  EXPECT_EQ(0, range.iLow);
  EXPECT_EQ(1, range.iHigh);
}

// A full bar has gaps between its blocks, and none with PBS_SMOOTH.
TEST_F(CommonControls, AProgressBarFillsInBlocksOrInOneBar) {
  HWND bar = Item(IDC_PROGRESS);
  SendMessageA(bar, PBM_SETPOS, 100, 0);
  // Counts the pixels of the middle row that are not in the highlight colour, leaving out three at
  // each end for the border. UpdateWindow comes first so that any pending repaint is done before
  // the pixels are read.
  const auto gapsAcross = [bar] {
    UpdateWindow(bar);
    RECT client;
    GetClientRect(bar, &client);
    HDC dc = GetDC(bar);
    int gaps = 0;
    for (int x = 3; x < client.right - 3; ++x) gaps += GetPixel(dc, x, client.bottom / 2) != GetSysColor(COLOR_HIGHLIGHT);
    ReleaseDC(bar, dc);
    return gaps;
  };
  EXPECT_GT(gapsAcross(), 0);
  SetWindowLongA(bar, GWL_STYLE, GetWindowLongA(bar, GWL_STYLE) | PBS_SMOOTH);
  // Changing the style bits does not redraw the bar by itself; without this the count would still
  // see the old blocks.
  InvalidateRect(bar, nullptr, TRUE);
  EXPECT_EQ(0, gapsAcross());
}

TEST_F(CommonControls, AnAnimationPlaysItsClipFrameByFrameOnTheClock) {
  testtools::VirtualClock clock(FALSE);
  HWND busy = Item(IDC_BUSY);
  HINSTANCE module = GetModuleHandleA(nullptr);
  ASSERT_TRUE(SendMessageA(busy, ACM_OPENA, reinterpret_cast<WPARAM>(module), reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDA_BUSY))));
  EXPECT_EQ("SysAnimate32 1032 (245,100,250,104) \"\" frame=0", LineOf(busy)) << "the control takes the frames' size";
  // Two rounds from frame 0 to the end of the clip: 0xFFFF as the last frame means the clip's own
  // last one.
  ASSERT_TRUE(SendMessageA(busy, ACM_PLAY, 2, MAKELPARAM(0, 0xFFFF)));
  EXPECT_EQ((std::vector<std::string>{"1032 1"}), gSeen.Notices) << "ACN_START";
  std::vector<std::string> frames;
  // Frame 0 shows as play starts, so two rounds of three frames need five ticks to reach the final
  // frame 2. The sixth tick ends the play and the seventh shows that nothing moves afterwards.
  for (int tick = 0; tick < 7; ++tick) {
    NtClockAdvance(100);
    Pump();
    const std::string line = LineOf(busy);
    frames.push_back(line.substr(line.find("frame=")));
  }
  EXPECT_EQ((std::vector<std::string>{"frame=1 playing", "frame=2 playing", "frame=0 playing", "frame=1 playing",
                                      "frame=2 playing", "frame=2", "frame=2"}),
            frames)
      << "twice round, ending on the last frame";
  EXPECT_EQ((std::vector<std::string>{"1032 1", "1032 2"}), gSeen.Notices) << "ACN_STOP once";

  // Without end until stopped; one frame is shown, not played.
  EXPECT_TRUE(SendMessageA(busy, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(1, 2)));
  // Ten ticks over the two frames 1 and 2 are five rounds, enough to show that -1 does not count
  // down.
  for (int tick = 0; tick < 10; ++tick) {
    NtClockAdvance(100);
    Pump();
  }
  EXPECT_TRUE(SendMessageA(busy, ACM_ISPLAYING, 0, 0));
  EXPECT_TRUE(SendMessageA(busy, ACM_STOP, 0, 0));
  EXPECT_TRUE(SendMessageA(busy, ACM_PLAY, 1, MAKELPARAM(1, 1)));
  EXPECT_FALSE(SendMessageA(busy, ACM_ISPLAYING, 0, 0));
  EXPECT_NE(std::string::npos, LineOf(busy).find(" frame=1"));

  // Frames the clip does not have, a clip that is not there, and closing.
  EXPECT_FALSE(SendMessageA(busy, ACM_PLAY, 1, MAKELPARAM(1, 7)));
  // Frames 2 and 1 both exist, but a range that runs backwards is refused too.
  EXPECT_FALSE(SendMessageA(busy, ACM_PLAY, 1, MAKELPARAM(2, 1)));
  // Opening with no resource closes the current clip, after which playing fails until another is
  // opened.
  EXPECT_TRUE(SendMessageA(busy, ACM_OPENA, 0, 0));
  EXPECT_NE(std::string::npos, LineOf(busy).find(" closed"));
  EXPECT_FALSE(SendMessageA(busy, ACM_PLAY, 1, MAKELPARAM(0, 0xFFFF)));
  EXPECT_FALSE(SendMessageA(busy, ACM_OPENA, reinterpret_cast<WPARAM>(module), reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(4242))));
}

TEST_F(CommonControls, ATooltipShowsItsToolsTextOnceThePointerRestsAndHidesAgain) {
  testtools::VirtualClock clock(FALSE);
  // Kept in the fixture's Tip rather than a local, since Pump relays mouse messages only to that
  // window.
  Tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, Dialog, nullptr,
                        nullptr, nullptr);
  ASSERT_NE(nullptr, Tip);
  HWND drawn = Item(IDC_DRAWN);
  // With TTF_IDISHWND the tool is the button window itself, so its id field holds the handle and
  // the rectangle stays empty. The text is a string resource id, looked up in the module given
  // beside it.
  TOOLINFOA button = {sizeof(TOOLINFOA), TTF_IDISHWND, Dialog, reinterpret_cast<UINT_PTR>(drawn), {}, GetModuleHandleA(nullptr),
                      MAKEINTRESOURCEA(IDS_TIP_DRAWN), 0};
  ASSERT_TRUE(SendMessageA(Tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&button)));
  RECT progress;
  GetWindowRect(Item(IDC_PROGRESS), &progress);
  // A rectangle tool is placed in the client coordinates of its window. GetWindowRect gave screen
  // coordinates, and the count of 2 converts both corners.
  MapWindowPoints(nullptr, Dialog, reinterpret_cast<POINT*>(&progress), 2);
  TOOLINFOA area = {sizeof(TOOLINFOA), 0, Dialog, 7, progress, nullptr, const_cast<LPSTR>("Writing"), 0};
  ASSERT_TRUE(SendMessageA(Tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&area)));
  // A tool is known by its window and id, here the dialog and 7, so the same pair cannot be added
  // again and the count stays 2.
  EXPECT_FALSE(SendMessageA(Tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&area))) << "a tool is added once";
  EXPECT_EQ(2, SendMessageA(Tip, TTM_GETTOOLCOUNT, 0, 0));

  const POINT onButton = MiddleOf(drawn);
  InputMouseMove(onButton);
  Pump();
  NtClockAdvance(400);
  Pump();
  EXPECT_FALSE(IsWindowVisible(Tip)) << "before the initial delay";
  // 400 + 100 reaches the initial delay of 500 ms; one step earlier the tip must still be hidden.
  NtClockAdvance(100);
  Pump();
  ASSERT_TRUE(IsWindowVisible(Tip));
  RECT shown;
  GetWindowRect(Tip, &shown);
  EXPECT_EQ(onButton.x, shown.left);
  EXPECT_EQ(onButton.y + 20, shown.top) << "below the pointer";
  EXPECT_EQ("tooltips_class32 0", LineOf(Tip).substr(0, 18));
  EXPECT_NE(std::string::npos, LineOf(Tip).find("\"Eject the disc\""));

  // Onto the other tool: its text after the shorter reshow delay; a new text shows at once.
  InputMouseMove(MiddleOf(Item(IDC_PROGRESS)));
  Pump();
  EXPECT_FALSE(IsWindowVisible(Tip));
  NtClockAdvance(100);
  Pump();
  EXPECT_NE(std::string::npos, LineOf(Tip).find("\"Writing\""));
  area.lpszText = const_cast<LPSTR>("Writing, 60%");
  SendMessageA(Tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&area));
  EXPECT_NE(std::string::npos, LineOf(Tip).find("\"Writing, 60%\""));
  // The auto-pop delay hides it, and resting on the same tool does not bring it back.
  NtClockAdvance(5000);
  Pump();
  EXPECT_FALSE(IsWindowVisible(Tip));
  // The pointer goes to the same spot on the same tool. Only entering a tool afresh starts a new
  // delay, so even 1000 ms bring nothing.
  InputMouseMove(MiddleOf(Item(IDC_PROGRESS)));
  Pump();
  NtClockAdvance(1000);
  Pump();
  EXPECT_FALSE(IsWindowVisible(Tip));

  // A click hides it; an inactive tooltip shows nothing; a tool taken away shows nothing.
  InputMouseMove(onButton);
  Pump();
  // Advances by the full initial delay, so the tip has to be up whichever delay applies after the
  // move.
  NtClockAdvance(500);
  Pump();
  ASSERT_TRUE(IsWindowVisible(Tip));
  InputMouseButton(onButton, VK_LBUTTON, TRUE);
  Pump();
  EXPECT_FALSE(IsWindowVisible(Tip));
  InputMouseButton(onButton, VK_LBUTTON, FALSE);
  Pump();
  SendMessageA(Tip, TTM_ACTIVATE, FALSE, 0);
  InputMouseMove(MiddleOf(Item(IDC_PROGRESS)));
  Pump();
  NtClockAdvance(1000);
  Pump();
  EXPECT_FALSE(IsWindowVisible(Tip));
  SendMessageA(Tip, TTM_ACTIVATE, TRUE, 0);
  // Only the window and id in the structure matter for finding the tool to remove. The tooltip was
  // switched on again just before, so its staying hidden is due to the deletion.
  SendMessageA(Tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&button));
  InputMouseMove(onButton);
  Pump();
  NtClockAdvance(1000);
  Pump();
  EXPECT_FALSE(IsWindowVisible(Tip));
}

TEST_F(CommonControls, ALongTipIsWrappedAtTheMaximumWidth) {
  Tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP, 0, 0, 0, 0, Dialog, nullptr, nullptr, nullptr);
  // With no initial delay the tip shows on the first pumped move, so this test needs no virtual
  // clock.
  SendMessageA(Tip, TTM_SETDELAYTIME, TTDT_INITIAL, 0);
  TOOLINFOA tool = {sizeof(TOOLINFOA), TTF_IDISHWND, Dialog, reinterpret_cast<UINT_PTR>(Item(IDC_DRAWN)), {}, nullptr,
                    const_cast<LPSTR>("Free space on the disc in drive E: is 4.2 GB of 4.7 GB"), 0};
  SendMessageA(Tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  RECT sizes[2];
  // -1 means no limit and fills sizes[0]; 120 fills sizes[1], as the comparison used for the index
  // gives 0 or 1. Moving off the tool ends each round, so the next one shows the tip anew with its
  // new width.
  for (int maxWidth : {-1, 120}) {
    SendMessageA(Tip, TTM_SETMAXTIPWIDTH, 0, maxWidth);
    InputMouseMove(MiddleOf(Item(IDC_DRAWN)));
    Pump();
    ASSERT_TRUE(IsWindowVisible(Tip)) << "no initial delay";
    GetWindowRect(Tip, &sizes[maxWidth > 0]);
    InputMouseMove(MiddleOf(Item(IDC_PROGRESS)));  // off the tool
    Pump();
  }
  EXPECT_GT(sizes[0].right - sizes[0].left, 200) << "one line";
  EXPECT_LE(sizes[1].right - sizes[1].left, 120 + 8);
  // The 8 pixels allow for the frame, which two lines share: if one line made a tip 20 high, the
  // wrapped one would have to exceed 2 * 20 - 8 = 32.
  EXPECT_GT(sizes[1].bottom - sizes[1].top, 2 * (sizes[0].bottom - sizes[0].top) - 8) << "wrapped";
}

TEST_F(CommonControls, AnOwnerDrawnButtonIsDrawnByItsParentInEachState) {
  HWND drawn = Item(IDC_DRAWN);
  UpdateWindow(Dialog);
  ASSERT_FALSE(gSeen.DrawnStates.empty());
  // Only the last state is looked at, since the number of redraws is not fixed. It is 0 because
  // the focus is on the tabs.
  EXPECT_EQ(0u, gSeen.DrawnStates.back());
  const POINT middle = MiddleOf(drawn);
  InputMouseButton(middle, VK_LBUTTON, TRUE);
  Pump();
  EXPECT_EQ(UINT(ODS_SELECTED | ODS_FOCUS), gSeen.DrawnStates.back());
  InputMouseButton(middle, VK_LBUTTON, FALSE);
  Pump();
  EXPECT_EQ(UINT(ODS_FOCUS), gSeen.DrawnStates.back());
  // One notice for press and release together: the click is told once, when the button goes up.
  EXPECT_EQ((std::vector<std::string>{"1033 0"}), gSeen.Notices) << "BN_CLICKED";
  EnableWindow(drawn, FALSE);
  Pump();
  // Masked, because other bits such as the focus may still be set alongside.
  EXPECT_EQ(UINT(ODS_DISABLED), gSeen.DrawnStates.back() & ODS_DISABLED);
  EXPECT_EQ("Button 1033 (12,143,82,165) \"\" disabled", LineOf(drawn)) << "its type stays its own";
}

TEST_F(CommonControls, GoldenTheCommonControlsDrawTheirState) {
  SendDlgItemMessageA(Dialog, IDC_TABS, TCM_SETCURSEL, 1, 0);
  SendDlgItemMessageA(Dialog, IDC_PROGRESS, PBM_SETPOS, 60, 0);
  SendDlgItemMessageA(Dialog, IDC_BUSY, ACM_OPENA, reinterpret_cast<WPARAM>(GetModuleHandleA(nullptr)),
                      reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDA_BUSY)));
  // A range of the single frame 1 shows a still picture, so the golden image does not depend on
  // timing.
  SendDlgItemMessageA(Dialog, IDC_BUSY, ACM_PLAY, 1, MAKELPARAM(1, 1));
  ExpectWindowMatchesGolden(Dialog, "common_controls");
}

}  // namespace
