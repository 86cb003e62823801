// Events, mutexes and semaphores. Unnamed ones live in this process, on the kernel stand-in's
// dispatcher; named ones ("Global\X" for the machine, "Local\X" or "X" for the session) are
// the machine host's, shared by every program that opens the name. Both are waited for with
// WaitForSingleObject/WaitForMultipleObjects; a wait for all of several handles takes either
// kind but not both. A name the object's security does not let the caller open for the access
// asked for (the Create calls ask for all) fails with ERROR_ACCESS_DENIED.
#pragma once
#include "win32/base_types.h"

WINBASEAPI HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR lpName);
WINBASEAPI BOOL SetEvent(HANDLE hEvent);
WINBASEAPI BOOL ResetEvent(HANDLE hEvent);
WINBASEAPI HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
WINBASEAPI BOOL ReleaseMutex(HANDLE hMutex);
WINBASEAPI HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                                   LONG lMaximumCount, LPCSTR lpName);
WINBASEAPI BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);
WINBASEAPI HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
WINBASEAPI HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
WINBASEAPI HANDLE OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
