// What the main window's own dialogs share: their place on the main window's monitor, raising
// them above other windows while the main window is not kept on top, and their registration for
// session notices, which ends them when the console or a remote session goes away.
#pragma once
#include <mfc/mfc.h>
#include <window_ui.h>
#include <windows.h>

namespace ui {

// The main window's handle, or null while there is none (a dialog run alone).
HWND MainWindowHandle();
// Centres the dialog on the main window's monitor and, while the main window is not kept on
// top or is hidden, brings it to the top of the z-order without keeping it there.
void PlaceDialogForOwner(HWND Dialog);
// Session notices reach a dialog only on XP and later.
void RegisterDialogSessions(HWND Dialog);
void UnregisterDialogSessions(HWND Dialog);
// The session events that end a dialog as declined: console or remote disconnect, log-off, lock.
bool SessionEventEndsDialog(WPARAM Event);

// A question that must not outlive the user's session: registered for session notices while it
// stands, and ended with its declined answer on the events SessionEventEndsDialog names.
// Derived dialogs chain their OnInitDialog and message map to it.
class CSessionBoundDlg : public CDialog {
 public:
  CSessionBoundDlg(UINT Template, INT_PTR Declined) : CDialog(Template), m_declined(Declined) {}

 protected:
  BOOL OnInitDialog() override;
  LRESULT OnSessionChange(WPARAM Event, LPARAM);
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  INT_PTR m_declined;
  bool m_registered = false;
};

}  // namespace ui
