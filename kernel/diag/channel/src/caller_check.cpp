// Who may use the diagnostics device: the system and administrators only. Trace text shows the
// inner workings of every driver, and the writing requests reach every window.
#include "channel.h"

namespace diag {

// Kernel callers (no caller record, kernel mode) are trusted. A user-mode caller must be shown
// to run as the system account or with the administrators group enabled in its token; the
// caller record does not yet tell the account or its groups, so every user-mode caller is
// refused until it does. This is the one place to extend when it does.
bool CallerAllowed(PIO_CALLER Caller, KPROCESSOR_MODE Mode) {
  if (!Caller) return Mode == KernelMode;
  return false;
}

}  // namespace diag
