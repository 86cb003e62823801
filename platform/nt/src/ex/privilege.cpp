// Privilege checks against the caller record a request carries.
#include <nt/se.h>

NTKERNELAPI BOOLEAN SeSinglePrivilegeCheckForCaller(LUID PrivilegeValue, const IO_CALLER* Caller,
                                                    KPROCESSOR_MODE PreviousMode) {
  (void)PrivilegeValue;  // every privilege modelled so far belongs to the system account alone
  if (PreviousMode == KernelMode) return TRUE;
  // A user-mode request without a caller record has no identity to hold anything with.
  return Caller && Caller->System;
}
