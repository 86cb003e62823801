// Stand-in internals of the dispatcher: thread records, the one dispatcher lock and the clock.
#pragma once
#include <nt/ke.h>

#include <condition_variable>
#include <mutex>

namespace nt {
struct WaitBlock;
}

struct KTHREAD {
  DISPATCHER_HEADER Header;  // signalled when the thread ends
  std::condition_variable Wake;
  bool Satisfied;        // the current wait has ended
  NTSTATUS WaitStatus;   // how it ended
  bool WaitAll;
  ULONG WaitCount;
  nt::WaitBlock* WaitBlocks;
  ULONGLONG WaitDeadline;  // interrupt time; ~0 for none
  bool Waiting;            // inside a wait, in the deadline set
  bool Counted;            // counted among the running threads
  bool System;             // made by PsCreateSystemThread
  KPRIORITY Priority;
  KIRQL Irql;
  // The I/O manager's per-thread state of file-system requests.
  PVOID TopLevelIrp = nullptr;
  PVOID DeviceToVerify = nullptr;
};

namespace nt {

struct WaitBlock {
  LIST_ENTRY Entry;  // on the object's WaitListHead
  KTHREAD* Thread;
  DISPATCHER_HEADER* Object;
  ULONG Index;
};

constexpr ULONGLONG kNoDeadline = ~0ULL;

// Guards every dispatcher header, wait block, thread wait state and the clock.
std::mutex& DispatcherLock();

// The record of the calling thread, made on first use for threads the stand-in did not start.
KTHREAD* CurrentThread();
// Creates a thread record counted as running (the new thread has not blocked yet).
KTHREAD* NewThreadRecord(bool System);
// The calling thread ends: it stops counting as running and its object is signalled.
void ThreadRecordExit(KTHREAD* Thread);

// With the dispatcher lock held: wake the waiters an object in signalled state can satisfy.
void SignalObjectLocked(DISPATCHER_HEADER* Object);
// With the dispatcher lock held: end a thread's wait with a status.
void SatisfyWaitLocked(KTHREAD* Thread, NTSTATUS Status);

// Clock, with the dispatcher lock held.
ULONGLONG InterruptTimeLocked();
// Converts a kernel time-out (negative relative, positive absolute system time) to a deadline.
ULONGLONG DeadlineFromTimeoutLocked(LONGLONG Timeout);
void ThreadBlockedLocked(KTHREAD* Thread, std::unique_lock<std::mutex>& Lock);
void ThreadRunningLocked(KTHREAD* Thread);
// Counts a thread among the running ones, or stops counting it (it ends).
void ThreadCountedLocked(KTHREAD* Thread, bool Counted);
LONGLONG SystemTimeLocked();
LONGLONG ZoneBiasLocked();
// Real mode: waits on the thread's condition until satisfied or the deadline passes.
void WaitForWakeLocked(KTHREAD* Thread, std::unique_lock<std::mutex>& Lock);

void InitializeListHead(PLIST_ENTRY Head);
bool IsListEmpty(const LIST_ENTRY* Head);
void InsertTailList(PLIST_ENTRY Head, PLIST_ENTRY Entry);
void RemoveEntryList(PLIST_ENTRY Entry);

}  // namespace nt
