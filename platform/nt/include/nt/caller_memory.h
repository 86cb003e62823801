// Copies between a request's caller and the kernel. A program is a process of its own: its
// addresses are read and written through the host system, by the caller's process id, and never
// followed in the kernel's address space. A kernel caller (no IO_CALLER) passes the kernel's own
// addresses. A bad address, a short copy or a process that has gone answers
// STATUS_ACCESS_VIOLATION, and nothing is half-done for the caller to rely on.
#pragma once
#include <nt/io.h>

NTKERNELAPI NTSTATUS IoCopyFromCaller(const IO_CALLER* Caller, PVOID Destination, ULONGLONG Address,
                                      SIZE_T Length);
NTKERNELAPI NTSTATUS IoCopyToCaller(const IO_CALLER* Caller, ULONGLONG Address, const VOID* Source,
                                    SIZE_T Length);
