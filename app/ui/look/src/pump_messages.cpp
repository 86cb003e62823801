/*
 * Handles the messages already queued for the calling thread and returns without waiting for new
 * ones.
 */
#include "ui/pump_messages.h"

namespace ui {

BOOL PumpMessages() {
  MSG message;
  BOOL peeked = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  while (peeked && peeked != -1) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
    peeked = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
  return peeked;
}

}  // namespace ui
