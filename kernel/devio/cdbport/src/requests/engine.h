// The engine's per-client machinery as the driver shell, the queue, the worker and the command
// handlers share it: client contexts, the allocation table, the request queues and the worker.
#pragma once
#include <ntddk.h>
#include <cdbport/wire/records.h>
#include <cdbport/media_info.h>
#include "requests/client_context.h"

#define CDB_MAX_ALLOCATIONS 170
// Every drive the engine lists may have a client of its own.
#define CDB_MAX_CLIENTS CDB_FILTER_TABLE_SIZE
// Requests a client may have with the engine at once (pending, held and completed): bounds the
// engine's own bookkeeping.
#define CDB_MAX_QUEUED 256
// Largest data buffer of one request. Max Buf sizes only QDIAG's buffer: the device manager
// installs with 0x8000 and still sends larger transfers (the write cache's 64 KB runs).
#define CDB_MAX_TRANSFER (1u << 20)
// Longest UninstallEx waits for the worker to end: a command may run for minutes (a long format).
#define CDB_STOP_DEADLINE_MS (10u * 60u * 1000u)
// The same once the system stops: a drive that never answers must not hold the stop up; the
// worker frees its client as it ends.
#define CDB_STOPPING_DEADLINE_MS 3000u
#define CDB_WORKER_PRIORITY 16

// One request as the engine keeps it: what was checked and captured when it was queued, so that
// the worker never relies on fields the client could change meanwhile.
struct CdbQueued {
  CdbQueued* Next;
  IOREQ* Req;
  UCHAR Command;
  PVOID Data;  // null when the command moves no data
  ULONG ReadLength;
  ULONG WriteLength;
  USHORT Options;
  QRESULT PresetResult;  // nonzero: refused when queued, handed back unrun
  BOOLEAN Aborted;       // AbortIO came before it started; under the client's lock
  ULONG Start;           // first block of a write the handler holds
};

struct CdbFifo {
  CdbQueued* Head;
  CdbQueued* Tail;
  ULONG Count;
};

struct CdbClient;
// Runs one command for a client; returns its Q result word and may set Client->ExtendedDetail.
typedef QRESULT (*CdbCommandRunner)(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);

struct CdbClient {
  PVOID Session;  // the context handle the client names itself by
  DRIVER_CONFIG Config;
  USHORT CallerKind;
  USHORT TapeTracks;
  ULONG WriteSpaceBytes;
  BOOLEAN Started;

  // Run state of the worker.
  UCHAR CurrentMode;
  BOOLEAN McaMachine;
  LONG ModeActive;
  LONG Delaying;
  LONG Stop;  // set by other threads while the worker runs: Interlocked calls and CdbReadFlag
  KEVENT DelayEvent;
  KEVENT WorkEvent;
  HANDLE Thread;

  // Queues: one mutex guards every move between them and the flags below.
  KMUTEX Lock;
  KSEMAPHORE Completed_;
  CdbFifo Pending;
  CdbFifo Completed;
  ULONG Outstanding;   // requests with the engine in any place
  USHORT BlockSize;
  LONG ErrorArmed;
  LONG ErrorFree;
  LONG ModeChangeDeferred;
  LONG PendingModeActive;
  UCHAR PendingMode;
  LONG ClientWaiting;
  ULONG ExtendedDetail;

  CdbQueued* Running;  // the request the worker has started, or null
  // Recorder writes the handler keeps in progress (at most two).
  CdbQueued* Held[2];
  ULONG HeldCount;

  CdbCommandRunner Runner;
  // The drive, the medium and the command layer, used by the worker alone.
  CdbClientContext Context;
  PVOID Owner;  // the file object the client installed through; its cleanup uninstalls it
  LONG References;  // control requests working on the client; guarded by the global lock
  // Out of the table: whichever comes last of the uninstall, the worker's end and the last
  // reference frees the client, so that a worker still in a command at the uninstall's deadline
  // (a drive that never answers) frees it as it ends. Both under the global lock.
  BOOLEAN Uninstalled;
  BOOLEAN WorkerEnded;
};

// The engine's global lock (install counts, the client table, the allocation table).
VOID CdbGlobalLock();
VOID CdbGlobalUnlock();

// Allocation table (every allocation of the engine; non-paged, tag "KaPi").
PVOID CdbAllocate(ULONG Size);
BOOLEAN CdbFree(PVOID Address);  // FALSE when the address was never given out
BOOLEAN CdbIsAllocation(PVOID Address, ULONG MinSize);
VOID CdbFreeAll();
ULONG CdbAllocationCount();

// Client contexts, by the session handle of the client block.
PVOID CdbAllocSession(CLIENT_BLOCK* Block);
QRESULT CdbInstallEx(CLIENT_BLOCK* Block, USHORT CallerKind, PVOID Owner);
// Uninstalls every client installed through the file object.
VOID CdbUninstallOwnedBy(PVOID Owner);
// Uninstalls every client (driver unload): no worker may outlive the driver.
VOID CdbUninstallAll();
VOID CdbUninstallEx(CLIENT_BLOCK* Block);
// The system stops (the stopping request or the driver's unload): from now on an uninstall waits
// for a stuck worker only CDB_STOPPING_DEADLINE_MS. Only the driver's start clears it.
VOID CdbBeginSystemStop();
BOOLEAN CdbSystemStopping();
// The installed client of a session with a reference, or null; CdbReleaseClient drops it.
CdbClient* CdbFindClient(PVOID Session);
VOID CdbReleaseClient(CdbClient* Client);
ULONG CdbClientCount();
// Command runner for clients installed from now on (null: the engine's dispatcher).
VOID CdbSetCommandRunner(CdbCommandRunner Runner);

// Queue (the Ex requests end here).
enum CdbQueueOutcome { Q_QUEUED, Q_NO_CLIENT, Q_BAD_IOREQ, Q_FULL };
CdbQueueOutcome CdbQueueRequest(CdbClient* Client, IOREQ* Req);
IOREQ* CdbDequeue(CdbClient* Client, USHORT Flag);
IOREQ* CdbWaitRequest(CdbClient* Client, IOREQ* Req);
ULONG CdbPendingCount(CdbClient* Client);
IOREQ* CdbCurrentRequest(CdbClient* Client);
QRESULT CdbSetMode(CdbClient* Client, UCHAR Mode);
VOID CdbAbort(CdbClient* Client, USHORT Type);
// Transfer lengths of a command (reads from and writes into the data buffer).
VOID CdbTransferLengths(const CdbClient* Client, const IOREQ* Req, ULONG* Read, ULONG* Write,
                        BOOLEAN* Overflow);

// Worker.
QRESULT CdbStartWorker(CdbClient* Client);
VOID CdbStopWorker(CdbClient* Client);
// The worker's last act: a client uninstalled meanwhile is freed here.
VOID CdbWorkerEnded(CdbClient* Client);
BOOLEAN CdbWaitWorkerEnded(CdbClient* Client, ULONG DeadlineMs);
VOID CdbRunQueue(CdbClient* Client);
VOID CdbCompleteRequest(CdbClient* Client, CdbQueued* Entry);
// Under the client's lock.
VOID CdbFifoPush(CdbFifo* Q, CdbQueued* E);
CdbQueued* CdbFifoPop(CdbFifo* Q);
VOID CdbLockClient(CdbClient* Client);
VOID CdbUnlockClient(CdbClient* Client);
VOID CdbHoldWrite(CdbClient* Client, CdbQueued* Entry);
VOID CdbCompleteHeld(CdbClient* Client, QRESULT Result);
VOID CdbCompleteOldestHeld(CdbClient* Client, QRESULT Result);
QRESULT CdbDelay(CdbClient* Client, ULONG Milliseconds);

// Registry settings.
USHORT CdbReadEngineValue(PCWSTR Name, USHORT Default);
BOOLEAN CdbIsMcaMachine();

// Driver shell.
NTSTATUS CdbCreateClose(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS CdbControlDispatch(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS CdbCleanup(PDEVICE_OBJECT Device, PIRP Irp);
VOID CdbShellTeardown();
// Only the system may use the control device: kernel callers, no user-mode caller at all.
BOOLEAN CdbCallerAllowed(PIRP Irp);
