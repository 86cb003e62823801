// The core's record of a queued drive operation and the internal operations on records, the
// service thread's helpers and the global state of drive operations.
#pragma once
#include <fscore/operation.h>

#include "control/drive.h"
#include "control/neighbour_routes.h"

struct OperationRecord {
  ULONG Letter;         // of the drive the operation belongs to
  ULONG MediaInstance;  // the one the caller saw; 0 = any
  UCHAR ExactInstance;  // MediaInstance names one instance, 0 included (the core's own)
  ULONG State;          // OPSTATE_*
  ULONG Result;
  UCHAR Aborted;
  UCHAR FreeRequested;
  UCHAR DueWhenQueued;  // an automatic mount queued while auto-mount was due
  ULONG Flags;
  CHAR FormatName[OPERATION_FORMAT_NAME_SIZE];
  WCHAR Label[OPERATION_LABEL_SIZE];
  // Millisecond ticks of GetTimer, so that a change of the wall clock does not show in the
  // elapsed time.
  ULONGLONG StartTick;
  ULONGLONG LastTick;
  ULONG ProgressMaximum;  // largest seen
  ULONG ProgressValue;    // largest seen
  ULONG DataLength;
  PVOID Data;  // the core's own copy
};

// The service thread's own messages in the operation queue, beside the operation types.
constexpr ULONG MSG_STOP = 0;
constexpr ULONG MSG_WAKE = 0xFFFFFFFF;

// --- operation_queue.cpp ---
OperationRecord* LookupOperation(ULONG Handle);
// Frees the record, its data copy and its handle.
VOID DiscardOperation(ULONG Handle, OperationRecord* R);
// Frees every record still in the table (at teardown, when no drive is left to run them).
VOID DiscardAllOperations();
// Queues an operation the core wants for itself and lets it go when it has run.
VOID QueueOwnOperation(Drive* D, ULONG MediaInstance, ULONG Type, ULONG Flags);
// The same for the medium instance current now only: once a mount or a dismount has moved the
// drive on to another instance, the operation ends "media changed" without running.
VOID QueueOwnOperationForThisInstance(Drive* D, ULONG Type, ULONG Flags);
// Queues the drive's pending automatic mount; false when that could not be done.
BOOLEAN QueuePendingAutoMount(Drive* D, ULONG MediaInstance);
// Abandons the pending automatic mount: it ends aborted and goes away.
VOID DropPendingAutoMount(Drive* D);
// Queues, waits (polling every 100 ms) and frees; the result, or RESULT_NORESOURCES when the
// operation could not be queued. Never from the drive's own service thread.
ULONG RunDriveOperation(Drive* D, ULONG Type, ULONG Flags);
VOID ClearErrorCode();
ULONG GetErrorCode();
// The running count: the first running operation starts the time-out that signals the
// operation-status clients, the last one ends it.
VOID OperationStarted();
VOID OperationEnded();
// Ends the tick whatever the count says (at teardown).
VOID StopOperationTick();

// --- operations.cpp ---
// Runs one queued operation on the drive's service thread.
VOID RunOperation(Drive* D, ULONG Handle, ULONG Type);
// The slot calls of operations, under the shared drive lock.
BOOLEAN FlushDrive(Drive* D);
BOOLEAN RewindDrive(Drive* D);
BOOLEAN WriteAnchorsDrive(Drive* D);
BOOLEAN UtilityDrive(Drive* D, ULONG Type, ULONG Flags, const CHAR* Text);
BOOLEAN InitializeOperationState();

// --- service_thread.cpp ---
// Milliseconds until the next auto-flush or auto-rewind deadline; -1 for none.
LONG NextDeadline(Drive* D);
VOID ResetAutoFlush(Drive* D);
// Follows: the volume's last handle closed, and the rewind, with the release of the drive that
// the changes reserved, follows each flush instead of waiting out the quiet time; until a
// handle is opened again.
VOID RewindFollowsFlush(Drive* D, BOOLEAN Follows);
// Data written during a flush that began at Since (GetTimer's low bits) waits its age from then.
VOID ReopenFlushWindow(Drive* D, ULONG Since);

// --- eject.cpp ---
ULONG HandleEjectRequest(Drive* D, OperationRecord* R);
BOOLEAN OpenVolumeForEject(Drive* D);
VOID CloseVolumeForEject(Drive* D);

// --- status.cpp, notifications.cpp, callbacks.cpp ---
VOID ProgressChange(Drive* D);
VOID SignalStatusClients(ULONG Letter, ULONGLONG Status1, ULONG Status2, ULONG Status3,
                         ULONG MediaInstance);
VOID SignalOpStatusClients();
VOID SignalNotificationClients();
VOID FreeAllCallbackRecords();
// WaitCallback for a waiter that may be abandoned: once *Abandoned is set and the waiting
// context unblocked, the wait ends with false and leaves the record as it was.
BOOLEAN WaitCallbackUnlessAbandoned(ULONG Handle, const LONG* Abandoned);
BOOLEAN InitializeNotificationQueue();
