// Raising statuses as exceptions.
#include <nt/ex_raise.h>

#include <cstring>

// Both routines throw an NtStatusException built from a local EXCEPTION_RECORD, so neither returns
// to its caller.
NTKERNELAPI VOID ExRaiseStatus(NTSTATUS Status) {
  EXCEPTION_RECORD r;
  std::memset(&r, 0, sizeof(r));
  r.ExceptionCode = Status;
  r.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  r.ExceptionAddress = __builtin_return_address(0);
  throw NtStatusException(r);
}

NTKERNELAPI VOID ExRaiseException(PEXCEPTION_RECORD ExceptionRecord) {
  EXCEPTION_RECORD r = *ExceptionRecord;
  // Clamped in the copy, leaving the caller's record as it was.
  if (r.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS) r.NumberParameters = EXCEPTION_MAXIMUM_PARAMETERS;
  throw NtStatusException(r);
}
