// Modal loops: a thread that waits for a modal to end keeps handling its messages, so that its
// windows and the threads that send to them go on.
#pragma once
#include <cstdint>

#include "win32/window_api.h"

namespace win32 {

// Handles the thread's sent and posted messages for Ms on the one clock. A WM_QUIT that comes
// meanwhile ends the loop early and is posted again for the thread's own loop; answers false then.
bool ServeModalFor(uint32_t Ms);

}  // namespace win32
