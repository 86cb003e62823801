// Operation records: queueing, status, abort and free, the per-thread error code, and the
// running count behind the periodic signal of operation-status clients.
#include <fscore/status.h>

#include "control/operation_record.h"

namespace {

constexpr CHAR ERRCODE[] = "ERRCODE";
// How often a caller that runs an operation itself looks at it: first soon, then every 100 ms.
constexpr ULONG kFirstOperationPollMs = 1;
constexpr ULONG kOperationPollMs = 100;

// Copies at most Size - 1 characters and terminates the result, so a longer name is cut short, and
// a null From gives an empty string. Size must be at least 1, because the terminator is written in
// every case.
VOID CopyName(CHAR* To, const CHAR* From, ULONG Size) {
  ULONG n = 0;
  if (From)
    while (n + 1 < Size && From[n]) To[n] = From[n], ++n;
  To[n] = 0;
}

VOID CopyLabel(WCHAR* To, const WCHAR* From, ULONG Size) {
  ULONG n = 0;
  if (From)
    while (n + 1 < Size && From[n]) To[n] = From[n], ++n;
  To[n] = 0;
}

VOID SignalTimeout(ULONG_PTR) { SignalOpStatusClients(); }

}  // namespace

OperationRecord* LookupOperation(ULONG Handle) {
  return static_cast<OperationRecord*>(HandleTableLookup(OperationHandles, Handle));
}

VOID DiscardOperation(ULONG Handle, OperationRecord* R) {
  HandleTableFree(OperationHandles, Handle);
  Rtl::free(R->Data);
  Rtl::free(R);
}

// Both branches free the handle they were given. That is what moves the loop on, since the next
// pass asks for the first handle in use again.
VOID DiscardAllOperations() {
  while (ULONG handle = HandleTableFirstInUse(OperationHandles)) {
    auto* r = LookupOperation(handle);
    if (r) {
      DiscardOperation(handle, r);
    } else {
      HandleTableFree(OperationHandles, handle);  // allocated, record not yet set
    }
  }
}

namespace {

// Returns the handle, or 0 when nothing was queued. Each failure after the handle is allocated
// gives back what was taken so far, so the caller has nothing to clean up after a 0.
ULONG QueueOperation(Drive* d, ULONG MediaInstance, UCHAR ExactInstance, ULONG Type, ULONG Flags,
                     const CHAR* FormatName, const WCHAR* Label, ULONG DataLength, const VOID* Data) {
  if (!d->Operations) return 0;
  if (Data && DataLength > OPERATION_DATA_LIMIT) return 0;
  ULONG handle = HandleTableAllocate(OperationHandles, nullptr);
  if (!handle) return 0;
  auto* r = static_cast<OperationRecord*>(Rtl::malloc(sizeof(OperationRecord)));
  if (!r) {
    HandleTableFree(OperationHandles, handle);
    return 0;
  }
  *r = {};
  HandleTableSet(OperationHandles, handle, r, 0);
  r->Letter = d->Letter;
  r->State = OPSTATE_QUEUED;
  r->MediaInstance = MediaInstance;
  r->ExactInstance = ExactInstance;
  r->Flags = Flags;
  // Without Data no copy is made and the record's DataLength stays 0, whatever length the caller
  // passed.
  if (Data && DataLength) {
    r->Data = Rtl::malloc(DataLength);
    if (!r->Data) {
      DiscardOperation(handle, r);
      return 0;
    }
    for (ULONG i = 0; i < DataLength; ++i)
      static_cast<UCHAR*>(r->Data)[i] = static_cast<const UCHAR*>(Data)[i];
    r->DataLength = DataLength;
  }
  CopyName(r->FormatName, FormatName, OPERATION_FORMAT_NAME_SIZE);
  CopyLabel(r->Label, Label, OPERATION_LABEL_SIZE);
  // Written last: the service thread may take the handle as soon as it is in the queue, and must
  // then find the record filled in.
  if (!QueueWrite(d->Operations, Type, handle, 0)) {
    DiscardOperation(handle, r);  // with its data copy
    return 0;
  }
  if (Type == OP_MOUNT) d->MountQueued = 1;
  return handle;
}

}  // namespace

ULONG QueueDriveOperation(DRIVE Table, ULONG MediaInstance, ULONG Type, ULONG Flags,
                          const CHAR* FormatName, const WCHAR* Label, ULONG DataLength,
                          const VOID* Data) {
  // The service thread's own messages travel in the same queue as the operation types, so a
  // caller's Type equal to one of them would be taken for a stop or a wake-up.
  if (!Table || Type == MSG_STOP || Type == MSG_WAKE) return 0;
  return QueueOperation(DriveFromTable(Table), MediaInstance, 0, Type, Flags, FormatName, Label, DataLength, Data);
}

// A running operation has the drive's Abort called once, however often this is repeated, because
// Aborted is set before the call. One that is not running is only marked.
BOOLEAN AbortOperation(ULONG Handle) {
  OperationRecord* r = LookupOperation(Handle);
  if (!r) return 0;
  if (r->State == OPSTATE_RUNNING && !r->Aborted) {
    r->Aborted = 1;
    if (Drive* d = FindDriveByLetter(r->Letter)) d->Table.Abort(&d->Table);
  }
  r->Aborted = 1;
  return 1;
}

// A finished record goes at once. An earlier one is only marked, since the service thread still
// needs it, and stays until the operation has run. A second request returns 0.
BOOLEAN FreeOperation(ULONG Handle) {
  OperationRecord* r = LookupOperation(Handle);
  if (!r || r->FreeRequested) return 0;
  r->FreeRequested = 1;
  if (r->State == OPSTATE_FINISHED) DiscardOperation(Handle, r);
  return 1;
}

static BOOLEAN FillOperationStatus(ULONG Handle, OperationStatus* Out) {
  OperationRecord* r = LookupOperation(Handle);
  if (!r || !Out) return 0;
  Drive* d = FindDriveByLetter(r->Letter);
  if (!d) return 0;
  *Out = {};
  Out->State = static_cast<USHORT>(r->State);
  Out->Result = static_cast<USHORT>(r->Aborted ? RESULT_ABORTED : r->Result);
  Out->Aborted = r->Aborted;
  if (r->State == OPSTATE_RUNNING) {
    r->LastTick = GetTimer();
    if (d->Table.GetDriveProgress(&d->Table, &Out->Progress)) {
      if (Out->Progress.Words[PROGRESS_WORD_MAXIMUM] > r->ProgressMaximum)
        r->ProgressMaximum = Out->Progress.Words[PROGRESS_WORD_MAXIMUM];
      if (Out->Progress.Words[PROGRESS_WORD_VALUE] > r->ProgressValue)
        r->ProgressValue = Out->Progress.Words[PROGRESS_WORD_VALUE];
    } else {
      // Drops whatever the failed call may have left; the largest values seen so far are filled in
      // below.
      Out->Progress = {};
    }
  }
  // Whole seconds: a StartTick of 5000 and a LastTick of 12500 give 7. A StartTick of 0 means not
  // started yet. These three words are set after the drive's progress was read, so they replace
  // what it put there.
  Out->Progress.Words[OPSTATUS_WORD_ELAPSED] =
      r->StartTick ? static_cast<ULONG>((r->LastTick - r->StartTick) / 1000) : 0;
  Out->Progress.Words[PROGRESS_WORD_MAXIMUM] = r->ProgressMaximum;
  Out->Progress.Words[PROGRESS_WORD_VALUE] = r->ProgressValue;
  return 1;
}

FSCORE_API BOOLEAN GetOperationStatus(ULONG Handle, OperationStatus* Out) {
  return FillOperationStatus(Handle, Out);
}

FSCORE_API BOOLEAN IsOperationDone(ULONG Handle) {
  OperationRecord* r = LookupOperation(Handle);
  // An unknown handle counts as done, so a poll also ends when the record has gone.
  return !r || r->State == OPSTATE_FINISHED;
}

ULONG RunDriveOperation(Drive* D, ULONG Type, ULONG Flags) {
  ULONG handle = QueueDriveOperation(&D->Table, 0, Type, Flags, nullptr, nullptr, 0, nullptr);
  if (!handle) return RESULT_NORESOURCES;
  // Short operations (a flush of a formatter that writes as it goes) end within milliseconds:
  // the polls start short and grow to the long operations' pace.
  for (ULONG pause = kFirstOperationPollMs; !IsOperationDone(handle);
       pause = pause * 2 < kOperationPollMs ? pause * 2 : kOperationPollMs)
    ThreadSleep(pause);
  ULONG result = RESULT_FAILURE;
  if (OperationRecord* r = LookupOperation(handle)) result = r->Aborted ? RESULT_ABORTED : r->Result;
  FreeOperation(handle);
  return result;
}

VOID QueueOwnOperation(Drive* D, ULONG MediaInstance, ULONG Type, ULONG Flags) {
  // Freeing right after queueing does not cancel the operation: it marks the record to go away
  // once it has run.
  FreeOperation(QueueDriveOperation(&D->Table, MediaInstance, Type, Flags, nullptr, nullptr, 0, nullptr));
}

VOID QueueOwnOperationForThisInstance(Drive* D, ULONG Type, ULONG Flags) {
  // The 1 makes the instance exact, so that a counter of 0 is not read as "any medium".
  FreeOperation(QueueOperation(D, D->MediaInstanceCounter, 1, Type, Flags, nullptr, nullptr, 0, nullptr));
}

BOOLEAN QueuePendingAutoMount(Drive* D, ULONG MediaInstance) {
  ULONG handle = QueueDriveOperation(&D->Table, MediaInstance, OP_MOUNT, 0, nullptr, nullptr, 0, nullptr);
  if (!handle) return 0;
  LookupOperation(handle)->DueWhenQueued = D->AutoMountDue;
  // The handle is kept, not freed, so that DropPendingAutoMount can still abort this mount.
  D->PendingAutoMount = handle;
  return 1;
}

VOID DropPendingAutoMount(Drive* D) {
  ULONG handle = D->PendingAutoMount;
  if (!handle) return;
  D->PendingAutoMount = 0;
  D->MountQueued = 0;
  D->CoreStatus3 &= ~(S3_AUTOMOUNTING | S3_MOUNTING);
  // The abort has to come before the free, which may discard the record and leave nothing to mark.
  AbortOperation(handle);
  FreeOperation(handle);
}

// The first error of an operation wins.
VOID ReportException(ULONG Result) {
  SystemContext* c = ThreadActive();
  if (c && ThreadGetProperty(c, ERRCODE) == 0) ThreadSetProperty(c, ERRCODE, Result);
}

// Needed before a new operation: a code left from the last one would keep ReportException from
// storing the next.
VOID ClearErrorCode() {
  if (SystemContext* c = ThreadActive()) ThreadSetProperty(c, ERRCODE, 0);
}

ULONG GetErrorCode() {
  SystemContext* c = ThreadActive();
  return c ? ThreadGetProperty(c, ERRCODE) : 0;
}

VOID OperationStarted() {
  if (RunningOperations++ == 0) ScheduleTimeout(0, SignalTimeout, 0, 0);
}

VOID OperationEnded() {
  // The test for 0 keeps the unsigned count from wrapping when an operation ends after
  // StopOperationTick has reset it.
  if (RunningOperations && --RunningOperations == 0) CancelTimeout(0);
}

VOID StopOperationTick() {
  if (RunningOperations) CancelTimeout(0);
  RunningOperations = 0;
}

namespace fscore {

// The leading :: reaches the global function; without it the call would find this one and recurse.
FSCORE_API VOID ReportException(ULONG Code) { ::ReportException(Code); }

FSCORE_API ULONG QueueDriveOperation(DRIVE Drive, ULONG MediaInstance, ULONG Type, ULONG Flags,
                                     const CHAR* FormatName, const WCHAR* Label,
                                     ULONG DataLength, const VOID* Data) {
  return ::QueueDriveOperation(Drive, MediaInstance, Type, Flags, FormatName, Label, DataLength, Data);
}

FSCORE_API BOOLEAN AbortOperation(ULONG Handle) { return ::AbortOperation(Handle); }
FSCORE_API BOOLEAN FreeOperation(ULONG Handle) { return ::FreeOperation(Handle); }

}  // namespace fscore
