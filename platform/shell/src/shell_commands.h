// The shell's commands, one a line, as tests give them on its standard input; each answers its
// lines and then "ok", or "error: WHY":
//   drives               the machine's drives, shown in the view
//   open FOLDER          the folder's entries ("C:\DATA"), shown in the view
//   icons                the notification area: "icon N window=W id=I process=P message=M tip=\"TIP\""
//   icon-click N MOUSE   a click on icon N (ldown, lup, ldouble, rup) passed on to its program
//   dump                 the view's window tree
//   quit                 the shell ends
#pragma once
#include <window_ui.h>

#include <string>

namespace shell {

// Runs one command line on the view's thread; answers false for quit.
bool RunCommand(HWND View, const std::string& Line);

}  // namespace shell
