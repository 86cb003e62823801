// Global memory blocks, as programs hand them to each other's calls (drop lists, clipboard
// data). A handle is the block's address, fixed or movable alike: nothing here moves a block.
// Every call checks that the handle is a live block of this process.
#pragma once
#include "win32/base_types.h"

typedef HANDLE HGLOBAL;
typedef unsigned int UINT;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Null (ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER for other flags) when it cannot.
WINBASEAPI HGLOBAL GlobalAlloc(UINT uFlags, size_t dwBytes);
// The block's address, its lock count raised; null (ERROR_INVALID_HANDLE) for no block.
WINBASEAPI LPVOID GlobalLock(HGLOBAL hMem);
// TRUE while the block stays locked; FALSE with ERROR_SUCCESS when the last lock went,
// ERROR_NOT_LOCKED when there was none.
WINBASEAPI BOOL GlobalUnlock(HGLOBAL hMem);
// The bytes asked for; 0 (ERROR_INVALID_HANDLE) for no block.
WINBASEAPI size_t GlobalSize(HGLOBAL hMem);
// Null when freed; the handle back (ERROR_INVALID_HANDLE) when it is no block.
WINBASEAPI HGLOBAL GlobalFree(HGLOBAL hMem);
