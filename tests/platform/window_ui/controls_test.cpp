// The standard controls' messages as programs send them: the item messages both list classes
// answer alike, an edit's limits and styles, a scroll bar's range, numbers in dialog items.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_windows.h"

namespace {

// Makes standard controls as children of a popup and checks both what they answer to messages and
// what they tell their parent. Parent logs WM_COMMAND and WM_HSCROLL in gNotified, which SetUp
// clears and which tests with several logged cases clear again before each one. Keys and clicks go
// through the input queue and take effect only once a message loop has run, whereas the thumb test
// sends its mouse messages straight to the bar.
std::vector<std::string> gNotified;  // "id code" of WM_COMMAND, "h request position" of WM_HSCROLL

LRESULT Parent(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_COMMAND) gNotified.push_back(std::to_string(LOWORD(WParam)) + " " + std::to_string(HIWORD(WParam)));
  if (Message == WM_HSCROLL)
    gNotified.push_back("h " + std::to_string(LOWORD(WParam)) + " " + std::to_string(HIWORD(WParam)));
  return DefWindowProcA(Window, Message, WParam, LParam);
}

class StandardControls : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotified.clear();
    Host = MakeShownPopup("ControlsParent", Parent);
  }
  void TearDown() override { DestroyWindow(Host); }
  // For a child window the menu argument carries the control id, which is what the parent finds in
  // the low word of WM_COMMAND. A control that a test does not destroy goes with Host in TearDown.
  HWND Make(const char* Class, DWORD Style, int Id) {
    return CreateWindowExA(0, Class, "", WS_CHILD | WS_VISIBLE | Style, 10, 10, 120, 60, Host,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(Id)), nullptr, nullptr);
  }
  void Type(HWND Edit, const char* Text) {
    // Typed text goes to the window with the focus, so this must come before InputText.
    SetFocus(Edit);
    InputText(Text);
    MSG msg;
    for (int n = 0; n < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&msg);
  }
  HWND Host = nullptr;
};

TEST_F(StandardControls, ListAndComboBoxesAnswerTheirItemMessagesAlike) {
  struct Messages {
    const char* Class;
    DWORD Style;
    // The two message sets are paired by position: a column holds the LB_ and the CB_ message of
    // the same meaning, so the loop below can run the same checks on both classes.
    UINT Add, Delete, Reset, SetSel, GetSel, Count, Text, Find;
  };
  const Messages kinds[] = {
      {"ListBox", LBS_SORT, LB_ADDSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_SETCURSEL, LB_GETCURSEL, LB_GETCOUNT,
       LB_GETTEXT, LB_FINDSTRINGEXACT},
      {"ComboBox", CBS_DROPDOWNLIST | CBS_SORT, CB_ADDSTRING, CB_DELETESTRING, CB_RESETCONTENT, CB_SETCURSEL,
       CB_GETCURSEL, CB_GETCOUNT, CB_GETLBTEXT, CB_FINDSTRINGEXACT},
  };
  for (const Messages& k : kinds) {
    HWND w = Make(k.Class, k.Style, 7);
    // Answers the index at which the text was put. With sorting, "beta" goes to 0, "alpha" goes to
    // 0 and moves "beta" to 1, and "gamma" lands at 2.
    auto add = [&](const char* s) { return SendMessageA(w, k.Add, 0, reinterpret_cast<LPARAM>(s)); };
    EXPECT_EQ(0, add("beta")) << k.Class;
    EXPECT_EQ(0, add("alpha")) << k.Class << ": sorted in";
    EXPECT_EQ(2, add("gamma")) << k.Class;
    EXPECT_EQ(2, SendMessageA(w, k.SetSel, 2, 0));
    // Removing "alpha" leaves two items; the selected "gamma" moves from 2 to 1.
    EXPECT_EQ(2, SendMessageA(w, k.Delete, 0, 0)) << k.Class << ": the count left";
    EXPECT_EQ(1, SendMessageA(w, k.GetSel, 0, 0)) << k.Class << ": the selection moves with its item";
    char text[16] = "";
    EXPECT_EQ(5, SendMessageA(w, k.Text, 1, reinterpret_cast<LPARAM>(text)));
    EXPECT_STREQ("gamma", text);
    EXPECT_EQ(-1, SendMessageA(w, k.Text, 5, reinterpret_cast<LPARAM>(text))) << k.Class << ": no such item";
    EXPECT_EQ(-1, SendMessageA(w, k.SetSel, 9, 0));
    EXPECT_EQ(-1, SendMessageA(w, k.GetSel, 0, 0)) << k.Class << ": a refused selection clears it";
    // Starting at -1 searches from the first item. The match ignores case but needs the whole
    // text, so "BETA" finds item 0 and "bet" nothing.
    EXPECT_EQ(0, SendMessageA(w, k.Find, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("BETA")));
    EXPECT_EQ(-1, SendMessageA(w, k.Find, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("bet")));
    SendMessageA(w, k.Reset, 0, 0);
    EXPECT_EQ(0, SendMessageA(w, k.Count, 0, 0));
    DestroyWindow(w);
  }
  // A drop-down list's text is its chosen item's.
  HWND combo = Make("ComboBox", CBS_DROPDOWNLIST, 8);
  SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("E:"));
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  char text[8] = "";
  GetWindowTextA(combo, text, sizeof text);
  EXPECT_STREQ("E:", text);
}

// A character typed into a drop-down list's field chooses the next item that begins with it,
// going round; a character no item begins with chooses nothing.
TEST_F(StandardControls, TypingIntoADropDownListChoosesTheNextItemBeginningWithIt) {
  HWND combo = Make("ComboBox", CBS_DROPDOWNLIST, 9);
  for (const char* item : {"CD-R", "CD-RW", "DVD-R", "BD-R"})
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  struct Case {
    const char* Typed;
    int Chosen;
    const char* Shown;
    bool Changed;  // CBN_SELCHANGE told
  };
  // Each row starts from the choice the row before left. From item 2, "c" passes "BD-R" and goes
  // round to 0; "C" then takes the next match, 1; another "c" goes round to 0 again. The last two
  // match nothing, so the choice stays and no notice is sent.
  const Case cases[] = {
      {"d", 2, "DVD-R", true}, {"c", 0, "CD-R", true}, {"C", 1, "CD-RW", true},
      {"c", 0, "CD-R", true},  {"x", 0, "CD-R", false}, {"\t", 0, "CD-R", false},
  };
  for (const Case& k : cases) {
    gNotified.clear();
    Type(combo, k.Typed);
    EXPECT_EQ(k.Chosen, SendMessageA(combo, CB_GETCURSEL, 0, 0)) << k.Typed;
    char shown[16] = "";
    GetWindowTextA(combo, shown, sizeof shown);
    EXPECT_STREQ(k.Shown, shown) << k.Typed;
    // "9 1" is the control's id with CBN_SELCHANGE.
    EXPECT_EQ(k.Changed ? std::vector<std::string>{"9 1"} : std::vector<std::string>{}, gNotified) << k.Typed;
  }
}

TEST_F(StandardControls, AListShowsItsScrollBarWhileItsItemsOverflowAndScrollsByIt) {
  HWND list = Make("ListBox", WS_VSCROLL, 12);
  const int line = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
  // Exactly four rows high, so three items fit and ten overflow; the page size and scroll
  // positions below rest on this.
  MoveWindow(list, 10, 10, 120, 4 * line, TRUE);
  for (const char* item : {"a", "b", "c"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_FALSE(GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL) << "three items fit";
  RECT client;
  GetClientRect(list, &client);
  EXPECT_EQ(120, client.right);
  for (const char* item : {"d", "e", "f", "g", "h", "i", "j"})
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  ASSERT_TRUE(GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL);
  GetClientRect(list, &client);
  EXPECT_EQ(120 - GetSystemMetrics(SM_CXVSCROLL), client.right) << "the bar takes its width from the client area";
  SCROLLINFO info = {sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  // Ten items give the range 0..9 with a page of four rows. The highest top index is therefore 10
  // - 4 = 6.
  EXPECT_EQ((std::vector<int>{0, 9, 4, 0}), (std::vector<int>{info.nMin, info.nMax, int(info.nPage), info.nPos}));

  // Clicks on the bar: the down arrow, then the track below the thumb, then past the end.
  RECT w;
  GetWindowRect(list, &w);
  auto click = [&](int Y) {
    // Four pixels in from the right edge lies on the scroll bar, not on an item; a click on an
    // item would choose it.
    const POINT p = {w.right - 4, Y};
    InputMouseButton(p, VK_LBUTTON, TRUE);
    InputMouseButton(p, VK_LBUTTON, FALSE);
    MSG msg;
    for (int n = 0; n < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&msg);
  };
  struct Step {
    int Y;
    int Top;
  };
  // 4 pixels from an end hits its arrow and scrolls one row; 20 from the bottom hits the track and
  // scrolls a page. The top goes 0 to 1, then 1 + 4 = 5, then to 6 instead of 9 as that is the
  // last full page, then back to 5.
  const Step steps[] = {{int(w.bottom) - 4, 1}, {int(w.bottom) - 20, 5}, {int(w.bottom) - 20, 6}, {int(w.top) + 4, 5}};
  for (const Step& s : steps) {
    click(s.Y);
    EXPECT_EQ(s.Top, SendMessageA(list, LB_GETTOPINDEX, 0, 0)) << "clicked at " << s.Y - w.top;
    GetScrollInfo(list, SB_VERT, &info);
    EXPECT_EQ(s.Top, info.nPos) << "the thumb follows";
  }
  EXPECT_TRUE(gNotified.empty()) << "scrolling chooses nothing";
}

TEST_F(StandardControls, AnEditKeepsToItsLimitAndStyles) {
  struct Case {
    DWORD Style;
    int Limit;
    const char* Typed;
    const char* Kept;
    bool Full;
  };
  const Case cases[] = {
      {ES_AUTOHSCROLL, 0, "Disc 1", "Disc 1", false},
      {ES_NUMBER, 0, "4a7", "47", false},
      {ES_UPPERCASE, 0, "udf", "UDF", false},
      {ES_LOWERCASE, 0, "UDF", "udf", false},
      {ES_AUTOHSCROLL, 4, "Backup", "Back", true},
      {ES_READONLY, 0, "no", "", false},
  };
  for (const Case& c : cases) {
    gNotified.clear();
    HWND edit = Make("Edit", c.Style, 9);
    // A limit of 0 in the table means that none is set, so the edit keeps its default.
    if (c.Limit) SendMessageA(edit, EM_LIMITTEXT, c.Limit, 0);
    Type(edit, c.Typed);
    char text[32] = "";
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(c.Kept, text) << c.Typed;
    // Searched for rather than compared whole, as an edit may send other notices while text is
    // typed. 1281 is EN_MAXTEXT, 0x0501.
    const bool full = std::find(gNotified.begin(), gNotified.end(), "9 1281") != gNotified.end();
    EXPECT_EQ(c.Full, full) << c.Typed << ": EN_MAXTEXT";
    DestroyWindow(edit);
  }
}

TEST_F(StandardControls, AnEditScrollsItsCaretIntoViewAndSelectsAsAsked) {
  HWND edit = Make("Edit", ES_AUTOHSCROLL, 13);
  MoveWindow(edit, 10, 10, 40, 20, TRUE);
  const std::string longName(60, 'w');
  SetWindowTextA(edit, longName.c_str());
  SendMessageA(edit, EM_SETSEL, 0, -1);
  EXPECT_TRUE(SendMessageA(edit, EM_SCROLLCARET, 0, 0));
  // Start values that differ from the expected 0 and 60, so an EM_GETSEL that wrote nothing would
  // be noticed.
  DWORD start = 1, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(0u, start);
  EXPECT_EQ(60u, end) << "-1 reaches the end of the text";
  // Only the last character chosen, the caret after it: scrolled into view, it shows highlighted
  // at the right edge (unscrolled it would lie far past the edge).
  SendMessageA(edit, EM_SETSEL, 59, 60);
  SendMessageA(edit, EM_SCROLLCARET, 0, 0);
  // An edit shows its selection only while it has the focus, unless it has ES_NOHIDESEL; without
  // this there would be no highlight to find.
  SetFocus(edit);
  UpdateWindow(Host);
  HDC dc = GetDC(edit);
  RECT client;
  GetClientRect(edit, &client);
  bool inkNearTheEnd = false;
  for (int y = 0; y < client.bottom && !inkNearTheEnd; ++y)
    for (int x = client.right - 12; x < client.right - 2; ++x)
      inkNearTheEnd = inkNearTheEnd || GetPixel(dc, x, y) == GetSysColor(COLOR_HIGHLIGHT);
  ReleaseDC(edit, dc);
  EXPECT_TRUE(inkNearTheEnd) << "the selected end of the text is in view";
}

TEST_F(StandardControls, AScrollBarKeepsItsPositionWithinItsRange) {
  HWND bar = Make("ScrollBar", SBS_HORZ, 10);
  SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 200, 0};
  // The highest position is 100 - 10 + 1 = 91, so that the page 91..100 ends with the range. The
  // requested 200 is cut to it, and the call answers the position really set.
  EXPECT_EQ(91, SetScrollInfo(bar, SB_CTL, &info, TRUE)) << "the last position still shows a whole page";
  // Only the position is taken from the structure now; range and page stay as set before, as the
  // next query confirms.
  info.fMask = SIF_POS;
  info.nPos = -5;
  EXPECT_EQ(0, SetScrollInfo(bar, SB_CTL, &info, TRUE));
  SCROLLINFO out = {sizeof out, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &out));
  EXPECT_EQ(100, out.nMax);
  EXPECT_EQ(10u, out.nPage);
  EXPECT_EQ(0, SetScrollInfo(bar, 0, &info, TRUE)) << "windows have no bars of their own";
}

TEST_F(StandardControls, AScrollBarsThumbDraggedTellsItsParentWhereItIs) {
  HWND bar = CreateWindowExA(0, "ScrollBar", "", WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 10, 220, 16, Host,
                             reinterpret_cast<HMENU>(12), nullptr, nullptr);
  SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 0, 0};
  SetScrollInfo(bar, SB_CTL, &info, TRUE);
  auto mouse = [&](UINT Message, int X) {
    // Y 8 is the middle of the 16 pixel high bar. The left button counts as held except in the
    // release itself.
    SendMessageA(bar, Message, Message == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(X, 8));
  };
  // The thumb (16..34 of the bar at position 0) taken by its middle and moved along.
  mouse(WM_LBUTTONDOWN, 25);
  mouse(WM_MOUSEMOVE, 110);
  SCROLLINFO track = {sizeof track, SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &track));
  // Between two 16 pixel arrows the track is 220 - 32 = 188 long, and an 18 pixel thumb can travel
  // 170 of it. The drag covers 110 - 25 = 85, half of that, so the position is 91 / 2 = 45.5,
  // rounded to 46.
  EXPECT_EQ(46, track.nTrackPos);
  EXPECT_EQ(0, track.nPos) << "the parent moves the thumb, not the drag";
  mouse(WM_MOUSEMOVE, 110);  // not moved: nothing told
  mouse(WM_MOUSEMOVE, 400);  // past the end: the last position
  mouse(WM_LBUTTONUP, 400);
  // Request codes 5, 4 and 8 with their positions; the end of scrolling carries 0 for its
  // position.
  EXPECT_EQ((std::vector<std::string>{"h 5 46", "h 5 91", "h 4 91", "h 8 0"}), gNotified)
      << "SB_THUMBTRACK as it moves, SB_THUMBPOSITION and SB_ENDSCROLL when let go";
  mouse(WM_MOUSEMOVE, 50);
  EXPECT_EQ(4u, gNotified.size()) << "let go: no more tracking";
  // The bar takes the mouse capture for the drag and must give it back on release, or later mouse
  // input would still go to it.
  EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(StandardControls, DialogItemNumbersAreReadOnlyWhenWhole) {
  HWND edit = Make("Edit", 0, 11);
  struct Case {
    const char* Text;
    BOOL Signed, Translated;
    UINT Value;
  };
  // Text counts only if all of it is a number that fits. "-7" needs the signed reading, and
  // 4294967295 is the largest unsigned value while 99999999999 is too big. A failure answers 0, so
  // only the translated flag tells it from a real zero.
  const Case cases[] = {{"42", FALSE, TRUE, 42},         {"-7", TRUE, TRUE, UINT(-7)}, {"-7", FALSE, FALSE, 0},
                        {"12x", FALSE, FALSE, 0},        {"", FALSE, FALSE, 0},        {"99999999999", FALSE, FALSE, 0},
                        {"4294967295", FALSE, TRUE, 4294967295u}};
  for (const Case& c : cases) {
    SetWindowTextA(edit, c.Text);
    // Set to the opposite of what is expected, so a call that leaves the flag alone fails the
    // check.
    BOOL translated = !c.Translated;
    EXPECT_EQ(c.Value, GetDlgItemInt(Host, 11, &translated, c.Signed)) << c.Text;
    EXPECT_EQ(c.Translated, translated) << c.Text;
  }
}

}  // namespace
