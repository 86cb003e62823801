// Threads: system threads on POSIX threads, thread records of foreign threads, IRQL and
// priorities.
#include <nt/ps.h>
#include <nt/testhooks.h>

#include <atomic>
#include <new>
#include <thread>

#include "ke/dispatcher.h"
#include "ob/object.h"

namespace nt {
namespace {

// NewThreadRecord builds the record with placement new, so its destructor is called by hand here;
// this does not free the memory.
void DeleteThread(PVOID Body) { static_cast<KTHREAD*>(Body)->~KTHREAD(); }

// Holds the calling thread's record; a foreign thread's record ends with the thread.
struct CurrentHolder {
  KTHREAD* Thread = nullptr;
  ~CurrentHolder() {
    // A system thread's record is ended by the lambda in PsCreateSystemThread, so it must not be
    // ended again here.
    if (Thread && !Thread->System) {
      ThreadRecordExit(Thread);
      ObDereferenceObject(Thread);
    }
  }
};
thread_local CurrentHolder tlsCurrent;

std::atomic<LONG> failThreadCreations{0};

// Thrown by PsTerminateSystemThread and caught at the bottom of the thread's stack, so the frames
// between are unwound and their destructors run.
struct ExitThread {
  NTSTATUS Status;
};

}  // namespace

ObjectType ThreadObjectType = {"Thread", DeleteThread, nullptr};

KTHREAD* NewThreadRecord(bool System) {
  PVOID body = ObCreateObject(&ThreadObjectType, sizeof(KTHREAD));
  if (!body) return nullptr;
  // The empty parentheses zero the members that have no initialiser, such as Satisfied and
  // Waiting; without them these would start with garbage.
  auto* t = new (body) KTHREAD();
  t->Header.Type = ThreadObject;
  InitializeListHead(&t->Header.WaitListHead);
  t->WaitDeadline = kNoDeadline;
  t->System = System;
  t->Priority = 8;
  t->Irql = PASSIVE_LEVEL;
  std::lock_guard<std::mutex> g(DispatcherLock());
  ThreadCountedLocked(t, true);
  return t;
}

KTHREAD* CurrentThread() {
  if (!tlsCurrent.Thread) tlsCurrent.Thread = NewThreadRecord(false);
  return tlsCurrent.Thread;
}

// Signals the waiters and leaves the running count under one hold of the lock. It drops no
// reference; each caller does that afterwards.
void ThreadRecordExit(KTHREAD* t) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  t->Header.SignalState = 1;
  SignalObjectLocked(&t->Header);
  ThreadCountedLocked(t, false);
}

}  // namespace nt

using namespace nt;

NTKERNELAPI NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                                          OBJECT_ATTRIBUTES*, HANDLE, CLIENT_ID* ClientId,
                                          PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
  LONG pending = failThreadCreations.load();
  // Claims one pending failure atomically; a failed exchange reloads pending. With a count of 2,
  // two calls fail and the third goes on.
  while (pending > 0 && !failThreadCreations.compare_exchange_weak(pending, pending - 1)) {
  }
  if (pending > 0) return STATUS_INSUFFICIENT_RESOURCES;
  KTHREAD* t = NewThreadRecord(true);
  if (!t) return STATUS_INSUFFICIENT_RESOURCES;
  if (ThreadHandle) {
    NTSTATUS s = ObInsertHandle(t, DesiredAccess ? DesiredAccess : 0x1F03FF, ThreadHandle);
    if (!NT_SUCCESS(s)) {
      // The record is already counted as running though no thread will run on it, so it has to be
      // taken out of the count before the reference goes.
      ThreadRecordExit(t);
      ObDereferenceObject(t);
      return s;
    }
  }
  if (ClientId) {
    ClientId->UniqueProcess = reinterpret_cast<HANDLE>(4);
    ClientId->UniqueThread = t;
  }
  try {
    std::thread([t, StartRoutine, StartContext] {
      // Set before StartRoutine runs, or CurrentThread would make a second, foreign record for
      // this thread.
      tlsCurrent.Thread = t;
      try {
        StartRoutine(StartContext);
      } catch (const ExitThread&) {
      }
      ThreadRecordExit(t);
      // Cleared before the dereference, which may free the record; the destructor of tlsCurrent
      // would otherwise still read it when the thread ends.
      tlsCurrent.Thread = nullptr;
      ObDereferenceObject(t);  // the reference the thread ran on
    }).detach();
  } catch (...) {
    // std::thread throws when the host cannot start a thread; handle, running count and reference
    // are then given back.
    if (ThreadHandle) ZwClose(*ThreadHandle);
    ThreadRecordExit(t);
    ObDereferenceObject(t);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

// Does not return. Call it only on a thread from PsCreateSystemThread: no other thread here has
// the handler that catches ExitThread.
NTKERNELAPI NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) { throw ExitThread{ExitStatus}; }

NTKERNELAPI BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber,
                                 PUNICODE_STRING) {
  // The machine is a Windows of the XP generation.
  if (MajorVersion) *MajorVersion = 5;
  if (MinorVersion) *MinorVersion = 1;
  if (BuildNumber) *BuildNumber = 2600;
  return FALSE;
}

NTKERNELAPI PKTHREAD KeGetCurrentThread() { return CurrentThread(); }

NTKERNELAPI KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  KPRIORITY old = Thread->Priority;
  Thread->Priority = Priority;  // recorded; host threads run at one priority
  return old;
}

NTKERNELAPI KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return Thread->Priority;
}

NTKERNELAPI KIRQL KeGetCurrentIrql() { return CurrentThread()->Irql; }

// The level belongs to the calling thread's own record, so no lock is taken. Raising to the
// current level is allowed; a lower one stops the machine.
NTKERNELAPI VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  KTHREAD* t = CurrentThread();
  if (NewIrql < t->Irql) KeBugCheckEx(0x09 /* IRQL_NOT_GREATER_OR_EQUAL */, t->Irql, NewIrql, 0, 0);
  *OldIrql = t->Irql;
  t->Irql = NewIrql;
}

NTKERNELAPI VOID KeLowerIrql(KIRQL NewIrql) {
  KTHREAD* t = CurrentThread();
  if (NewIrql > t->Irql) KeBugCheckEx(0x0A /* IRQL_NOT_LESS_OR_EQUAL */, t->Irql, NewIrql, 0, 0);
  t->Irql = NewIrql;
}

NTKERNELAPI VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

// The lock word is 0 when free and 1 when held. It records no owner, so a thread that takes it
// twice spins forever. The IRQL is left to the caller.
NTKERNELAPI VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  auto* a = reinterpret_cast<std::atomic<ULONG_PTR>*>(SpinLock);
  for (;;) {
    // Reset on each turn, since a failed exchange overwrites it with the value found.
    ULONG_PTR expected = 0;
    if (a->compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    std::this_thread::yield();
  }
}

NTKERNELAPI VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  reinterpret_cast<std::atomic<ULONG_PTR>*>(SpinLock)->store(0, std::memory_order_release);
}

NTKERNELAPI VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
  KeAcquireSpinLockAtDpcLevel(SpinLock);
}

// Undoes KeAcquireSpinLock in reverse, so the lock is never held below DISPATCH_LEVEL.
NTKERNELAPI VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  KeReleaseSpinLockFromDpcLevel(SpinLock);
  KeLowerIrql(NewIrql);
}

// Replaces the number of coming creations to fail rather than adding to it; 0 turns the failures
// off.
NTKERNELAPI VOID NtFailThreadCreations(LONG Count) { failThreadCreations = Count; }
