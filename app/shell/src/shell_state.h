// What every handler object of the extension shares in the process: the drive the last
// Initialize chose, the application's window, the help path and title, and whether the API
// session runs. The shell calls the handlers one at a time on its window thread, so nothing
// here is locked.
#pragma once
#include <windows.h>

#include <string>

namespace tovshell {

struct ShellState {
  int CurrentDrive = 0;  // 0..25
  HWND AppWindow = nullptr;
  std::string HelpPath;
  std::string AppTitle;
  bool SessionStarted = false;
  bool DropPending = false;
  // The pending drop hand-off: the block in global memory, the record WM_COPYDATA carries for
  // it, the temporary folder the shell was given in place of the dropped names, and whether
  // the block already went to the application.
  HGLOBAL DropBlock = nullptr;
  COPYDATASTRUCT DropData = {};
  std::string DropFolder;
  bool DropSent = false;
};

ShellState& State();

// A text of the resource module; empty when it holds none.
std::string LoadText(unsigned Id);

// Starts the API session the first time a handler needs the drive services.
bool EnsureApiSession();

// The drive index (0 for "A" up to 25 for "Z") of a path's first character; -1 for a path
// that does not begin with a letter.
int DriveIndexOf(const char* Path);

}  // namespace tovshell
