// The machine's clipboard, shared by every program through the host: one program at a time has
// it open; data is handed over as global memory blocks, copied into the host.
#pragma once
#include "win32/base_types.h"
#include "win32/memory_api.h"
#include "win32/window_api.h"

#define CF_TEXT 1
#define CF_HDROP 15

// Fails with ERROR_ACCESS_DENIED while another program has it open.
WINBASEAPI BOOL OpenClipboard(HWND hWndNewOwner);
WINBASEAPI BOOL CloseClipboard();
WINBASEAPI BOOL EmptyClipboard();
// The block becomes the system's: its contents are copied and the block is freed when the
// clipboard is emptied or closed by this program. At most 1 MB a format.
WINBASEAPI HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// A block of this program's holding a copy of the data, valid until the clipboard is closed;
// null when the format is not there (ERROR_SUCCESS) or the clipboard is not open.
WINBASEAPI HANDLE GetClipboardData(UINT uFormat);
WINBASEAPI BOOL IsClipboardFormatAvailable(UINT format);
// A number from 0xC000 up, the same in every program for the same name (ignoring case); 0 on
// failure.
WINBASEAPI UINT RegisterClipboardFormatA(LPCSTR lpszFormat);
