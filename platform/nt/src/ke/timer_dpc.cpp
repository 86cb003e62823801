// Kernel timers and deferred procedure calls, served by one stand-in thread: it expires the
// timers that are due, signals them, and runs the queued DPCs at DISPATCH_LEVEL.
#include <nt/ps.h>

#include <mutex>

#include "ke/dispatcher.h"

namespace nt {
namespace {

// The dispatcher lock guards both lists. Wake is set after a timer or DPC is added, so that the
// service thread looks at them again.
struct TimerService {
  LIST_ENTRY Timers;  // set timers, in no order
  LIST_ENTRY Dpcs;    // queued DPCs, first in first out
  KEVENT Wake;
  bool Started = false;
};

// Built on first use and never freed, because the service thread loops on it without end.
TimerService& Service() {
  static TimerService* s = [] {
    auto* t = new TimerService;
    InitializeListHead(&t->Timers);
    InitializeListHead(&t->Dpcs);
    KeInitializeEvent(&t->Wake, SynchronizationEvent, FALSE);
    return t;
  }();
  return *s;
}

// Steps back from the embedded list entry to the timer that holds it.
KTIMER* TimerOf(PLIST_ENTRY e) {
  return reinterpret_cast<KTIMER*>(reinterpret_cast<char*>(e) - offsetof(KTIMER, TimerListEntry));
}
KDPC* DpcOf(PLIST_ENTRY e) {
  return reinterpret_cast<KDPC*>(reinterpret_cast<char*>(e) - offsetof(KDPC, DpcListEntry));
}

// A DPC can be queued only once: a second request before it runs returns false and keeps the first
// request's arguments.
bool QueueDpcLocked(KDPC* Dpc, PVOID A1, PVOID A2) {
  if (Dpc->Inserted) return false;
  Dpc->SystemArgument1 = A1;
  Dpc->SystemArgument2 = A2;
  Dpc->Inserted = 1;
  InsertTailList(&Service().Dpcs, &Dpc->DpcListEntry);
  return true;
}

// Expires due timers; returns the next due time, or kNoDeadline.
ULONGLONG ExpireTimersLocked() {
  TimerService& s = Service();
  ULONGLONG now = InterruptTimeLocked();
  ULONGLONG next = kNoDeadline;
  PLIST_ENTRY e = s.Timers.Flink;
  while (e != &s.Timers) {
    KTIMER* t = TimerOf(e);
    // Moves on before the timer is unlinked or put back at the tail, either of which changes its
    // links.
    e = e->Flink;
    if (t->DueTime > now) {
      if (t->DueTime < next) next = t->DueTime;
      continue;
    }
    RemoveEntryList(&t->TimerListEntry);
    t->Header.Inserted = 0;
    t->Header.SignalState = 1;
    SignalObjectLocked(&t->Header);
    if (t->Dpc) QueueDpcLocked(t->Dpc, nullptr, nullptr);
    if (t->Period > 0) {
      // Counts from now, not from the old due time, so missed periods are not made up. With a
      // Period of 50 ms (500000 units of 100 ns), a timer due at 1000000 but served at 1200000 is
      // next due at 1700000.
      t->DueTime = now + static_cast<ULONGLONG>(t->Period) * 10000;
      t->Header.Inserted = 1;
      // The walk meets this timer again at the tail, but its due time is now later than now, so it
      // is passed over and the loop ends.
      InsertTailList(&s.Timers, &t->TimerListEntry);
      if (t->DueTime < next) next = t->DueTime;
    }
  }
  return next;
}

// Each pass expires the due timers and then runs at most one DPC, so timers are looked at again
// between DPCs. It sleeps only when no DPC is queued.
void TimerThread(PVOID) {
  TimerService& s = Service();
  for (;;) {
    ULONGLONG next;
    KDPC* dpc = nullptr;
    {
      std::lock_guard<std::mutex> g(DispatcherLock());
      next = ExpireTimersLocked();
      if (!IsListEmpty(&s.Dpcs)) {
        PLIST_ENTRY e = s.Dpcs.Flink;
        RemoveEntryList(e);
        dpc = DpcOf(e);
        // Cleared before the routine runs, so the routine can queue its own DPC again. The DPC is
        // not touched after the routine returns, so the routine may also free it.
        dpc->Inserted = 0;
      } else if (next != kNoDeadline) {
        next -= InterruptTimeLocked();  // relative wait
      }
    }
    if (dpc) {
      KIRQL old;
      // The dispatcher lock is released by now; a routine that sets a timer or queues a DPC takes
      // it itself and would otherwise deadlock.
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      dpc->DeferredRoutine(dpc, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2);
      KeLowerIrql(old);
      continue;
    }
    if (next == kNoDeadline) {
      // Wake stays signalled until a wait consumes it, so a timer or DPC added after the lock was
      // released still ends this wait at once.
      KeWaitForSingleObject(&s.Wake, Executive, KernelMode, FALSE, nullptr);
    } else {
      LARGE_INTEGER rel;
      // Only a negative time-out is relative, so an interval of 0 is raised to 1; 500000 becomes
      // -500000, a wait of 50 ms.
      rel.QuadPart = -static_cast<LONGLONG>(next ? next : 1);
      KeWaitForSingleObject(&s.Wake, Executive, KernelMode, FALSE, &rel);
    }
  }
}

// Starts the service thread on first use; called without the dispatcher lock.
void EnsureStarted() {
  static std::once_flag once;
  std::call_once(once, [] {
    Service();
    PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, TimerThread, nullptr);
  });
}

}  // namespace
}  // namespace nt

using namespace nt;

// Must not be used on a queued DPC: it resets the links and Inserted while the queue still points
// at the entry.
NTKERNELAPI VOID KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE Routine, PVOID Context) {
  Dpc->Type = 0x13;
  Dpc->Importance = 1;
  Dpc->Number = 0;
  Dpc->Inserted = 0;
  Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = &Dpc->DpcListEntry;
  Dpc->DeferredRoutine = Routine;
  Dpc->DeferredContext = Context;
  Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
  Dpc->DpcData = nullptr;
}

NTKERNELAPI BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
  EnsureStarted();
  bool queued;
  {
    std::lock_guard<std::mutex> g(DispatcherLock());
    queued = QueueDpcLocked(Dpc, SystemArgument1, SystemArgument2);
  }
  if (queued) KeSetEvent(&Service().Wake, 0, FALSE);
  return queued;
}

// Takes back only a DPC that has not started. FALSE can also mean its routine is running now, so
// call KeFlushQueuedDpcs before freeing what the routine uses.
NTKERNELAPI BOOLEAN KeRemoveQueueDpc(PKDPC Dpc) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  if (!Dpc->Inserted) return FALSE;
  RemoveEntryList(&Dpc->DpcListEntry);
  Dpc->Inserted = 0;
  return TRUE;
}

// The timer thread runs DPCs one at a time in queue order, so a marker queued behind the others
// runs only when every DPC queued before it, and the one running, has returned.
NTKERNELAPI VOID KeFlushQueuedDpcs() {
  KEVENT reached;
  KeInitializeEvent(&reached, NotificationEvent, FALSE);
  KDPC marker;
  KeInitializeDpc(
      &marker, [](PKDPC, PVOID Reached, PVOID, PVOID) { KeSetEvent(static_cast<PKEVENT>(Reached), 0, FALSE); },
      &reached);
  KeInsertQueueDpc(&marker, nullptr, nullptr);
  // A DPC that flushes would wait for itself: the wait refuses to run above APC level.
  KeWaitForSingleObject(&reached, Executive, KernelMode, FALSE, nullptr);
}

// Leaves the timer unset and not signalled. A set timer must be cancelled first, or the service
// list keeps a link to an entry that no longer points back.
NTKERNELAPI VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
  Timer->Header.Type = Type == NotificationTimer ? NotificationTimerObject : SynchronizationTimerObject;
  Timer->Header.Absolute = 0;
  Timer->Header.Size = 0;
  Timer->Header.Inserted = 0;
  Timer->Header.SignalState = 0;
  InitializeListHead(&Timer->Header.WaitListHead);
  Timer->DueTime = 0;
  InitializeListHead(&Timer->TimerListEntry);
  Timer->Dpc = nullptr;
  Timer->Period = 0;
}

NTKERNELAPI VOID KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

// Setting a timer that is already set moves it to the new time and returns TRUE. A DPC queued by
// an earlier expiry stays queued.
NTKERNELAPI BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
  EnsureStarted();
  BOOLEAN was;
  {
    std::lock_guard<std::mutex> g(DispatcherLock());
    was = Timer->Header.Inserted;
    if (was) RemoveEntryList(&Timer->TimerListEntry);
    Timer->Header.SignalState = 0;
    Timer->Header.Inserted = 1;
    Timer->DueTime = DeadlineFromTimeoutLocked(DueTime.QuadPart);
    Timer->Dpc = Dpc;
    // Zero or a negative period makes a one-shot timer, which ExpireTimersLocked does not put
    // back.
    Timer->Period = Period > 0 ? Period : 0;
    InsertTailList(&Service().Timers, &Timer->TimerListEntry);
  }
  // The service thread may be asleep until a later due time, so it is woken to work out its wait
  // afresh.
  KeSetEvent(&Service().Wake, 0, FALSE);
  return was;
}

NTKERNELAPI BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
  return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

// Does not take back a DPC the timer has already queued, nor change its signal state. A periodic
// timer is put back at each expiry, so cancelling it returns TRUE even after it has fired.
NTKERNELAPI BOOLEAN KeCancelTimer(PKTIMER Timer) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  if (!Timer->Header.Inserted) return FALSE;
  RemoveEntryList(&Timer->TimerListEntry);
  Timer->Header.Inserted = 0;
  return TRUE;
}

NTKERNELAPI BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return Timer->Header.SignalState > 0;
}
