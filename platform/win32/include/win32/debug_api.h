// Text a program gives the debugger: the machine has none attached, so each call becomes a line
// of the machine's log (host.log in the machine folder), with the program's id and account.
#pragma once
#include "win32/base_types.h"

// Text past 4096 bytes is cut; control characters show as blanks. Nothing is reported back.
WINBASEAPI VOID OutputDebugStringA(LPCSTR lpOutputString);
