// Popup menus drawn: the responder's pick chosen through the drawn levels (a submenu opened on
// the way), the keyboard and the mouse taking the menu while it stands, and its picture.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <functional>
#include <string>
#include <vector>

#include "test_windows.h"
#include "window_golden.h"

namespace {

// No id is 0, since TrackPopupMenu with TPM_RETURNCMD returns 0 when nothing is chosen. They also
// differ between the two levels, so an id alone tells which item was picked.
enum : UINT { kOpen = 21, kEject = 22, kFormat = 23, kDriveE = 31, kDriveF = 32 };

std::vector<std::string> gCommands;
std::function<void()> gWhileUp;  // run once while the menu stands (from a timer of the thread)

LRESULT Owner(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_COMMAND) gCommands.push_back(std::to_string(LOWORD(WParam)));
  return DefWindowProcA(Window, Message, WParam, LParam);
}

void WhileUp(HWND, UINT, UINT_PTR Id, DWORD) {
  // A timer repeats until killed. Killing it before the call keeps the action to one run, even if
  // the action handles messages itself.
  KillTimer(nullptr, Id);
  if (gWhileUp) gWhileUp();
}

class PopupMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    gCommands.clear();
    gWhileUp = nullptr;
    GuiResponderReset(FALSE);
    Window = MakeShownPopup("MenuOwner", Owner, 400, 300);
    SetFocus(Window);
    HMENU drives = CreatePopupMenu();
    AppendMenuA(drives, MF_STRING, kDriveE, "E:");
    AppendMenuA(drives, MF_STRING | MF_CHECKED, kDriveF, "F:");
    Menu = CreatePopupMenu();
    AppendMenuA(Menu, MF_STRING, kOpen, "&Open");
    AppendMenuA(Menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(Menu, MF_STRING, kEject, "&Eject\tCtrl+E");
    AppendMenuA(Menu, MF_STRING | MF_GRAYED, kFormat, "&Format...");
    // For MF_POPUP the id argument carries the submenu's handle. The submenu then belongs to Menu,
    // so DestroyMenu on Menu in TearDown frees both.
    AppendMenuA(Menu, MF_POPUP, reinterpret_cast<UINT_PTR>(drives), "&Drive");
    // FALSE means that kEject is an id, not a position.
    SetMenuDefaultItem(Menu, kEject, FALSE);
  }
  void TearDown() override {
    DestroyMenu(Menu);
    DestroyWindow(Window);
    gWhileUp = nullptr;
    GuiResponderReset(FALSE);
  }
  // The menu tracked at (40, 30) with the answer kept up AfterMs; Act runs early in that time.
  UINT Track(const char* Answer, DWORD AfterMs, std::function<void()> Act) {
    GuiResponderQueueAnswer("popupmenu", "caption=MenuOwner", Answer, AfterMs);
    gWhileUp = std::move(Act);
    // TrackPopupMenu returns only once the menu is gone, so the action has to come from a timer
    // that fires inside its message loop. At 20 ms it runs well before the answers queued for 200
    // or 2000 ms.
    SetTimer(nullptr, 0, 20, WhileUp);
    return static_cast<UINT>(TrackPopupMenu(Menu, TPM_RETURNCMD, 40, 30, 0, Window, nullptr));
  }
  HWND Window = nullptr;
  HMENU Menu = nullptr;
};

TEST_F(PopupMenu, GoldenTheAnswerIsChosenThroughTheDrawnMenuAndItsSubmenu) {
  std::string tree;
  EXPECT_EQ(kDriveF, Track("F:", 200, [&] {
              HWND level = FindWindowA("#32768", nullptr);
              // A failed ASSERT leaves only this lambda; the menu still ends by the queued answer.
              ASSERT_NE(nullptr, level);
              tree = TreeOf(level);
              ExpectWindowMatchesGolden(level, "popup_menu");
            }));
  EXPECT_EQ("#32768 0 (40,30,188,120) \"\"\n", tree) << "drawn where asked, sized to its items";
  EXPECT_EQ(nullptr, FindWindowA("#32768", nullptr)) << "every level gone";
  // Without TPM_RETURNCMD the owner is told.
  GuiResponderQueueAnswer("popupmenu", "caption=MenuOwner", std::to_string(kEject).c_str(), 0);
  EXPECT_TRUE(TrackPopupMenu(Menu, 0, 40, 30, 0, Window, nullptr));
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // One entry also shows that the earlier call with TPM_RETURNCMD sent the owner no WM_COMMAND.
  EXPECT_EQ((std::vector<std::string>{std::to_string(kEject)}), gCommands);
}

TEST_F(PopupMenu, TheKeyboardAndTheMouseTakeTheMenuWhileItStands) {
  struct Case {
    const char* Name;
    std::vector<UINT> Keys;
    bool ClickOutside;
    UINT Expected;
  };
  // Nothing is selected at first, so Down starts at Open and Up at Drive, the last item. Up twice
  // therefore lands on the grayed Format, where Return does nothing. Right selects E: in the
  // submenu, and one Down more reaches F:.
  const Case cases[] = {
      {"down skips the separator", {VK_DOWN, VK_DOWN, VK_RETURN}, false, kEject},
      {"a grayed item is not chosen", {VK_UP, VK_UP, VK_RETURN, VK_ESCAPE}, false, 0},
      {"right opens the submenu", {VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, false, kDriveF},
      {"left closes it again", {VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_UP, VK_RETURN}, false, kEject},
      {"a click outside dismisses", {VK_DOWN}, true, 0},
  };
  for (const Case& c : cases) {
    // The cancel after 2000 ms is a fallback that ends the menu should the input not do so.
    const UINT chosen = Track("cancel", 2000, [&] {
      for (UINT key : c.Keys) {
        InputKey(key, TRUE);
        InputKey(key, FALSE);
      }
      // Inside the 400 by 300 owner but off the menu. Only the press is sent while the menu
      // stands; the release follows after tracking, so the button is not still down in a later
      // case.
      if (c.ClickOutside) InputMouseButton({300, 250}, VK_LBUTTON, TRUE);
    });
    if (c.ClickOutside) InputMouseButton({300, 250}, VK_LBUTTON, FALSE);
    EXPECT_EQ(c.Expected, chosen) << c.Name;
    EXPECT_EQ(nullptr, FindWindowA("#32768", nullptr)) << c.Name;
  }
}

}  // namespace
