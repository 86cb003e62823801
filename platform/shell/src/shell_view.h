// The shell's window: a list of the machine's drives, or of a folder's entries once one is
// opened, as the user sees them.
#pragma once
#include <window_ui.h>

#include <string>
#include <vector>

namespace shell {

constexpr int kViewListId = 100;

// Makes the view's window (shown); null when it cannot be made.
HWND MakeView();
// One line per drive: "C: fixed \"LABEL\"" (removable, fixed, cdrom or unknown).
std::vector<std::string> DriveLines();
// One line per entry of the folder, folders first: "folder NAME" or "file NAME SIZE"; false
// when the folder cannot be read.
bool FolderLines(const std::string& Folder, std::vector<std::string>* Lines);
// Shows the lines in the view's list.
void ShowInView(HWND View, const std::vector<std::string>& Lines);

}  // namespace shell
