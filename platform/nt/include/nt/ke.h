// Kernel dispatcher: IRQL, spin locks, waitable objects, timers, DPCs and the clock.
//
// Every wait of kernel code goes through these calls, so that the one clock (real or virtual,
// see clock.h) sees when all stand-in threads are blocked.
#pragma once
#include "types.h"

#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2

NTKERNELAPI KIRQL KeGetCurrentIrql();
NTKERNELAPI VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
NTKERNELAPI VOID KeLowerIrql(KIRQL NewIrql);

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
NTKERNELAPI VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
NTKERNELAPI VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
NTKERNELAPI VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
NTKERNELAPI VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
NTKERNELAPI VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// Object kinds kept in DISPATCHER_HEADER.Type.
enum : UCHAR {
  NotificationEventObject = 0,
  SynchronizationEventObject = 1,
  MutantObject = 2,
  SemaphoreObject = 5,
  ThreadObject = 6,
  NotificationTimerObject = 8,
  SynchronizationTimerObject = 9,
};

// Common head of every waitable object. Wait blocks of waiting threads hang on WaitListHead;
// all of it is guarded by the stand-in's dispatcher lock.
struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Absolute;
  UCHAR Size;
  UCHAR Inserted;
  LONG SignalState;
  LIST_ENTRY WaitListHead;
};
LAYOUT_32(sizeof(DISPATCHER_HEADER) == 16);

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };

struct KEVENT {
  DISPATCHER_HEADER Header;
};
typedef KEVENT* PKEVENT;
LAYOUT_32(sizeof(KEVENT) == 16);

struct KTHREAD;
typedef KTHREAD* PKTHREAD;
typedef KTHREAD* PETHREAD;

struct KMUTEX {
  DISPATCHER_HEADER Header;  // SignalState 1 free, <= 0 owned (recursion = 1 - SignalState)
  PKTHREAD OwnerThread;
  ULONG Level;
};
typedef KMUTEX* PKMUTEX;

struct KSEMAPHORE {
  DISPATCHER_HEADER Header;  // SignalState is the count
  LONG Limit;
};
typedef KSEMAPHORE* PKSEMAPHORE;

enum KWAIT_REASON { Executive = 0, UserRequest = 6, WrQueue = 15 };
enum MODE_ { KernelMode = 0, UserMode = 1 };
enum WAIT_TYPE { WaitAll, WaitAny };

NTKERNELAPI VOID KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
NTKERNELAPI LONG KeSetEvent(PKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
NTKERNELAPI VOID KeClearEvent(PKEVENT Event);
NTKERNELAPI LONG KeResetEvent(PKEVENT Event);
NTKERNELAPI LONG KeReadStateEvent(PKEVENT Event);

NTKERNELAPI VOID KeInitializeMutex(PKMUTEX Mutex, ULONG Level);
NTKERNELAPI LONG KeReleaseMutex(PKMUTEX Mutex, BOOLEAN Wait);
NTKERNELAPI LONG KeReadStateMutex(PKMUTEX Mutex);

NTKERNELAPI VOID KeInitializeSemaphore(PKSEMAPHORE Semaphore, LONG Count, LONG Limit);
NTKERNELAPI LONG KeReleaseSemaphore(PKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment,
                                    BOOLEAN Wait);
NTKERNELAPI LONG KeReadStateSemaphore(PKSEMAPHORE Semaphore);

// Timeout: null waits without limit; negative is relative (100 ns units), positive is an
// absolute system time. Returns STATUS_WAIT_0 + index, STATUS_TIMEOUT.
NTKERNELAPI NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                           KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                           PLARGE_INTEGER Timeout);
NTKERNELAPI NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                              KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                              BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                              PVOID WaitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject
NTKERNELAPI NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                            PLARGE_INTEGER Interval);

// Deferred procedure calls run on the stand-in's timer thread at DISPATCH_LEVEL.
struct KDPC;
typedef VOID (*PKDEFERRED_ROUTINE)(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                   PVOID SystemArgument2);
struct KDPC {
  UCHAR Type;
  UCHAR Importance;
  UCHAR Number;
  UCHAR Inserted;  // queued and not yet run
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  PVOID DpcData;
};
typedef KDPC* PKDPC;
NTKERNELAPI VOID KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE Routine, PVOID Context);
NTKERNELAPI BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Takes a queued DPC off the queue; a DPC already running goes on running.
NTKERNELAPI BOOLEAN KeRemoveQueueDpc(PKDPC Dpc);
// Returns once every DPC queued before the call, and any DPC running then, has returned.
// PASSIVE_LEVEL only.
NTKERNELAPI VOID KeFlushQueuedDpcs();

enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };
struct KTIMER {
  DISPATCHER_HEADER Header;  // Inserted: set and not yet expired
  ULONGLONG DueTime;         // interrupt time (100 ns since start) at which it expires
  LIST_ENTRY TimerListEntry;
  PKDPC Dpc;
  LONG Period;  // milliseconds, 0 for a one-shot timer
};
typedef KTIMER* PKTIMER;
NTKERNELAPI VOID KeInitializeTimer(PKTIMER Timer);
NTKERNELAPI VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
NTKERNELAPI BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
NTKERNELAPI BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
NTKERNELAPI BOOLEAN KeCancelTimer(PKTIMER Timer);
NTKERNELAPI BOOLEAN KeReadStateTimer(PKTIMER Timer);

// Interlocked operations (full barriers). Each returns the new value, or for
// the exchanges the value that was there before.
inline LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
inline SHORT InterlockedExchange16(SHORT volatile* Target, SHORT Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
// Flags that one thread sets and another polls: reads see the latest store of any thread and
// nothing after them moves before them; writes publish everything before them.
inline LONG ReadAcquire(LONG const volatile* Source) { return __atomic_load_n(Source, __ATOMIC_ACQUIRE); }
inline USHORT ReadUShortAcquire(USHORT const volatile* Source) { return __atomic_load_n(Source, __ATOMIC_ACQUIRE); }
inline VOID WriteRelease(LONG volatile* Destination, LONG Value) {
  __atomic_store_n(Destination, Value, __ATOMIC_RELEASE);
}
inline VOID WriteUShortRelease(USHORT volatile* Destination, USHORT Value) {
  __atomic_store_n(Destination, Value, __ATOMIC_RELEASE);
}

// Threads. PKTHREAD values are opaque to drivers.
NTKERNELAPI PKTHREAD KeGetCurrentThread();
#define PsGetCurrentThread KeGetCurrentThread
NTKERNELAPI KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
NTKERNELAPI KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);

// Clock. System time is NT time (100 ns since 1601, UTC); interrupt time counts 100 ns since
// the system started; the tick count counts time increments since start.
NTKERNELAPI VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
NTKERNELAPI ULONGLONG KeQueryInterruptTime();
NTKERNELAPI VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
NTKERNELAPI ULONG KeQueryTimeIncrement();
NTKERNELAPI VOID ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime);
NTKERNELAPI VOID ExLocalTimeToSystemTime(PLARGE_INTEGER LocalTime, PLARGE_INTEGER SystemTime);

// A stopping error of the kernel: prints the code and aborts.
NTKERNELAPI __attribute__((noreturn)) VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2,
                                           ULONG_PTR P3, ULONG_PTR P4);
