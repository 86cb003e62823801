// Callback registrations of user-mode waiters: drive status, operation status and user
// notification. Each fires once; its waiter is woken then, or polls on Windows 2000.
#include <fscore/callback_record.h>
#include <fscore/status.h>

#include "operation_record.h"

namespace {

constexpr ULONG WAIT_POLL_MS = 500;

CallbackRecord* Lookup(ULONG Handle) {
  return static_cast<CallbackRecord*>(HandleTableLookup(CallbackHandles, Handle));
}

SystemContext* WaiterOf(const CallbackRecord* R) {
  return reinterpret_cast<SystemContext*>(static_cast<uintptr_t>(R->Waiter));
}

VOID Fire(CallbackRecord* R) {
  R->Fired = 1;
  if (SystemContext* waiter = WaiterOf(R)) {
    R->Waiter = 0;
    ThreadUnblock(waiter);
  }
}

BOOLEAN StatusDue(const CallbackRecord* R, ULONGLONG Status1, ULONG Status2, ULONG Status3,
                  ULONG MediaInstance) {
  const CallbackStatusMasks& m = R->Watch.Masks;
  const CallbackStatusSnapshot& s = R->Snapshot.Status;
  ULONG differs = ((static_cast<ULONG>(Status1) ^ s.Status1Low) & m.Status1Low) |
                  ((static_cast<ULONG>(Status1 >> 32) ^ s.Status1High) & m.Status1High) |
                  ((Status2 ^ s.Status2) & m.Status2) | ((Status3 ^ s.Status3) & m.Status3);
  return differs || (s.MediaInstance && s.MediaInstance != MediaInstance);
}

BOOLEAN OperationDue(const CallbackRecord* R) {
  OperationStatus now;
  if (!GetOperationStatus(R->Watch.OperationHandle, &now)) return 1;
  return Rtl::memcmp(&now, &R->Snapshot.Operation, sizeof(now)) != 0;
}

// Walks the table in index order and fires the unfired records of one kind that Due accepts.
template <typename Condition>
VOID SignalKind(USHORT Kind, Condition Due) {
  HandleCursor cursor;
  HandleCursorBegin(&cursor, CallbackHandles);
  PVOID p;
  while (HandleCursorNext(&cursor, &p)) {
    auto* r = static_cast<CallbackRecord*>(p);
    if (r && r->Kind == Kind && !r->Fired && Due(r)) Fire(r);
  }
}

}  // namespace

VOID SignalStatusClients(ULONG Letter, ULONGLONG Status1, ULONG Status2, ULONG Status3,
                         ULONG MediaInstance) {
  SignalKind(CallbackKindDriveStatus, [&](const CallbackRecord* r) {
    return r->Letter == Letter && StatusDue(r, Status1, Status2, Status3, MediaInstance);
  });
}

VOID SignalOpStatusClients() { SignalKind(CallbackKindOpStatus, OperationDue); }

VOID SignalNotificationClients() {
  SignalKind(CallbackKindUserNotification, [](const CallbackRecord*) { return TRUE; });
}

VOID ProgressChange(Drive*) { SignalOpStatusClients(); }

FSCORE_API VOID ProgressChange(DRIVE) { SignalOpStatusClients(); }

FSCORE_API ULONG RegisterCallbackRecord(const CallbackRecord* Record) {
  if (!Record || !CallbackHandles) return 0;
  Drive* drive = nullptr;
  switch (Record->Kind) {
    case CallbackKindDriveStatus:
      drive = Record->Letter ? FindDriveByLetter(Record->Letter) : nullptr;
      if (!drive) return 0;
      break;
    case CallbackKindOpStatus:
      if (Record->Letter || !LookupOperation(Record->Watch.OperationHandle)) return 0;
      break;
    case CallbackKindUserNotification:
      if (Record->Letter) return 0;
      break;
    default:
      return 0;
  }
  if (Record->Mode != CALLBACK_MODE_WAITER) return 0;

  auto* copy = static_cast<CallbackRecord*>(Rtl::malloc(sizeof(CallbackRecord)));
  if (!copy) return 0;
  *copy = *Record;
  copy->Fired = 0;
  copy->Waiter = 0;
  ULONG handle = HandleTableAllocate(CallbackHandles, copy);
  if (!handle) {
    Rtl::free(copy);
    return 0;
  }

  switch (copy->Kind) {
    case CallbackKindDriveStatus: {
      ULONGLONG s1;
      ULONG s2, s3;
      QueryDriveStatus(drive, &s1, &s2, &s3);
      SignalStatusClients(drive->Letter, s1, s2, s3, drive->MediaInstanceCounter);
      break;
    }
    case CallbackKindOpStatus:
      SignalOpStatusClients();
      break;
    default: {
      ULONG code;
      if (UserNotificationQueue &&
          QueueReadTimeout(UserNotificationQueue, QUEUE_PEEK, 0, &code, nullptr, nullptr))
        Fire(copy);
      break;
    }
  }
  return handle;
}

FSCORE_API BOOLEAN GetCallbackRecord(ULONG Handle, CallbackRecord* Out) {
  CallbackRecord* r = Lookup(Handle);
  if (!r || !Out) return 0;
  *Out = *r;
  return 1;
}

FSCORE_API BOOLEAN CancelCallback(ULONG Handle) {
  CallbackRecord* r = Lookup(Handle);
  if (!r) return 0;
  HandleTableFree(CallbackHandles, Handle);
  if (SystemContext* waiter = WaiterOf(r)) ThreadUnblock(waiter);
  Rtl::free(r);
  return 1;
}

FSCORE_API BOOLEAN WaitCallback(ULONG Handle) {
  CallbackRecord* r = Lookup(Handle);
  if (!r) return 0;
  Drive* drive = r->Letter ? FindDriveByLetter(r->Letter) : nullptr;
  if (drive && !drive->RunningOnWindows2000) {
    if (r->Waiter) return 0;
    if (!r->Fired) {
      r->Waiter = static_cast<ULONG>(reinterpret_cast<uintptr_t>(ThreadActive()));
      ThreadBlock(0);  // until it fires or is cancelled
    }
    return 1;
  }
  // Kinds 2 and 3 and every record on Windows 2000 poll.
  for (;;) {
    if (r->Fired) return 1;
    ThreadSleep(WAIT_POLL_MS);
    r = Lookup(Handle);
    if (!r) return 0;
  }
}

VOID FreeAllCallbackRecords() {
  for (ULONG h = HandleTableFirstInUse(CallbackHandles); h; h = HandleTableFirstInUse(CallbackHandles))
    CancelCallback(h);
}
