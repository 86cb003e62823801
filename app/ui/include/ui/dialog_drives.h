// The drive whose eject question is open (kNoDrive, -1, when none), beside the format and message
// dialogs' drives: the main window's power and session handlers read them. And the flag of a
// read or write fault notice being shown.
#pragma once
#include <atomic>

#include "ui/operation_prompts.h"

extern std::atomic<int> EjectDialogDrive;

namespace ui {
extern int ErrorDialogShowing;
}  // namespace ui
