// Privileges of the caller of a request.
#pragma once
#include "types.h"
#include "io.h"

struct LUID {
  ULONG LowPart;
  LONG HighPart;
};
typedef LUID* PLUID;
static_assert(sizeof(LUID) == 8);

inline LUID RtlConvertLongToLuid(LONG Value) {
  LUID l = {static_cast<ULONG>(Value), Value < 0 ? -1 : 0};
  return l;
}

// Acting as part of the operating system.
#define SE_TCB_PRIVILEGE 7L

// Whether the caller of a request holds a privilege. The stand-in keeps no security context per
// thread: the request's caller record stands for it (null, or PreviousMode KernelMode, for
// kernel code, which holds every privilege). Of user callers only the system account holds the
// privileges the stand-in knows; administrators do not hold them, as on a default installation.
NTKERNELAPI BOOLEAN SeSinglePrivilegeCheckForCaller(LUID PrivilegeValue, const IO_CALLER* Caller,
                                                    KPROCESSOR_MODE PreviousMode);
