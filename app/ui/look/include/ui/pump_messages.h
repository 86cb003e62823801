// Lets the calling thread's windows keep up while it is busy on a long step.
#pragma once
#include <windows.h>

namespace ui {

// Dispatches every message waiting in the calling thread's queue; answers the last peek's result.
BOOL PumpMessages();

}  // namespace ui
