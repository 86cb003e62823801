// The drives whose eject, format or message dialog is open (0 when none), which the dialogs set
// and the main window's power and session handlers read, and the flag of a read or write fault
// notice being shown. All are used on the main window's thread, except the message dialog's,
// which the power-event thread also sets.
#pragma once
#include <windows.h>

#include <atomic>

namespace ui {

extern std::atomic<DWORD> EjectDialogDrive;
extern std::atomic<DWORD> FormatDialogDrive;
extern std::atomic<DWORD> MessageDialogDrive;
extern int ErrorDialogShowing;

}  // namespace ui
