// The error code a program sees for an NT status that a request ended with.
#pragma once
#include "win32/base_types.h"

namespace win32 {
DWORD ErrorOfStatus(uint32_t Status);
// Sets the last error from the status; TRUE when the status is a success.
BOOL Outcome(uint32_t Status);
}  // namespace win32
