// The display's side of the diagnostics channel: one handle of the device, opened at the first
// request and kept until DiagClientClose, and the reader requests it sends.
#pragma once
#include <windows.h>

// Request n with Block (Length bytes, at least 16) both ways; the bytes answered, 0 on failure.
DWORD DiagClientSendRequest(ULONG N, void* Block, DWORD Length);
ULONG DiagClientGetVersion();
ULONG DiagClientGetChangeCount();
// The id of the Index-th trace window (0: none) and its name, cut to Size (at most 50).
ULONG DiagClientGetWindowName(ULONG Index, LPSTR Name, ULONG Size);
ULONG DiagClientOpenReader(ULONG Id);
void DiagClientCloseReader(ULONG Reader);
// The oldest line held; the open line, its length and the closed flag when asked for. A failed
// request reads as zeros.
ULONG DiagClientReaderState(ULONG Reader, ULONG* OpenLine, ULONG* OpenLength, ULONG* Closed);
// The characters of Line from Column copied into Buffer (unterminated); 0 when it is gone.
ULONG DiagClientReadLine(ULONG Reader, ULONG Line, ULONG Column, LPSTR Buffer, ULONG Size);
void DiagClientClose();
