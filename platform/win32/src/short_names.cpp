// GetShortPathNameA. The machine's drives keep no 8.3 names (as a file system with their making
// switched off), so a name's short form is the name itself, once it is known to exist.
#include <cstring>

#include "win32/error_codes.h"
#include "win32/file_system_api.h"

WINBASEAPI DWORD GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer) {
  if (!lpszLongPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The error of the name's open: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND ...
  if (GetFileAttributesA(lpszLongPath) == INVALID_FILE_ATTRIBUTES) return 0;
  const size_t length = std::strlen(lpszLongPath);
  if (!lpszShortPath || cchBuffer <= length) return static_cast<DWORD>(length + 1);
  // The two may be the same buffer.
  std::memmove(lpszShortPath, lpszLongPath, length + 1);
  return static_cast<DWORD>(length);
}
