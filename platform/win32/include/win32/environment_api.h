// A program's environment variables and its temporary folder, as the machine has them: the
// machine's own variables (SystemRoot, windir, SystemDrive, TEMP, TMP, ComSpec) name its folders
// in place of whatever the host system's variables of those names hold; names ignore case.
#pragma once
#include "win32/base_types.h"

#define ERROR_ENVVAR_NOT_FOUND 203L

// The length without the terminator, or the size needed with it when nSize is too small; 0
// with ERROR_ENVVAR_NOT_FOUND when there is no such variable.
WINBASEAPI DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// lpValue null removes the variable. Programs this one starts inherit the change.
WINBASEAPI BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
// "%NAME%" replaced by the variable's value; a name without a variable stays as written. The
// size needed with the terminator; the text is written only when it fits.
WINBASEAPI DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);
// The whole block, "NAME=value\0...\0\0", until FreeEnvironmentStringsA.
WINBASEAPI LPSTR GetEnvironmentStringsA();
WINBASEAPI BOOL FreeEnvironmentStringsA(LPSTR lpszEnvironmentBlock);
// TMP, else TEMP, else USERPROFILE, else the Windows folder, with a backslash at its end: the
// length without the terminator, or the size needed with it when nBufferLength is too small.
WINBASEAPI DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
