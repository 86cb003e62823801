// The line of text under the main window's picture: which drive and disc it stands for, in the
// colours and with the layout of the skin and form.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

struct DriveTextState {
  int Drive = -1;          // the current drive, -1 for none
  int EjectingDrive = -1;  // the drive an eject runs on, -1 for none
  bool Enabled = false;    // the drive is enabled for the application
  bool JobRunning = false;
  bool ProgressShown = false;
  bool MediumPresent = false;
  bool Blank = false;  // the drive's state or the current-disc-blank flag says so
  std::string VolumeName;
};

std::string DriveText(const DriveTextState& State);

struct TextColours {
  COLORREF Text, Back;
};
// Skin 0 small form: the caption colours while active, the desktop's while inactive; skin 0 full
// form: the skin's own; the high-contrast skins black on white or white on black.
TextColours DriveTextColours(int Skin, bool Small, bool Active, int OsClass);
// DrawText flags: one line cut with an ellipsis, or centred and wrapped in a small form whose
// font is 11 pixels or less.
UINT DriveTextFormat(bool Small, int FontHeight);

// The skin the system's colours ask for: 0 normal, 1 high contrast on black, 2 on a light colour.
int ChooseSkin();

}  // namespace ui
