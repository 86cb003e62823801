// Callback registrations of user-mode waiters: drive status, operation status and user
// notification. Each fires once; its waiter is woken then, or polls on Windows 2000.
#include <fscore/callback_record.h>
#include <fscore/status.h>

#include "control/operation_record.h"

namespace {

constexpr ULONG WAIT_POLL_MS = 500;

// The core's copy of a registration. The record travels to and from programs, so it carries
// no address: its Waiter field only says that a waiter is blocked, and the waiting context is
// kept beside it.
struct CallbackEntry {
  CallbackRecord Record;
  SystemContext* Waiter;
};

CallbackEntry* Lookup(ULONG Handle) {
  return static_cast<CallbackEntry*>(HandleTableLookup(CallbackHandles, Handle));
}

VOID Wake(CallbackEntry* E) {
  if (SystemContext* waiter = E->Waiter) {
    E->Waiter = nullptr;
    E->Record.Waiter = 0;
    ThreadUnblock(waiter);
  }
}

VOID Fire(CallbackEntry* E) {
  E->Record.Fired = 1;
  Wake(E);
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
    auto* e = static_cast<CallbackEntry*>(p);
    if (e && e->Record.Kind == Kind && !e->Record.Fired && Due(&e->Record)) Fire(e);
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

  auto* copy = static_cast<CallbackEntry*>(Rtl::malloc(sizeof(CallbackEntry)));
  if (!copy) return 0;
  copy->Record = *Record;
  copy->Record.Fired = 0;
  copy->Record.Waiter = 0;
  copy->Waiter = nullptr;
  ULONG handle = HandleTableAllocate(CallbackHandles, copy);
  if (!handle) {
    Rtl::free(copy);
    return 0;
  }

  switch (copy->Record.Kind) {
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
      ULONG_PTR code;
      if (UserNotificationQueue &&
          QueueReadTimeout(UserNotificationQueue, QUEUE_PEEK, 0, &code, nullptr, nullptr))
        Fire(copy);
      break;
    }
  }
  return handle;
}

FSCORE_API BOOLEAN GetCallbackRecord(ULONG Handle, CallbackRecord* Out) {
  CallbackEntry* e = Lookup(Handle);
  if (!e || !Out) return 0;
  *Out = e->Record;
  return 1;
}

FSCORE_API BOOLEAN CancelCallback(ULONG Handle) {
  CallbackEntry* e = Lookup(Handle);
  if (!e) return 0;
  HandleTableFree(CallbackHandles, Handle);
  Wake(e);
  Rtl::free(e);
  return 1;
}

BOOLEAN WaitCallbackUnlessAbandoned(ULONG Handle, const LONG* Abandoned) {
  CallbackEntry* e = Lookup(Handle);
  if (!e) return 0;
  Drive* drive = e->Record.Letter ? FindDriveByLetter(e->Record.Letter) : nullptr;
  if (drive && !drive->RunningOnWindows2000) {
    if (e->Waiter) return 0;
    if (!e->Record.Fired) {
      SystemContext* self = ThreadActive();
      e->Waiter = self;
      e->Record.Waiter = 1;
      ThreadBlock(0);  // until it fires, is cancelled or the wait is abandoned
      if (Abandoned && InterlockedCompareExchange(const_cast<LONG*>(Abandoned), 0, 0)) {
        e = Lookup(Handle);
        if (e && e->Waiter == self) {
          e->Waiter = nullptr;
          e->Record.Waiter = 0;
        }
        return 0;
      }
    }
    return 1;
  }
  // Kinds 2 and 3 and every record on Windows 2000 poll; an abandonment unblocks the poll.
  for (;;) {
    if (e->Record.Fired) return 1;
    if (Abandoned && InterlockedCompareExchange(const_cast<LONG*>(Abandoned), 0, 0)) return 0;
    if (Abandoned)
      ThreadBlockTimeout(WAIT_POLL_MS);
    else
      ThreadSleep(WAIT_POLL_MS);
    e = Lookup(Handle);
    if (!e) return 0;
  }
}

FSCORE_API BOOLEAN WaitCallback(ULONG Handle) { return WaitCallbackUnlessAbandoned(Handle, nullptr); }

VOID FreeAllCallbackRecords() {
  for (ULONG h = HandleTableFirstInUse(CallbackHandles); h; h = HandleTableFirstInUse(CallbackHandles))
    CancelCallback(h);
}
