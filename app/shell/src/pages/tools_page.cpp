// The tools page: the disc tool, an erase request for the application, and help.
#include <disc/main_window.h>

#include <string>

#include "../shell_state.h"
#include "../string_ids.h"
#include "../tovshell_app.h"
#include "page_ids.h"
#include "page_values.h"
#include "property_pages.h"

namespace tovshell {
namespace {

// The bit of the medium's flags that enables the erase button.
constexpr uint32_t kRewritableMedium = 0x20;

// Without a known application window the user is first asked whether to start the program; any
// answer but Yes ends the request.
void RequestErase(HWND Page) {
  const int drive = DriveOfPage(Page);
  if (!State().AppWindow) {
    if (MessageBoxA(Page, LoadText(kStringStartAppFirst).c_str(), State().AppTitle.c_str(), MB_YESNO) != IDYES) return;
    App().LaunchProgram(std::string(1, static_cast<char>(drive)), LoadText(kStringAppProgram));
  }
  // Posted, not sent, so the page doesn't wait while the application handles the request.
  if (State().AppWindow) PostMessageA(State().AppWindow, disc::WM_USER_DISC_ERASE, 0, static_cast<LPARAM>(drive));
}

}  // namespace

INT_PTR ToolsPageDlgProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG:
      AddLivePage(Page);
      KeepPageRecord(Page, LParam);
      // Relies on QueryDriveValues having filled the flags before this page opens; their default
      // of 0 leaves the button disabled.
      EnableWindow(GetDlgItem(Page, kEraseButton), (Values().MediaFlags & kRewritableMedium) != 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(WParam) == kDiscToolButton) RunDiscTool(DriveOfPage(Page), LoadText(kStringDiscTool));
      else if (LOWORD(WParam) == kEraseButton) RequestErase(Page);
      return TRUE;
    // This page starts no timer, so it only has to leave the live list.
    case WM_DESTROY: RemoveLivePage(Page); return TRUE;
    default: return FALSE;
  }
}

}  // namespace tovshell
