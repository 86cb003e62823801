// The per-drive service thread: runs the drive's queued operations one at a time, queues the
// automatic mount when one is due, and wakes at the auto-flush and auto-rewind deadlines.
#include <fscore/status.h>

#include "control/control_device.h"
#include "control/operation_record.h"

namespace {

LONG Until(LONG Deadline, ULONG Now) {
  LONG left = static_cast<LONG>(static_cast<ULONG>(Deadline) - Now);
  return left > 0 ? left : 0;
}

BOOLEAN Reached(LONG Deadline, ULONG Now) {
  return static_cast<LONG>(Now - static_cast<ULONG>(Deadline)) >= 0;
}

// A suspended drive never mounts: without that test an arming left from before a suspend
// would keep the thread from ever waiting.
BOOLEAN AutoMountDue(Drive* D) {
  return D->AutoMountDue && D->AutoMountDisableCount == 0 && !D->PendingAutoMount &&
         D->SuspendCount == 0;
}

// Nothing in the queue: the automatic mount, then the deadlines.
VOID OnIdle(Drive* D) {
  if (D->SuspendCount != 0) return;
  if (AutoMountDue(D)) {
    if (QueuePendingAutoMount(D, 0))
      D->CoreStatus3 |= S3_AUTOMOUNTING;
    else
      D->AutoMountDue = 0;  // no memory: the next media event arms it again
    return;
  }
  if (D->AutoFlushDisableCount != 0) return;
  ULONG now = static_cast<ULONG>(GetTimer());
  if (!D->Flushed) {
    if (!Reached(D->FlushDeadline, now)) return;
    ULONG handle = QueueDriveOperation(&D->Table, D->MediaInstanceCounter, OP_FLUSH, 0, nullptr, nullptr, 0, nullptr);
    if (handle)
      FreeOperation(handle);
    else
      D->FlushDeadline = static_cast<LONG>(now + D->AutoFlushInterval);  // try again later
    return;
  }
  if (D->AutoRewindDisableCount != 0 || D->Rewound || !Reached(D->RewindDeadline, now)) return;
  ULONG handle = QueueDriveOperation(&D->Table, D->MediaInstanceCounter, OP_REWIND, 0, nullptr, nullptr, 0, nullptr);
  if (!handle) {
    D->RewindDeadline = static_cast<LONG>(now + D->AutoRewindInterval);
    return;
  }
  FreeOperation(handle);
  D->Table.ReleaseDevice(&D->Table);
  ForgetReservation(D->Letter);  // its maker's close must not end a later one
  if (D->Monitor) MediaMonitors.SetIntercept(D->Monitor, 0);
}

}  // namespace

LONG NextDeadline(Drive* D) {
  if (D->SuspendCount != 0 || D->AutoFlushDisableCount != 0) return -1;
  ULONG now = static_cast<ULONG>(GetTimer());
  if (!D->Flushed) return Until(D->FlushDeadline, now);
  if (D->AutoRewindDisableCount != 0 || D->Rewound) return -1;
  return Until(D->RewindDeadline, now);
}

VOID ServiceThreadBody(ULONG_PTR DriveAddress) {
  Drive* d = reinterpret_cast<Drive*>(static_cast<uintptr_t>(DriveAddress));
  SystemContext* starter = d->ServiceThread;
  d->ServiceThread = ThreadActive();
  ThreadUnblock(starter);

  SystemContext* stopper = nullptr;
  BOOLEAN stop = 0;
  for (;;) {
    BOOLEAN wait = !stop && !AutoMountDue(d);
    LONG deadline = NextDeadline(d);
    ULONG_PTR type = 0, value = 0;
    if (!QueueReadTimeout(d->Operations, wait ? QUEUE_WAIT : 0,
                          deadline < 0 ? WAIT_FOREVER : static_cast<ULONG>(deadline), &type, &value,
                          nullptr)) {
      if (stop) break;
      OnIdle(d);
      continue;
    }
    if (type == MSG_STOP) {
      stop = 1;
      stopper = reinterpret_cast<SystemContext*>(value);
      continue;
    }
    if (type == MSG_WAKE) continue;
    RunOperation(d, static_cast<ULONG>(value), static_cast<ULONG>(type));
  }
  __atomic_store_n(&d->ServiceThread, nullptr, __ATOMIC_RELEASE);
  if (stopper) ThreadUnblock(stopper);
}

VOID WakeServiceThread(Drive* D) {
  ULONG_PTR type;
  if (!D->Operations || QueueReadTimeout(D->Operations, QUEUE_PEEK, 0, &type, nullptr, nullptr)) return;
  QueueWrite(D->Operations, MSG_WAKE, 0, 0);
}

// Each write moves the flush to an idle interval after it; under steady writing that would
// never come, so the flush also comes once the oldest unflushed data reaches its age.
VOID ResetAutoFlush(Drive* D) {
  D->Flushed = 0;
  D->Rewound = 0;
  ++D->FlushActivity;
  if (D->AutoFlushDisableCount != 0 || D->SuspendCount != 0) return;
  ULONG now = static_cast<ULONG>(GetTimer());
  if (!D->FlushWindowOpen) {
    D->FlushDueBy = static_cast<LONG>(now + D->AutoFlushMaxAge);
    D->FlushWindowOpen = 1;
  }
  D->FlushDeadline = static_cast<LONG>(now + D->AutoFlushInterval);
  if (Until(D->FlushDueBy, now) < D->AutoFlushInterval) D->FlushDeadline = D->FlushDueBy;
  D->RewindDeadline = static_cast<LONG>(now + D->AutoRewindInterval);
  if (D->RewindWithFlush) D->RewindDeadline = D->FlushDeadline;
  WakeServiceThread(D);
}

FSCORE_API VOID ResetAutoFlush(DRIVE Table) { ResetAutoFlush(DriveFromTable(Table)); }

// While nothing holds the volume open no further change is coming soon: the drive is given
// back once the changes are on the disc (the formatter's own writes during the flush move the
// deadlines again), not only after the auto-rewind interval.
VOID RewindFollowsFlush(Drive* D, BOOLEAN Follows) {
  D->RewindWithFlush = Follows;
  if (!Follows || D->Rewound || D->AutoRewindDisableCount != 0) return;
  ULONG now = static_cast<ULONG>(GetTimer());
  LONG due = D->Flushed ? static_cast<LONG>(now) : D->FlushDeadline;
  if (Until(due, now) < Until(D->RewindDeadline, now)) D->RewindDeadline = due;
  WakeServiceThread(D);
}

VOID ReopenFlushWindow(Drive* D, ULONG Since) {
  ULONG now = static_cast<ULONG>(GetTimer());
  D->FlushDueBy = static_cast<LONG>(Since + D->AutoFlushMaxAge);
  D->FlushWindowOpen = 1;
  // The deadline the writes during the flush set may have passed already; they count from now.
  D->FlushDeadline = static_cast<LONG>(now + D->AutoFlushInterval);
  if (Until(D->FlushDueBy, now) < D->AutoFlushInterval) D->FlushDeadline = D->FlushDueBy;
}

FSCORE_API VOID DisableAutoFlush(DRIVE Table) { ++DriveFromTable(Table)->AutoFlushDisableCount; }

FSCORE_API VOID EnableAutoFlush(DRIVE Table) {
  Drive* d = DriveFromTable(Table);
  if (d->AutoFlushDisableCount == 0 || --d->AutoFlushDisableCount != 0) return;
  StatusChange(d);
  // A window opened before keeps its age: the block layer turns flushing off around each of
  // its write passes, and under steady writing those come one after another.
  ResetAutoFlush(d);
}
