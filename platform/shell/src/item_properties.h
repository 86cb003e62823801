// The property sheet of a drive, folder or file: the shell's General page, then the pages of the
// property-sheet extensions registered for the item's type, which may also take pages out.
#pragma once
#include <windows.h>

#include <string>

namespace shell {

// Runs the sheet modal, owned by the view (the responder answers it); says "applied" when a
// page's changes were applied, "not applied" otherwise. False when the sheet could not be made.
bool ShowProperties(HWND View, const std::string& Path);

}  // namespace shell
