// The extension's pages of a drive's property sheet, and what they start.
#pragma once
#include <window_ui.h>

#include <string>

namespace tovshell {

INT_PTR DrivePageDlgProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam);
INT_PTR MediaInfoPageDlgProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam);
INT_PTR EjectOptionsPageDlgProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam);
INT_PTR ToolsPageDlgProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam);

// Offers the pages of Drive to the shell's callback: none unless the drive holds a medium the
// system recognises or a blank one.
void AddDrivePages(int Drive, LPFNADDPROPSHEETPAGE AddPage, LPARAM Sheet);

// Starts Program of the library's folder with " /D" and the drive index; when it will not start,
// lets the user look for it. True when it was started.
bool RunDiscTool(int Drive, const std::string& Program);

}  // namespace tovshell
