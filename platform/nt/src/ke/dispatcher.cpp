// Waitable objects and waits: events, mutexes, semaphores and the wait calls.
//
// As in the kernel, a wait is satisfied by the thread that signals: it takes the object on the
// waiter's behalf, so a waiter woken by a synchronization event or a semaphore cannot lose it to
// a thread that comes later.
#include <nt/ob.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ke/dispatcher.h"

namespace nt {

std::mutex& DispatcherLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: threads may outlive static teardown
  return *m;
}

void InitializeListHead(PLIST_ENTRY Head) { Head->Flink = Head->Blink = Head; }
bool IsListEmpty(const LIST_ENTRY* Head) { return Head->Flink == Head; }
void InsertTailList(PLIST_ENTRY Head, PLIST_ENTRY Entry) {
  Entry->Flink = Head;
  Entry->Blink = Head->Blink;
  Head->Blink->Flink = Entry;
  Head->Blink = Entry;
}
void RemoveEntryList(PLIST_ENTRY Entry) {
  Entry->Blink->Flink = Entry->Flink;
  Entry->Flink->Blink = Entry->Blink;
  Entry->Flink = Entry->Blink = Entry;
}

namespace {

// Where the signalling thread collects the threads it satisfied, when it wakes them only once
// the dispatcher lock is free (WakesAfterUnlock); null otherwise.
thread_local std::vector<KTHREAD*>* tWakesAfterUnlock = nullptr;

// Scoped before the lock of a signal: the threads the signal satisfies are woken after the lock
// is given up, so that a woken thread does not at once block on the lock the signaller holds.
// Each is referenced meanwhile, since once satisfied it may return and end before it is woken.
class WakesAfterUnlock {
 public:
  WakesAfterUnlock() { tWakesAfterUnlock = &Threads_; }
  ~WakesAfterUnlock() {
    tWakesAfterUnlock = nullptr;
    for (KTHREAD* t : Threads_) {
      t->Wake.notify_one();
      ObDereferenceObject(t);
    }
  }
  WakesAfterUnlock(const WakesAfterUnlock&) = delete;
  WakesAfterUnlock& operator=(const WakesAfterUnlock&) = delete;

 private:
  std::vector<KTHREAD*> Threads_;
};

void InitHeader(DISPATCHER_HEADER* h, UCHAR Type, LONG State) {
  h->Type = Type;
  h->Absolute = 0;
  h->Size = 0;
  h->Inserted = 0;
  h->SignalState = State;
  InitializeListHead(&h->WaitListHead);
}

// Objects set up by zeroing (a zeroed KEVENT in a zeroed extension) get their list on first use.
void EnsureList(DISPATCHER_HEADER* h) {
  if (!h->WaitListHead.Flink) InitializeListHead(&h->WaitListHead);
}

bool IsSignaledFor(DISPATCHER_HEADER* h, KTHREAD* t) {
  if (h->Type == MutantObject)
    return h->SignalState > 0 || reinterpret_cast<KMUTEX*>(h)->OwnerThread == t;
  return h->SignalState > 0;
}

void Acquire(DISPATCHER_HEADER* h, KTHREAD* t) {
  switch (h->Type) {
    case SynchronizationEventObject:
    case SynchronizationTimerObject:
      h->SignalState = 0;
      break;
    case SemaphoreObject:
      --h->SignalState;
      break;
    case MutantObject:
      --h->SignalState;
      reinterpret_cast<KMUTEX*>(h)->OwnerThread = t;
      break;
    default:
      break;
  }
}

bool AllSignaledFor(KTHREAD* t) {
  for (ULONG i = 0; i < t->WaitCount; ++i)
    if (!IsSignaledFor(t->WaitBlocks[i].Object, t)) return false;
  return true;
}

}  // namespace

void SatisfyWaitLocked(KTHREAD* t, NTSTATUS Status) {
  if (t->Satisfied) return;
  for (ULONG i = 0; i < t->WaitCount; ++i) RemoveEntryList(&t->WaitBlocks[i].Entry);
  t->WaitCount = 0;
  t->Satisfied = true;
  t->WaitStatus = Status;
  ThreadRunningLocked(t);
  if (tWakesAfterUnlock) {
    ObReferenceObject(t);
    tWakesAfterUnlock->push_back(t);
  } else {
    t->Wake.notify_one();
  }
}

void SignalObjectLocked(DISPATCHER_HEADER* h) {
  EnsureList(h);
  PLIST_ENTRY e = h->WaitListHead.Flink;
  while (e != &h->WaitListHead && h->SignalState > 0) {
    auto* wb = reinterpret_cast<WaitBlock*>(e);
    e = e->Flink;
    KTHREAD* t = wb->Thread;
    if (!t->WaitAll) {
      Acquire(h, t);
      SatisfyWaitLocked(t, STATUS_WAIT_0 + static_cast<NTSTATUS>(wb->Index));
      // Restart: satisfying may have unlinked the next entry too.
      e = h->WaitListHead.Flink;
    } else if (AllSignaledFor(t)) {
      for (ULONG i = 0; i < t->WaitCount; ++i) Acquire(t->WaitBlocks[i].Object, t);
      SatisfyWaitLocked(t, STATUS_WAIT_0);
      e = h->WaitListHead.Flink;
    }
  }
}

static NTSTATUS WaitLocked(ULONG Count, DISPATCHER_HEADER** Objects, bool WaitAll,
                           PLARGE_INTEGER Timeout) {
  KTHREAD* t = CurrentThread();
  if (t->Irql >= DISPATCH_LEVEL && !(Timeout && Timeout->QuadPart == 0)) {
    KeBugCheckEx(0x0A /* IRQL_NOT_LESS_OR_EQUAL */, t->Irql, 0, 0, 0);
  }
  std::unique_lock<std::mutex> lock(DispatcherLock());
  for (ULONG i = 0; i < Count; ++i) EnsureList(Objects[i]);
  // Satisfied at once?
  if (!WaitAll) {
    for (ULONG i = 0; i < Count; ++i) {
      if (IsSignaledFor(Objects[i], t)) {
        Acquire(Objects[i], t);
        return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
      }
    }
  } else {
    bool all = true;
    for (ULONG i = 0; i < Count; ++i) all = all && IsSignaledFor(Objects[i], t);
    if (all) {
      for (ULONG i = 0; i < Count; ++i) Acquire(Objects[i], t);
      return STATUS_WAIT_0;
    }
  }
  ULONGLONG deadline = kNoDeadline;
  if (Timeout) {
    if (Timeout->QuadPart == 0) return STATUS_TIMEOUT;
    deadline = DeadlineFromTimeoutLocked(Timeout->QuadPart);
    if (deadline <= InterruptTimeLocked()) return STATUS_TIMEOUT;
  }
  std::vector<WaitBlock> blocks(Count);
  for (ULONG i = 0; i < Count; ++i) {
    blocks[i].Thread = t;
    blocks[i].Object = Objects[i];
    blocks[i].Index = i;
    InsertTailList(&Objects[i]->WaitListHead, &blocks[i].Entry);
  }
  t->WaitBlocks = blocks.data();
  t->WaitCount = Count;
  t->WaitAll = WaitAll;
  t->WaitDeadline = deadline;
  t->Satisfied = false;
  ThreadBlockedLocked(t, lock);
  WaitForWakeLocked(t, lock);
  t->WaitBlocks = nullptr;
  t->WaitDeadline = kNoDeadline;
  return t->WaitStatus;
}

}  // namespace nt

using namespace nt;

NTKERNELAPI VOID KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  InitHeader(&Event->Header,
             Type == NotificationEvent ? NotificationEventObject : SynchronizationEventObject,
             State ? 1 : 0);
}

NTKERNELAPI LONG KeSetEvent(PKEVENT Event, KPRIORITY, BOOLEAN) {
  const WakesAfterUnlock wakes;  // before the lock: it ends after the lock is given up
  std::lock_guard<std::mutex> g(DispatcherLock());
  LONG old = Event->Header.SignalState;
  Event->Header.SignalState = 1;
  SignalObjectLocked(&Event->Header);
  return old;
}

NTKERNELAPI VOID KeClearEvent(PKEVENT Event) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  Event->Header.SignalState = 0;
}

NTKERNELAPI LONG KeResetEvent(PKEVENT Event) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  LONG old = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return old;
}

NTKERNELAPI LONG KeReadStateEvent(PKEVENT Event) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return Event->Header.SignalState;
}

NTKERNELAPI VOID KeInitializeMutex(PKMUTEX Mutex, ULONG Level) {
  InitHeader(&Mutex->Header, MutantObject, 1);
  Mutex->OwnerThread = nullptr;
  Mutex->Level = Level;
}

NTKERNELAPI LONG KeReleaseMutex(PKMUTEX Mutex, BOOLEAN) {
  const WakesAfterUnlock wakes;  // before the lock: it ends after the lock is given up
  std::lock_guard<std::mutex> g(DispatcherLock());
  if (Mutex->OwnerThread != CurrentThread() || Mutex->Header.SignalState > 0) {
    KeBugCheckEx(0x0D /* MUTEX_LEVEL_NUMBER_VIOLATION */, reinterpret_cast<ULONG_PTR>(Mutex), 0, 0, 0);
  }
  LONG old = Mutex->Header.SignalState;
  if (++Mutex->Header.SignalState == 1) {
    Mutex->OwnerThread = nullptr;
    SignalObjectLocked(&Mutex->Header);
  }
  return old;
}

NTKERNELAPI LONG KeReadStateMutex(PKMUTEX Mutex) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return Mutex->Header.SignalState;
}

NTKERNELAPI VOID KeInitializeSemaphore(PKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
  InitHeader(&Semaphore->Header, SemaphoreObject, Count);
  Semaphore->Limit = Limit;
}

NTKERNELAPI LONG KeReleaseSemaphore(PKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
  const WakesAfterUnlock wakes;  // before the lock: it ends after the lock is given up
  std::lock_guard<std::mutex> g(DispatcherLock());
  LONG old = Semaphore->Header.SignalState;
  if (Adjustment <= 0 || old > Semaphore->Limit - Adjustment) {
    KeBugCheckEx(0x04 /* stands for STATUS_SEMAPHORE_LIMIT_EXCEEDED */, reinterpret_cast<ULONG_PTR>(Semaphore),
                 static_cast<ULONG_PTR>(old), static_cast<ULONG_PTR>(Adjustment), 0);
  }
  Semaphore->Header.SignalState = old + Adjustment;
  SignalObjectLocked(&Semaphore->Header);
  return old;
}

NTKERNELAPI LONG KeReadStateSemaphore(PKSEMAPHORE Semaphore) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return Semaphore->Header.SignalState;
}

NTKERNELAPI NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                           PLARGE_INTEGER Timeout) {
  auto* h = static_cast<DISPATCHER_HEADER*>(Object);
  return WaitLocked(1, &h, false, Timeout);
}

NTKERNELAPI NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                              KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                              PLARGE_INTEGER Timeout, PVOID) {
  if (Count == 0 || Count > 64) return STATUS_INVALID_PARAMETER;
  return WaitLocked(Count, reinterpret_cast<DISPATCHER_HEADER**>(Object), WaitType == WaitAll,
                    Timeout);
}

NTKERNELAPI NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
  // A private event that nobody signals: the wait ends only by its time-out.
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  LARGE_INTEGER t = *Interval;
  if (t.QuadPart == 0) return STATUS_SUCCESS;
  KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &t);
  return STATUS_SUCCESS;
}

NTKERNELAPI VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3,
                              ULONG_PTR P4) {
  std::fprintf(stderr, "*** STOP: 0x%08X (0x%08lX, 0x%08lX, 0x%08lX, 0x%08lX)\n", BugCheckCode,
               static_cast<unsigned long>(P1), static_cast<unsigned long>(P2),
               static_cast<unsigned long>(P3), static_cast<unsigned long>(P4));
  std::fflush(stderr);
  std::abort();
}
