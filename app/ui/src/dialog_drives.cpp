// The open eject question's drive and the fault notice's flag.
#include "ui/dialog_drives.h"

std::atomic<int> EjectDialogDrive{-1};

namespace ui {
int ErrorDialogShowing = 0;
}  // namespace ui
