// Resources of a program or library: the table our resource compiler builds into it from a
// resource script (shared/resource_directory.h). A null module is the program itself. Types and
// names are numbers (MAKEINTRESOURCEA) or texts, which match ignoring case; "#123" is the number.
#pragma once
#include "win32/base_types.h"
#include "win32/error_codes.h"
#include "win32/memory_api.h"
#include "win32/process_api.h"

typedef struct HRSRC__* HRSRC;
typedef unsigned int UINT;

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#endif
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)  // one PNG image (our resources have no icon groups)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)  // DLGTEMPLATEEX (win32/dialog_template.h)
#define RT_STRING MAKEINTRESOURCEA(6)  // blocks of 16 counted UTF-16 texts, block id / 16 + 1
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
// Our animation clips: a PNG strip of frames (image_resources/animation_strip.h).
#define RT_ANIMATION "ANIMATION"

// Null with ERROR_RESOURCE_DATA_NOT_FOUND when the module has no table of its own (one a library
// it links has does not count), ERROR_RESOURCE_TYPE_NOT_FOUND when it has no resource of that
// type, ERROR_RESOURCE_NAME_NOT_FOUND when the type has no such name.
WINBASEAPI HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// The bytes stay where they are while the module is loaded; nothing is to be freed.
WINBASEAPI HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI LPVOID LockResource(HGLOBAL hResData);
WINBASEAPI DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI BOOL FreeResource(HGLOBAL hResData);

// String uID of the module's string table in the ANSI code page, cut to fit and always ended:
// the characters copied, or 0 (an empty text) when the module has no such string.
WINBASEAPI int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
