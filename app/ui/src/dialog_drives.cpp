// The open dialogs' drives.
#include "ui/dialog_drives.h"

namespace ui {

std::atomic<DWORD> EjectDialogDrive{0};
std::atomic<DWORD> FormatDialogDrive{0};
std::atomic<DWORD> MessageDialogDrive{0};
int ErrorDialogShowing = 0;

}  // namespace ui
