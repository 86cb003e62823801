// Files and devices: opening, control requests and closing. Device names ("\\.\BQDIAGV") are
// served by the machine host, which runs the kernel side; this process reaches it over the
// machine's socket.
#pragma once
#include "win32/base_types.h"

#include <shared/access_rights.h>
#include <shared/file_attributes.h>
#include <shared/storage_requests.h>

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_FLAG_OVERLAPPED 0x40000000u

WINBASEAPI HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Synchronous only: a request with lpOverlapped fails with ERROR_INVALID_PARAMETER.
WINBASEAPI BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped);
WINBASEAPI BOOL CloseHandle(HANDLE hObject);
