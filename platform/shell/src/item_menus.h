// The menus the user opens on items: a context menu on drives, folders and files, and the menu
// of a right-drag drop onto a drive or folder; each with the registered extensions' items.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace shell {

// The shell's own commands in those menus.
enum ShellCommand : UINT {
  kOpenCommand = 0x7001,
  kCutCommand,
  kCopyCommand,
  kPasteCommand,
  kPropertiesCommand,
  kCopyHereCommand,
  kMoveHereCommand,
  kCancelDropCommand,
};

// Says the folder's entries and shows them in the view.
bool OpenFolder(HWND View, const std::string& Folder);
// Says the items' context menu, shows it (the responder picks) and carries out the pick.
bool ItemContextMenu(HWND View, const std::vector<std::string>& Paths);
// The right-drag drop of the paths onto the folder: says the drop menu, shows it, and copies or
// moves what the data object names once the extensions have seen it.
bool DropOnto(HWND View, const std::string& Folder, const std::vector<std::string>& Paths);

}  // namespace shell
