// The system's folders and the version resources of files.
#include <cstring>

#include "win32/error_codes.h"
#include "win32/version_api.h"

namespace {

constexpr char kWindowsFolder[] = "C:\\WINDOWS";
constexpr char kSystemFolder[] = "C:\\WINDOWS\\system32";

UINT CopyFolder(const char* Folder, LPSTR Buffer, UINT Size) {
  const UINT length = static_cast<UINT>(std::strlen(Folder));
  if (!Buffer || Size <= length) return length + 1;
  std::memcpy(Buffer, Folder, length + 1);
  return length;
}

}  // namespace

WINBASEAPI UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return CopyFolder(kWindowsFolder, lpBuffer, uSize); }
WINBASEAPI UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) { return CopyFolder(kSystemFolder, lpBuffer, uSize); }

WINBASEAPI DWORD GetFileVersionInfoSizeA(LPCSTR, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

WINBASEAPI BOOL GetFileVersionInfoA(LPCSTR, DWORD, DWORD, LPVOID) {
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

WINBASEAPI BOOL VerQueryValueA(LPCVOID, LPCSTR, LPVOID* lplpBuffer, UINT* puLen) {
  if (lplpBuffer) *lplpBuffer = nullptr;
  if (puLen) *puLen = 0;
  return FALSE;
}
