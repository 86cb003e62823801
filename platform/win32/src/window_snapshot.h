// Window snapshots as the window core hands them out before a window procedure sees them.
#pragma once
#include "win32/window_snapshot_api.h"

namespace win32 {

// True when the message was a snapshot request taken here (its answer in *Result).
bool TakeWindowSnapshot(HWND Window, UINT Message, WPARAM WParam, LRESULT* Result);

}  // namespace win32
