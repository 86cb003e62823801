/*
 * Builds the context menu afresh from a snapshot of the window's and drive's state, keeping
 * nothing between calls. Add loads each caption from the application's strings and turns the state
 * into greyed or checked items; BuildDriveMenu supplies the submenu, and can also be used alone.
 */
#include "ui/option_menu.h"

#include <disc/app_strings.h>
#include <disc/ccilib.h>

namespace ui {

namespace {

constexpr UINT kTextShow = 126, kTextSmall = 125, kTextFull = 124, kTextHide = 118, kTextOnTop = 127,
               kTextOptions = 109, kTextOpenDisc = 123, kTextProperties = 117, kTextEject = 115, kTextDrives = 114,
               kTextFormat = 111, kTextMakeWritable = 113, kTextErase = 119, kTextPaste = 112, kTextHelp = 116,
               kTextHelpVideo = 57345, kTextAbout = 101, kTextDisable = 248, kTextEnable = 247, kTextExit = 137;
constexpr int kOsVista = 5;

void Add(HMENU Menu, UINT Text, UINT Command, bool Greyed = false, bool Checked = false) {
  const UINT flags = MF_STRING | (Greyed ? MF_GRAYED : 0) | (Checked ? MF_CHECKED : 0);
  AppendMenuA(Menu, flags, Command, disc::AppString(Text).c_str());
}

void Separator(HMENU Menu) { AppendMenuA(Menu, MF_SEPARATOR, 0, nullptr); }

std::string DriveItem(const MenuDrive& Drive) {
  std::string name = Drive.Name;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return std::string(1, static_cast<char>('A' + Drive.Index)) + ":\\  " + name;
}

}  // namespace

HMENU BuildDriveMenu(const std::vector<MenuDrive>& Drives, int Current) {
  HMENU menu = CreatePopupMenu();
  UINT command = kCmdFirstDrive;
  for (const MenuDrive& drive : Drives) {
    // Commands follow the position in the list, not the drive letter: drives C: and E: get 4001
    // and 4002. The range ends at 4020, so entries after the twentieth are left out.
    if (command > kCmdLastDrive) break;
    const UINT flags = MF_STRING | (drive.Index == Current ? MF_CHECKED : 0);
    AppendMenuA(menu, flags, command++, DriveItem(drive).c_str());
  }
  return menu;
}

HMENU BuildOptionMenu(const OptionMenuState& S) {
  HMENU menu = CreatePopupMenu();
  // Show and hide share one command, so its handler must go by the window's present state.
  if (S.Hidden) {
    Add(menu, kTextShow, kCmdHide);
  } else {
    Add(menu, S.Small ? kTextSmall : kTextFull, kCmdMini);
    Add(menu, kTextHide, kCmdHide);
  }
  Add(menu, kTextOnTop, kCmdOnTop, false, S.OnTop);
  Add(menu, kTextOptions, kCmdOptions);
  Separator(menu);
  const bool usable = S.Enabled && S.MediumPresent;
  Add(menu, kTextOpenDisc, kCmdOpenDisc, !usable);
  Add(menu, kTextProperties, kCmdProperties, !usable);
  Add(menu, kTextEject, kCmdEject);
  if (S.Drives.size() > 1) {
    HMENU drives = BuildDriveMenu(S.Drives, S.Current);
    // The submenu now belongs to the menu and is destroyed with it; the caller must not destroy it
    // separately.
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(drives), disc::AppString(kTextDrives).c_str());
  }
  Separator(menu);
  const bool unusable = (S.MediaFlags & CCI_MEDIA_READ_ONLY) != 0;
  // Besides read-only media, formatting is greyed only when all four hold: not mounted, a zero
  // state byte, and both the DVD-R and dual-layer flags. A mounted dual-layer disc therefore keeps
  // the item.
  const bool cannotFormat = unusable || (!S.Mounted && S.StateByte == 0 && (S.MediaFlags & CCI_MEDIA_DVD_DASH_R) &&
                                         (S.MediaFlags & CCI_MEDIA_DVD_DUAL_LAYER));
  Add(menu, kTextFormat, kCmdFormat, cannotFormat);
  // Needs an administrator except on system class 5, where the item stays available to other users
  // too.
  Add(menu, kTextMakeWritable, kCmdMakeWritable,
      S.ReadOnly || unusable || S.DriveBusy || (!S.Admin && S.OsClass != kOsVista));
  // Unlike the item above, this one also needs a medium in the drive, and does not look at
  // administrator rights.
  Add(menu, kTextErase, kCmdErase, S.WriteOnce || !S.MediumPresent || S.DriveBusy || unusable);
  Separator(menu);
  Add(menu, kTextPaste, kCmdPaste, !S.ClipboardHasFiles);
  Separator(menu);
  Add(menu, kTextHelp, kCmdHelp);
  if (S.HelpVideo) Add(menu, kTextHelpVideo, kCmdHelpVideo);
  Add(menu, kTextAbout, kCmdAbout);
  Separator(menu);
  if (S.Enabled) Add(menu, kTextDisable, kCmdDisableDrive);
  else Add(menu, kTextEnable, kCmdEnableDrive);
  Add(menu, kTextExit, kCmdExit);
  return menu;
}

}  // namespace ui
