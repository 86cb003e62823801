// The system's folders and the version resources of files, as far as programs ask for them.
#pragma once
#include "win32/base_types.h"
#include "win32/error_codes.h"

typedef unsigned int UINT;

// "C:\WINDOWS" and "C:\WINDOWS\system32": the length written without the end, or the size
// needed (with the end) when uSize is too small.
WINBASEAPI UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
WINBASEAPI UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

// The version resource of one of our programs, libraries or drivers (an ELF section, see
// shared/version_resource.h), as Windows gives it: GetFileVersionInfoSizeA the size of the block
// (0 and ERROR_RESOURCE_TYPE_NOT_FOUND for a file without one, ERROR_BAD_FORMAT for a damaged
// one), GetFileVersionInfoA the block (ERROR_INSUFFICIENT_BUFFER when dwLen is short of it), and
// VerQueryValueA inside it: "\\" the VS_FIXEDFILEINFO, "\\VarFileInfo\\Translation" one language
// and code page pair (0x0409, 1200), "\\StringFileInfo\\040904b0\\FileVersion" (or another key)
// the text with its length in characters, terminator included.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;  // the first two numbers of FileVersion, 16 bits each
  DWORD dwFileVersionLS;  // the last two; a trailing letter counts as its upper-case code
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0u
#define VFT_APP 1u
#define VFT_DLL 2u
#define VFT_DRV 3u

WINBASEAPI DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
WINBASEAPI BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
WINBASEAPI BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
