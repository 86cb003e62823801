// The console of a program: its standard handles, writing text, and Ctrl+C reaching handlers.
#pragma once
#include "win32/base_types.h"

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1

typedef BOOL (*PHANDLER_ROUTINE)(DWORD dwCtrlType);

WINBASEAPI HANDLE GetStdHandle(DWORD nStdHandle);
WINBASEAPI BOOL WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                              LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved);
// Handlers are called on a thread of their own, the last added first, until one answers TRUE;
// when none does the program ends as Windows ends it. A null handler with Add TRUE has Ctrl+C
// ignored.
WINBASEAPI BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
