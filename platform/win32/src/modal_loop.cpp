/*
 * Runs a nested GetMessageA loop on the calling thread, bounded by a windowless timer.
 */
#include "modal_loop.h"

namespace win32 {

bool ServeModalFor(uint32_t Ms) {
  if (Ms == 0) return true;
  const UINT_PTR ends = SetTimer(nullptr, 0, Ms, nullptr);
  MSG m;
  bool quit = false;
  while (!quit) {
    if (!GetMessageA(&m, nullptr, 0, 0)) {
      quit = true;
      break;
    }
    // Other windowless timers fail the id check and are dispatched as usual.
    if (m.message == WM_TIMER && m.hwnd == nullptr && m.wParam == ends) break;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  KillTimer(nullptr, ends);
  // GetMessageA already cleared the pending quit; wParam holds its exit code.
  if (quit) PostQuitMessage(static_cast<int>(m.wParam));
  return !quit;
}

}  // namespace win32
