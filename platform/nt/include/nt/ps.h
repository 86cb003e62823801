// System threads.
#pragma once
#include "ke.h"

typedef VOID (*PKSTART_ROUTINE)(PVOID StartContext);
struct OBJECT_ATTRIBUTES;
struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};

// Starts a system thread. With ThreadHandle non-null a handle to the thread object is returned
// (close it with ZwClose); the thread object is signalled when the thread ends.
NTKERNELAPI NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                                          OBJECT_ATTRIBUTES* ObjectAttributes,
                                          HANDLE ProcessHandle, CLIENT_ID* ClientId,
                                          PKSTART_ROUTINE StartRoutine, PVOID StartContext);
NTKERNELAPI NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
NTKERNELAPI BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber,
                                 PUNICODE_STRING CSDVersion);
