// Drive operations: the core's exports for starting, polling, aborting and freeing them.
#pragma once
#include <fscore/drive_table.h>
#include <fscore/wire/operation_records.h>

#ifndef FSCORE_API
#define FSCORE_API extern "C" __attribute__((visibility("default")))
#endif

// Exports whose names the core also uses for its own internal functions: their C symbols are
// the plain names, the C++ names live in this namespace.
namespace fscore {
// Keeps the first error code reported during the current operation (the thread's "ERRCODE").
FSCORE_API VOID ReportException(ULONG Code);
// The drive's StartOperation slot: queues an operation; the handle, or 0 when refused.
FSCORE_API ULONG QueueDriveOperation(DRIVE Drive, ULONG MediaInstance, ULONG Type, ULONG Flags,
                                     const CHAR* FormatName, const WCHAR* Label,
                                     ULONG DataLength, const VOID* Data);
// False for a stale or unknown handle.
FSCORE_API BOOLEAN AbortOperation(ULONG Handle);
// False for a stale or unknown handle or a second free; a running operation goes at its end.
FSCORE_API BOOLEAN FreeOperation(ULONG Handle);
}  // namespace fscore

// False for a stale or unknown handle, or when the operation's drive has gone.
FSCORE_API BOOLEAN GetOperationStatus(ULONG Handle, OperationStatus* Out);
// True once finished, and for a stale or unknown handle.
FSCORE_API BOOLEAN IsOperationDone(ULONG Handle);

// Activity of the formatters: restart the auto-flush and auto-rewind deadlines, and hold them
// off while a caller writes in several steps.
FSCORE_API VOID ResetAutoFlush(DRIVE Drive);
FSCORE_API VOID DisableAutoFlush(DRIVE Drive);
FSCORE_API VOID EnableAutoFlush(DRIVE Drive);

// The eject block of the application (all drives): an eject request of a mounted writable
// volume is then handed to the application; without a heartbeat for 10 s the block lapses.
FSCORE_API VOID SetEjectBlock(BOOLEAN On);
FSCORE_API BOOLEAN IsEjectBlocked();
FSCORE_API VOID EjectBlockHeartbeat();
