// The main window's context menu: its items in order, and which are greyed or checked for a
// blank disc, a mounted disc and no disc; the drive list with several drives.
#include <disc/app_strings.h>
#include <gtest/gtest.h>
#include <ui/option_menu.h>
#include <windows.h>

#include <string>
#include <vector>

#include "resource_library.h"

namespace {

// The menu as "command[g][c]" per item ("-" a separator, "popup(...)" a submenu).
std::string Describe(HMENU Menu) {
  std::string out;
  for (int i = 0; i < GetMenuItemCount(Menu); ++i) {
    if (!out.empty()) out += " ";
    // Items are asked for by position because separators and submenus have no command id to be
    // found by.
    const UINT state = GetMenuState(Menu, i, MF_BYPOSITION);
    if (state & MF_SEPARATOR) {
      out += "-";
      continue;
    }
    // A submenu is described by the same function, so nesting shows as nested brackets. Its own
    // grey or check state is not written out.
    if (HMENU sub = GetSubMenu(Menu, i)) {
      out += "popup(" + Describe(sub) + ")";
      continue;
    }
    // The marks follow the id without a space, grey before checked: item 2600 with a check gives
    // "2600c", item 1700 greyed gives "1700g".
    out += std::to_string(GetMenuItemID(Menu, i));
    if (state & MF_GRAYED) out += "g";
    if (state & MF_CHECKED) out += "c";
  }
  return out;
}

std::string TextAt(HMENU Menu, int Position) {
  // The buffer starts as an empty string, so a position without text gives "" rather than stray
  // bytes; a text over 255 characters would be cut.
  char text[256] = "";
  GetMenuStringA(Menu, Position, text, sizeof text, MF_BYPOSITION);
  return text;
}

using OptionMenu = test::ResourceLibraryTest;

TEST_F(OptionMenu, ItemsAndGreyingFollowTheDiscInTheDrive) {
  ui::OptionMenuState blank;
  blank.Enabled = true;
  blank.MediumPresent = true;
  blank.Drives = {{4, "RECORDER  "}};
  blank.Current = 4;
  blank.MediaFlags = 0x800 | 0x200000;  // blank
  blank.OsClass = 5;
  // The states build on each other by copying, so the order of these assignments matters: a field
  // set in blank reaches mounted and, through it, writeOnce.
  ui::OptionMenuState mounted = blank;
  mounted.Mounted = true;
  mounted.StateByte = 1;
  mounted.MediaFlags = 0;
  mounted.OnTop = true;
  mounted.ClipboardHasFiles = true;
  mounted.HelpVideo = true;
  ui::OptionMenuState writeOnce = mounted;
  // Only these two fields differ from mounted, and in the expected text only 1900 and 2200 turn
  // grey.
  writeOnce.WriteOnce = true;
  writeOnce.ReadOnly = true;
  // This one starts again from blank, not from the mounted states, so it has neither the check on
  // 2600 nor the item 3000.
  ui::OptionMenuState none = blank;
  none.MediumPresent = false;
  none.MediaFlags = 0x400;
  none.Enabled = false;
  none.Hidden = true;
  none.OsClass = 4;
  struct Case {
    const char* What;
    ui::OptionMenuState State;
    const char* Expected;
  };
  const Case cases[] = {
      {"a blank disc", blank, "1300 1400 2600 1500 - 2300 2100 1000 - 1700g 1900 2200 - 1800g - 1100 2900 - 3300 2800"},
      {"a mounted disc", mounted, "1300 1400 2600c 1500 - 2300 2100 1000 - 1700 1900 2200 - 1800 - 1100 3000 2900 - 3300 2800"},
      {"a write-once, read-only disc", writeOnce,
       "1300 1400 2600c 1500 - 2300 2100 1000 - 1700 1900g 2200g - 1800 - 1100 3000 2900 - 3300 2800"},
      {"no disc, drive off, window hidden, no administrator on XP", none,
       "1400 2600 1500 - 2300g 2100g 1000 - 1700g 1900g 2200g - 1800g - 1100 2900 - 3200 2800"},
  };
  for (const Case& c : cases) {
    HMENU menu = ui::BuildOptionMenu(c.State);
    // One string comparison covers the order, the ids, the separators and the states together, so
    // an added or moved item fails here too.
    EXPECT_EQ(c.Expected, Describe(menu)) << c.What;
    DestroyMenu(menu);
  }
  // The first item names the form to change to; texts are the library's.
  HMENU menu = ui::BuildOptionMenu(blank);
  EXPECT_EQ(disc::AppString(124), TextAt(menu, 0));
  EXPECT_EQ(disc::AppString(118), TextAt(menu, 1));
  DestroyMenu(menu);
  // The table above holds copies, so changing blank now does not touch its cases. Only the form
  // differs from the menu before, and the first text goes from 124 to 125.
  blank.Small = true;
  menu = ui::BuildOptionMenu(blank);
  EXPECT_EQ(disc::AppString(125), TextAt(menu, 0));
  DestroyMenu(menu);
}

TEST_F(OptionMenu, SeveralDrivesAreListedWithTheCurrentOneChecked) {
  ui::OptionMenuState s;
  // The names carry trailing spaces on purpose: the item texts below are expected without them.
  s.Drives = {{3, "FIRST  "}, {4, "SECOND"}, {6, "THIRD "}};
  s.Current = 4;
  HMENU menu = ui::BuildOptionMenu(s);
  // Command ids follow the place in the list, not the drive number: drive 4 is second and so gets
  // 4002, with the check. Only this stretch is searched for, as the other items depend on fields
  // left at their defaults.
  EXPECT_NE(std::string::npos, Describe(menu).find("1000 popup(4001 4002c 4003) -"));
  // Positions count from 0 and include separators; 1000 stands at 7, so the drive list is at 8.
  HMENU drives = GetSubMenu(menu, 8);
  ASSERT_NE(nullptr, drives);
  EXPECT_EQ(disc::AppString(114), TextAt(menu, 8));
  // The drive number counts from A as 0, so 3 gives D and 6 gives G.
  EXPECT_EQ("D:\\  FIRST", TextAt(drives, 0));
  EXPECT_EQ("G:\\  THIRD", TextAt(drives, 2));
  // Destroying the menu destroys its submenus as well, so drives needs no call of its own.
  DestroyMenu(menu);

  // The drive-choice popup: at most 20 drives.
  std::vector<ui::MenuDrive> many;
  // 26 drives are offered and 20 kept, with ids from 4001 to 4020. The current drive is the last
  // one offered, which must not lengthen the list.
  for (int i = 0; i < 26; ++i) many.push_back({i, "D"});
  HMENU choice = ui::BuildDriveMenu(many, 25);
  EXPECT_EQ(20, GetMenuItemCount(choice));
  EXPECT_EQ(4020u, GetMenuItemID(choice, 19));
  DestroyMenu(choice);
}

}  // namespace
