// The system's folders and the version resources of files, as far as programs ask for them.
#pragma once
#include "win32/base_types.h"

typedef unsigned int UINT;

#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

// "C:\WINDOWS" and "C:\WINDOWS\system32": the length written without the end, or the size
// needed (with the end) when uSize is too small.
WINBASEAPI UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
WINBASEAPI UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

// The machine's programs and libraries are ELF files, which carry no version resource: the
// size is 0 and the calls fail with ERROR_RESOURCE_TYPE_NOT_FOUND.
WINBASEAPI DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
WINBASEAPI BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
WINBASEAPI BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
