/*
 * Hands shell refreshes and the main window's state to the disc library, and supplies a thread
 * routine that ends at once.
 */
#include "ui/shell_announce.h"

#include <disc/api_session.h>
#include <disc/app_log.h>
#include <disc/cd_burning.h>

namespace ui {

void RefreshTheXPShell() {
  disc::AppLogLine(1, "RefreshTheXPShell");
  disc::RefreshMyComputer();
}

void AnnounceAppWindow(HWND Main, int State) {
  const disc::AppWindowState state = {Main, State};
  disc::SetAppWindowState(&state);
}

DWORD WINAPI IdleVistaThread(LPVOID) { return 0; }

}  // namespace ui
