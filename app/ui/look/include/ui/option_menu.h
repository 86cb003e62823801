// The main window's context menu and its drive-choice popup, built from what the window knows
// of itself and its drive.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace ui {

// Commands of the menu.
enum OptionCommand : UINT {
  kCmdEject = 1000,
  kCmdHelp = 1100,
  kCmdMini = 1300,
  kCmdHide = 1400,
  kCmdOptions = 1500,
  kCmdFormat = 1700,
  kCmdPaste = 1800,
  kCmdMakeWritable = 1900,
  kCmdProperties = 2100,
  kCmdErase = 2200,
  kCmdOpenDisc = 2300,
  kCmdOnTop = 2600,
  kCmdExit = 2800,
  kCmdAbout = 2900,
  kCmdHelpVideo = 3000,
  kCmdEnableDrive = 3200,
  kCmdDisableDrive = 3300,
  kCmdFirstDrive = 4001,
  kCmdLastDrive = 4020,
};

// A drive the application can use, in mask order.
struct MenuDrive {
  int Index;         // 0 for A:
  std::string Name;  // the drive's name as the drive reports it
};

struct OptionMenuState {
  bool Hidden = false, Small = false, OnTop = false;
  bool Enabled = false, MediumPresent = false;
  std::vector<MenuDrive> Drives;
  int Current = -1;
  DWORD MediaFlags = 0;  // the drive command library's media record flags
  bool Mounted = false;
  BYTE StateByte = 0;
  bool ReadOnly = false, WriteOnce = false;
  bool DriveBusy = false;  // the drive's state says a job holds it
  bool Admin = false;
  int OsClass = 0;
  bool ClipboardHasFiles = false, HelpVideo = false;
};

// The popup menu; the caller destroys it.
HMENU BuildOptionMenu(const OptionMenuState& State);
// The drives as "X:\  name", numbered from kCmdFirstDrive, the current one checked; the caller
// destroys it.
HMENU BuildDriveMenu(const std::vector<MenuDrive>& Drives, int Current);

}  // namespace ui
