// The calling thread's last error.
#include "win32/error_codes.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

WINBASEAPI DWORD GetLastError() { return lastError; }
WINBASEAPI VOID SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }
