// The shell's commands, one a line, as tests give them on its standard input; each answers its
// lines and then "ok", or "error: WHY":
//   drives               the machine's drives, shown in the view
//   open FOLDER          the folder's entries ("C:\DATA"), shown in the view
//   menu PATH[|PATH...]  the items' context menu with the registered extensions' items, said one
//                        line an item ("item ID \"TEXT\" [grayed] [help=\"TEXT\"]", "separator"),
//                        then shown: the responder picks ("picked ID", an extension's item
//                        "invoked HRESULT", or "dismissed") and the shell's own pick is done
//   properties PATH      the item's property sheet, answered by the responder: "applied" or
//                        "not applied"
//   drop FOLDER|PATH...  a right-drag drop of the paths onto the folder: the drop menu with the
//                        drag-drop extensions' items, then "copied N" or "moved N" as picked
//   copy PATH[|PATH...]  the files on the clipboard for a paste to copy; cut: to move
//   paste FOLDER         the clipboard's files copied or moved into the folder
//   answer KIND|MATCH|ANSWER[|after=MS]  the responder's answer for a later modal of the shell
//   transcript           the modals the shell has shown, one a line: "kind|id|caption|text|answer"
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
