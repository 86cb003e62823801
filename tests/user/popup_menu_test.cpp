// Popup menus with no one at the screen: the responder picks an item by its text or command,
// in the menu or a submenu; what cannot be picked is no answer, and the pick reaches the owner.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

constexpr UINT kOpen = 10, kProperties = 20, kSendToDisc = 30, kEject = 40;

class PopupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiResponderReset(TRUE);
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "ZevMenuOwner";
    RegisterClassA(&c);
    Owner = CreateWindowExA(0, "ZevMenuOwner", "Disc View", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                            nullptr, nullptr);
    Menu = CreatePopupMenu();
    HMENU sendTo = CreatePopupMenu();
    AppendMenuA(sendTo, MF_STRING, kSendToDisc, "Disc E:");
    AppendMenuA(Menu, MF_STRING, kOpen, "&Open");
    AppendMenuA(Menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(Menu, MF_STRING | MF_GRAYED, kProperties, "P&roperties");
    AppendMenuA(Menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sendTo), "Send &To");
  }
  void TearDown() override {
    DestroyMenu(Menu);
    DestroyWindow(Owner);
    UnregisterClassA("ZevMenuOwner", nullptr);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    GuiResponderReset(FALSE);
  }
  HWND Owner = nullptr;
  HMENU Menu = nullptr;
};

TEST_F(PopupMenuTest, TheResponderPicksAnEnabledItemByTextOrCommand) {
  struct Case {
    const char* Answer;
    UINT Expected;
    DWORD Unanswered;
  };
  AppendMenuA(Menu, MF_STRING, kEject, "&Eject\tCtrl+E");
  const Case cases[] = {
      {"open", kOpen, 0},            // its text, without the mnemonic
      {"Eject", kEject, 0},          // without the shortcut after the tab
      {"30", kSendToDisc, 0},        // a submenu's item, by command
      {"Properties", 0, 1},          // greyed: no answer
      {"Send To", 0, 1},             // a submenu is no command
      {"cancel", 0, 0},              // dismissed, as answered
  };
  for (const Case& k : cases) {
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("popupmenu", "caption=Disc View", k.Answer, 0);
    EXPECT_EQ(BOOL(k.Expected), TrackPopupMenu(Menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 0, 0, 0, Owner, nullptr))
        << k.Answer;
    EXPECT_EQ(k.Unanswered, GuiResponderUnanswered()) << k.Answer;
  }
  char text[256];
  GuiResponderTranscript(text, sizeof text);
  EXPECT_STREQ("popupmenu|0|Disc View|Open, Properties, Send To, Eject|cancel\n", text);
}

TEST_F(PopupMenuTest, APickReachesTheOwnerAsACommand) {
  EnableMenuItem(Menu, kProperties, MF_ENABLED);
  EXPECT_EQ(DWORD(MF_UNCHECKED), CheckMenuItem(Menu, kSendToDisc, MF_CHECKED));
  EXPECT_EQ(UINT(MF_CHECKED), GetMenuState(Menu, kSendToDisc, MF_BYCOMMAND));
  GuiResponderQueueAnswer("popupmenu", "text=*Properties*", "properties", 0);
  EXPECT_TRUE(TrackPopupMenu(Menu, TPM_LEFTALIGN, 0, 0, 0, Owner, nullptr));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, Owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(WPARAM(kProperties), m.wParam);
  EXPECT_EQ(4, GetMenuItemCount(Menu));
  EXPECT_EQ(UINT(-1), GetMenuItemID(Menu, 3)) << "a submenu";
  EXPECT_NE(nullptr, GetSubMenu(Menu, 3));
  EXPECT_FALSE(TrackPopupMenu(reinterpret_cast<HMENU>(uintptr_t(0x1234)), TPM_RETURNCMD, 0, 0, 0, Owner, nullptr));
  EXPECT_EQ(DWORD(ERROR_INVALID_MENU_HANDLE), GetLastError());
}

// Items go by command from whichever submenu holds them; a submenu taken out is destroyed by
// DeleteMenu and left to the caller by RemoveMenu.
TEST_F(PopupMenuTest, ItemsLeaveTheSubmenuThatHoldsThem) {
  HMENU sendTo = GetSubMenu(Menu, 3);
  AppendMenuA(sendTo, MF_STRING, kSendToDisc + 1, "Disc F:");
  EXPECT_TRUE(DeleteMenu(Menu, kSendToDisc, MF_BYCOMMAND));
  EXPECT_EQ(1, GetMenuItemCount(sendTo));
  EXPECT_EQ(UINT(kSendToDisc + 1), GetMenuItemID(sendTo, 0));
  EXPECT_FALSE(DeleteMenu(Menu, kSendToDisc, MF_BYCOMMAND)) << "gone already";
  EXPECT_TRUE(RemoveMenu(Menu, kSendToDisc + 1, MF_BYCOMMAND));
  EXPECT_EQ(0, GetMenuItemCount(sendTo));

  EXPECT_TRUE(RemoveMenu(Menu, 3, MF_BYPOSITION));
  EXPECT_TRUE(IsMenu(sendTo)) << "left to the caller";
  ASSERT_TRUE(AppendMenuA(Menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sendTo), "Send &To"));
  EXPECT_TRUE(DeleteMenu(Menu, 3, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(sendTo)) << "destroyed with its item";
  EXPECT_FALSE(RemoveMenu(Menu, 9, MF_BYPOSITION));
  EXPECT_EQ(3, GetMenuItemCount(Menu));
}

}  // namespace
