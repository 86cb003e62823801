// The one system lock and the system contexts that hold it.
//
// The lock is a recursive kernel mutex. Each thread keeps how many times it holds it and the
// contexts it has entered (nested entry points of other drivers), so that a wait releases every
// level and takes them all back, and so that the outer context owns the lock again when an inner
// one ends.
#include <nt/ke.h>
#include <nt/ob.h>
#include <nt/ps.h>
#include <runtime/property_list.h>

#include "system_lock.h"

namespace {

constexpr int kMaxNesting = 32;
// Stops the system when a thread uses the lock out of order (a fault in the calling driver).
constexpr ULONG kSystemLockMisuse = 0xE2;

struct LockState {
  KMUTEX Mutex;
  KSPIN_LOCK OwnerLock;
  SystemContext* Owner;  // the context that holds the lock, or null
  bool Initialized;
};
LockState lock;

// What the calling thread holds: its acquisitions of the mutex and its entered contexts,
// innermost last.
struct ThreadHold {
  int Depth = 0;  // contexts entered and not yet ended
  int Held = 0;   // acquisitions of the mutex in force (0 while waiting or preemptive)
  SystemContext* Entered[kMaxNesting];
  // Levels the preemptive section begun by Entered[i] gave up, to be taken back at its end.
  int ReleasedBySection[kMaxNesting];
};
thread_local ThreadHold hold;

void SetOwner(SystemContext* C) {
  KIRQL irql;
  KeAcquireSpinLock(&lock.OwnerLock, &irql);
  lock.Owner = C;
  KeReleaseSpinLock(&lock.OwnerLock, irql);
}

void AcquireMutex() {
  KeWaitForSingleObject(&lock.Mutex, Executive, KernelMode, FALSE, nullptr);
  ++hold.Held;
}

void ReleaseMutex() {
  --hold.Held;
  KeReleaseMutex(&lock.Mutex, FALSE);
}

// Gives up every level the thread holds; returns how many there were.
int ReleaseAll() {
  int held = hold.Held;
  if (held == 0) return 0;
  SetOwner(nullptr);
  for (int i = 0; i < held; ++i) ReleaseMutex();
  return held;
}

// Takes back Depth levels and makes C the owner.
void TakeBack(int Depth, SystemContext* C) {
  for (int i = 0; i < Depth; ++i) AcquireMutex();
  SetOwner(C);
}

void InitContext(SystemContext* C, ULONG State) {
  C->Properties = nullptr;
  C->State = State;
  C->Tag = SYSTEM_CONTEXT_TAG;
  KeInitializeEvent(&C->Event, NotificationEvent, TRUE);
  C->BlockCounter = 0;
  C->Thread = KeGetCurrentThread();
}

// The owner context, for the blocking calls that act on it.
SystemContext* OwnerOrStop() {
  SystemContext* c = lock.Owner;
  if (!c || c->Thread != KeGetCurrentThread()) {
    KeBugCheckEx(kSystemLockMisuse /* the caller does not hold the system lock */, reinterpret_cast<ULONG_PTR>(c), 0, 0, 0);
  }
  return c;
}

}  // namespace

void SystemLockInitialize() {
  if (lock.Initialized) return;
  KeInitializeMutex(&lock.Mutex, 0);
  KeInitializeSpinLock(&lock.OwnerLock);
  lock.Owner = nullptr;
  lock.Initialized = true;
}

// Entering the lock is also how a started thread's body begins.
static void Enter(SystemContext* C) {
  if (hold.Depth >= kMaxNesting) KeBugCheckEx(kSystemLockMisuse /* nested too deep */, hold.Depth, 0, 0, 0);
  AcquireMutex();
  hold.ReleasedBySection[hold.Depth] = 0;
  hold.Entered[hold.Depth++] = C;
  SetOwner(C);
}

static void Leave(SystemContext* C) {
  if (hold.Depth == 0 || hold.Entered[hold.Depth - 1] != C) {
    KeBugCheckEx(kSystemLockMisuse /* contexts must end innermost first */, reinterpret_cast<ULONG_PTR>(C), hold.Depth, 0, 0);
  }
  --hold.Depth;
  // The outer context owns the lock again, unless its levels are released (a preemptive section).
  SetOwner(hold.Depth && hold.Held > 1 ? hold.Entered[hold.Depth - 1] : nullptr);
  ReleaseMutex();
}

ZEVRTL_API SystemContext* ThreadCreateSystemContext(SystemContext* Context) {
  SystemLockInitialize();
  InitContext(Context, 1);
  Enter(Context);
  return Context;
}

ZEVRTL_API VOID ThreadDestroySystemContext(SystemContext* Context) {
  Leave(Context);
  Context->Tag = 0;
  PropertyListFree(&Context->Properties);
}

ZEVRTL_API SystemContext* ThreadActive() {
  KIRQL irql;
  KeAcquireSpinLock(&lock.OwnerLock, &irql);
  SystemContext* c = lock.Owner;
  PKTHREAD t = c ? c->Thread : nullptr;
  KeReleaseSpinLock(&lock.OwnerLock, irql);
  return t == KeGetCurrentThread() ? c : nullptr;
}

// Counts one block of C; the event goes unsignalled when a block is outstanding.
static void CountBlock(SystemContext* C) {
  KIRQL irql;
  KeAcquireSpinLock(&lock.OwnerLock, &irql);
  if (++C->BlockCounter > 0) KeResetEvent(&C->Event);
  KeReleaseSpinLock(&lock.OwnerLock, irql);
}

ZEVRTL_API VOID ThreadBlock(UCHAR NoWait) {
  SystemContext* c = OwnerOrStop();
  CountBlock(c);
  int depth = ReleaseAll();
  if (!NoWait) KeWaitForSingleObject(&c->Event, Executive, KernelMode, FALSE, nullptr);
  TakeBack(depth, c);
}

ZEVRTL_API UCHAR ThreadBlockTimeout(ULONG Milliseconds) {
  SystemContext* c = OwnerOrStop();
  CountBlock(c);
  int depth = ReleaseAll();
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
  NTSTATUS s = KeWaitForSingleObject(&c->Event, Executive, KernelMode, FALSE, &due);
  bool woken = s != STATUS_TIMEOUT;
  if (!woken) {
    KIRQL irql;
    KeAcquireSpinLock(&lock.OwnerLock, &irql);
    if (KeReadStateEvent(&c->Event)) {
      woken = true;  // the unblock came between the time-out and this check
    } else if (--c->BlockCounter <= 0) {
      // The block is taken back; with no block outstanding the event must be signalled again,
      // or a later block balanced by an earlier unblock would wait for ever.
      KeSetEvent(&c->Event, 0, FALSE);
    }
    KeReleaseSpinLock(&lock.OwnerLock, irql);
  }
  TakeBack(depth, c);
  return woken ? 1 : 0;
}

ZEVRTL_API VOID ThreadUnblock(SystemContext* Context) {
  KIRQL irql;
  KeAcquireSpinLock(&lock.OwnerLock, &irql);
  if (--Context->BlockCounter <= 0) KeSetEvent(&Context->Event, 0, FALSE);
  KeReleaseSpinLock(&lock.OwnerLock, irql);
}

ZEVRTL_API VOID ThreadSleep(ULONG Milliseconds) {
  SystemContext* c = OwnerOrStop();
  int depth = ReleaseAll();
  // A private wait: unblocks of the context neither end the sleep nor get lost.
  LARGE_INTEGER interval;
  interval.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
  TakeBack(depth, c);
}

ZEVRTL_API UCHAR ThreadSetProperty(SystemContext* Context, const CHAR* Name, ULONG Value) {
  return PropertyListSet(&Context->Properties, Name, Value) ? 1 : 0;
}

ZEVRTL_API ULONG ThreadGetProperty(SystemContext* Context, const CHAR* Name) {
  return static_cast<ULONG>(PropertyListGet(Context->Properties, Name));
}

// The entry of the calling thread's nesting that C stands for, or -1.
static int EntryOf(SystemContext* C) {
  for (int i = hold.Depth - 1; i >= 0; --i)
    if (hold.Entered[i] == C) return i;
  return -1;
}

// The token is the context that held the lock; the section remembers how many levels it gave
// up, because contexts entered and ended inside it change the thread's count in between.
ZEVRTL_API SystemContext* ThreadBeginPreemptive() {
  SystemContext* t = ThreadActive();
  if (t) {
    int entry = EntryOf(t);
    if (entry < 0) {
      KeBugCheckEx(kSystemLockMisuse /* the owner is not among the thread's contexts */,
                   reinterpret_cast<ULONG_PTR>(t), 0, 0, 0);
    }
    hold.ReleasedBySection[entry] = ReleaseAll();
  }
  return t;
}

ZEVRTL_API VOID ThreadEndPreemptive(SystemContext* Token) {
  if (!Token) return;
  int entry = EntryOf(Token);
  if (entry < 0) {
    KeBugCheckEx(kSystemLockMisuse /* the section's context has ended */, reinterpret_cast<ULONG_PTR>(Token), 0,
                 0, 0);
  }
  int released = hold.ReleasedBySection[entry];
  hold.ReleasedBySection[entry] = 0;
  TakeBack(released, Token);
}

ZEVRTL_API VOID ThreadSystemYield() {}

ZEVRTL_API UCHAR ThreadIsCriticalWaiting() { return 0; }

namespace {

struct StartRecord {
  THREAD_FUNCTION Function;
  ULONG_PTR Argument;
  SystemContext* Result;
  KEVENT Started;
};

void ThreadStartRoutine(PVOID P) {
  auto* record = static_cast<StartRecord*>(P);
  SystemContext own;
  InitContext(&own, 0);
  THREAD_FUNCTION f = record->Function;
  ULONG_PTR a = record->Argument;
  record->Result = &own;
  KeSetEvent(&record->Started, 0, FALSE);  // the record may vanish from here on
  Enter(&own);
  f(a);
  PropertyListFree(&own.Properties);
  Leave(&own);
  own.Tag = 0;
}

}  // namespace

ZEVRTL_API SystemContext* ThreadStart(THREAD_FUNCTION Function, ULONG_PTR Argument) {
  StartRecord record;
  record.Function = Function;
  record.Argument = Argument;
  record.Result = nullptr;
  KeInitializeEvent(&record.Started, NotificationEvent, FALSE);
  HANDLE thread;
  if (!NT_SUCCESS(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, ThreadStartRoutine, &record)))
    return nullptr;
  ZwClose(thread);  // nobody needs the handle: the context is how callers reach the thread
  // The new thread signals before it asks for the lock, so waiting here while holding it is safe.
  KeWaitForSingleObject(&record.Started, Executive, KernelMode, FALSE, nullptr);
  return record.Result;
}

ZEVRTL_API ULONGLONG GetTimer() {
  for (;;) {
    ULONG increment = KeQueryTimeIncrement();
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    if (KeQueryTimeIncrement() != increment) continue;
    return static_cast<ULONGLONG>(increment) * static_cast<ULONGLONG>(ticks.QuadPart) / 10000;
  }
}
