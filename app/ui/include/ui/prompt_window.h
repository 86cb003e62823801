// What the operation prompts share: where they stand, and the session notices that end them.
#pragma once
#include <windows.h>

namespace ui {

// Centred on the monitor of the dialog's owner (the main window's when it has none).
void CenterOnParentMonitor(HWND Dialog);
// Brought to the top, into the top-most band, and shown.
void ShowOnTopMost(HWND Dialog);
// Session notices for the dialog, on XP and later; StopSessionNotices is harmless when none
// were asked for.
void StartSessionNotices(HWND Dialog);
void StopSessionNotices(HWND Dialog);
// A console or remote disconnect, a log-off or a lock: the user is gone, so an open question
// ends as declined.
bool IsSessionLeft(WPARAM Event);

}  // namespace ui

#include <atomic>

namespace ui {
// Clears a dialog-open drive (to -1) only when it still names Drive: another dialog of the kind
// may have been opened meanwhile.
void ClearOpenDrive(std::atomic<int>& Open, int Drive);
}  // namespace ui
