// Who may use the diagnostics device: the system and administrators only. Trace text shows the
// inner workings of every driver, and the writing requests reach every window.
#include "channel.h"

namespace diag {

// Kernel callers (no caller record, kernel mode) are trusted. A user-mode caller must run as the
// system account or with the administrators group enabled.
bool CallerAllowed(PIO_CALLER Caller, KPROCESSOR_MODE Mode) {
  if (!Caller) return Mode == KernelMode;
  return Caller->System || Caller->Administrator;
}

}  // namespace diag
