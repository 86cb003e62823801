// Waits, dispatcher objects, system threads, timers and DPCs of the kernel stand-in, with
// time-dependent behaviour on the virtual clock.
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <nt/ex.h>
#include <nt/ke.h>
#include <nt/ob.h>
#include <nt/ps.h>
#include <nt/testhooks.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace {

LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * 10000;
  return t;
}

struct Waiter {
  PVOID Object;
  std::atomic<int>* Woken;
  LONGLONG TimeoutMs;  // < 0: none
  NTSTATUS Status = -1;
};

void WaitBody(PVOID p) {
  auto* w = static_cast<Waiter*>(p);
  LARGE_INTEGER t = RelativeMs(w->TimeoutMs);
  w->Status = KeWaitForSingleObject(w->Object, Executive, KernelMode, FALSE,
                                    w->TimeoutMs < 0 ? nullptr : &t);
  ++*w->Woken;
}

HANDLE Start(PKSTART_ROUTINE f, PVOID ctx) {
  HANDLE h = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, f, ctx));
  return h;
}

void Join(HANDLE h) {
  PVOID thread;
  ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &thread, nullptr));
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  ZwClose(h);
}

TEST(Dispatcher, SynchronizationEventWakesOneWaiterPerSet) {
  NtClockUseVirtual(FALSE);
  KEVENT e;
  KeInitializeEvent(&e, SynchronizationEvent, FALSE);
  std::atomic<int> woken{0};
  Waiter w[3] = {{&e, &woken, -1}, {&e, &woken, -1}, {&e, &woken, -1}};
  HANDLE h[3];
  for (int i = 0; i < 3; ++i) h[i] = Start(WaitBody, &w[i]);
  NtClockWaitIdle();
  for (int expected = 1; expected <= 3; ++expected) {
    KeSetEvent(&e, 0, FALSE);
    NtClockWaitIdle();
    EXPECT_EQ(expected, woken.load());
    EXPECT_EQ(0, KeReadStateEvent(&e)) << "the woken waiter consumed the event";
  }
  for (auto x : h) Join(x);
}

TEST(Dispatcher, NotificationEventWakesEveryWaiterEvenIfResetAtOnce) {
  NtClockUseVirtual(FALSE);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  std::atomic<int> woken{0};
  Waiter w[3] = {{&e, &woken, -1}, {&e, &woken, -1}, {&e, &woken, -1}};
  HANDLE h[3];
  for (int i = 0; i < 3; ++i) h[i] = Start(WaitBody, &w[i]);
  NtClockWaitIdle();
  KeSetEvent(&e, 0, FALSE);
  KeResetEvent(&e);
  for (auto x : h) Join(x);
  EXPECT_EQ(3, woken.load());
}

TEST(Dispatcher, MutexIsRecursiveForItsOwnerAndWaitsForOthers) {
  NtClockUseVirtual(FALSE);
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr));
  ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr));
  std::atomic<int> woken{0};
  Waiter w{&m, &woken, -1};
  HANDLE h = Start(WaitBody, &w);
  NtClockWaitIdle();
  KeReleaseMutex(&m, FALSE);
  NtClockWaitIdle();
  EXPECT_EQ(0, woken.load()) << "one release of two acquisitions keeps the mutex";
  KeReleaseMutex(&m, FALSE);
  Join(h);
  EXPECT_EQ(1, woken.load());
}

TEST(Dispatcher, SemaphoreCountsDownAndWaitAllTakesEverything) {
  NtClockUseVirtual(FALSE);
  KSEMAPHORE s;
  KeInitializeSemaphore(&s, 2, 5);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, TRUE);
  PVOID objs[2] = {&s, &e};
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  EXPECT_EQ(STATUS_WAIT_0, KeWaitForMultipleObjects(2, objs, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr));
  EXPECT_EQ(STATUS_WAIT_0, KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero));
  EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero));
  KeClearEvent(&e);
  KeReleaseSemaphore(&s, 0, 1, FALSE);
  EXPECT_EQ(STATUS_TIMEOUT, KeWaitForMultipleObjects(2, objs, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr))
      << "WaitAll needs every object";
  EXPECT_EQ(1, KeReadStateSemaphore(&s)) << "a failed WaitAll takes nothing";
  EXPECT_EQ(STATUS_WAIT_0 + 0, KeWaitForMultipleObjects(2, objs, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr));
}

TEST(VirtualClock, LongTimedWaitEndsAtItsDeadlineWithoutRealDelay) {
  NtClockUseVirtual(TRUE);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  std::atomic<int> woken{0};
  Waiter w{&e, &woken, 90000};
  ULONGLONG before = NtClockNowMs();
  HANDLE h = Start(WaitBody, &w);
  Join(h);  // the main thread blocks too: the clock jumps to the waiter's deadline
  EXPECT_EQ(STATUS_TIMEOUT, w.Status);
  EXPECT_EQ(before + 90000, NtClockNowMs());
}

// Back on the real clock, time goes on from the virtual moment, and timed waits end in real
// time: one pending from the virtual clock and one begun after the switch.
TEST(VirtualClock, UseRealHandsTimedWaitsBackToRealTime) {
  NtClockUseVirtual(FALSE);
  NtClockAdvance(3600 * 1000);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  std::atomic<int> woken{0};
  Waiter pending{&e, &woken, 20};
  HANDLE h1 = Start(WaitBody, &pending);
  NtClockWaitIdle();
  const ULONGLONG virtualNow = NtClockNowMs();
  NtClockUseReal();
  EXPECT_FALSE(NtClockIsVirtual());
  EXPECT_GE(NtClockNowMs(), virtualNow) << "time ran backwards";
  Waiter later{&e, &woken, 20};
  HANDLE h2 = Start(WaitBody, &later);
  const bool ended = WaitUntil([&] { return woken.load() == 2; }, "both timed waits to end in real time");
  EXPECT_TRUE(ended);
  if (!ended) KeSetEvent(&e, 0, FALSE);  // so that the joins below end
  Join(h1);
  Join(h2);
  EXPECT_EQ(STATUS_TIMEOUT, pending.Status);
  EXPECT_EQ(STATUS_TIMEOUT, later.Status);
}

TEST(VirtualClock, AdvanceStopsAtEachDeadlineInOrder) {
  NtClockUseVirtual(FALSE);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  std::atomic<int> woken{0};
  Waiter early{&e, &woken, 100}, late{&e, &woken, 300};
  HANDLE h1 = Start(WaitBody, &early), h2 = Start(WaitBody, &late);
  NtClockWaitIdle();
  NtClockAdvance(99);
  EXPECT_EQ(0, woken.load());
  NtClockAdvance(1);
  EXPECT_EQ(1, woken.load());
  EXPECT_EQ(STATUS_TIMEOUT, early.Status);
  NtClockAdvance(1000);
  EXPECT_EQ(2, woken.load());
  Join(h1);
  Join(h2);
}

TEST(VirtualClock, SignalBeforeDeadlineWins) {
  NtClockUseVirtual(FALSE);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  std::atomic<int> woken{0};
  Waiter w{&e, &woken, 500};
  HANDLE h = Start(WaitBody, &w);
  NtClockWaitIdle();
  NtClockAdvance(499);
  KeSetEvent(&e, 0, FALSE);
  Join(h);
  EXPECT_EQ(STATUS_WAIT_0, w.Status);
}

struct TickCounter {
  KDPC Dpc;
  std::atomic<int> Ticks{0};
  std::atomic<int> IrqlSeen{-1};
};

void CountTick(PKDPC, PVOID ctx, PVOID, PVOID) {
  auto* c = static_cast<TickCounter*>(ctx);
  c->IrqlSeen = KeGetCurrentIrql();
  ++c->Ticks;
}

TEST(Timers, PeriodicTimerRunsItsDpcOncePerPeriodAtDispatchLevel) {
  NtClockUseVirtual(FALSE);
  TickCounter c;
  KeInitializeDpc(&c.Dpc, CountTick, &c);
  KTIMER t;
  KeInitializeTimer(&t);
  KeSetTimerEx(&t, RelativeMs(250), 250, &c.Dpc);
  NtClockWaitIdle();
  NtClockAdvance(1000);
  EXPECT_EQ(4, c.Ticks.load());
  EXPECT_EQ(DISPATCH_LEVEL, c.IrqlSeen.load());
  EXPECT_TRUE(KeCancelTimer(&t));
  NtClockAdvance(1000);
  EXPECT_EQ(4, c.Ticks.load());
  EXPECT_FALSE(KeCancelTimer(&t));
}

// A DPC that runs until the test lets it return.
struct HeldDpc {
  KDPC Dpc;
  std::atomic<bool> Running{false};
  std::atomic<bool> Release{false};
  std::atomic<bool> Returned{false};
};

void RunUntilReleased(PKDPC, PVOID ctx, PVOID, PVOID) {
  auto* h = static_cast<HeldDpc*>(ctx);
  h->Running = true;
  while (!h->Release) std::this_thread::yield();
  h->Returned = true;
}

TEST(Dpcs, FlushWaitsForTheRunningDpcAndThoseQueuedBeforeIt) {
  NtClockUseVirtual(FALSE);
  HeldDpc held;
  TickCounter queued;
  KeInitializeDpc(&held.Dpc, RunUntilReleased, &held);
  KeInitializeDpc(&queued.Dpc, CountTick, &queued);
  ASSERT_TRUE(KeInsertQueueDpc(&held.Dpc, nullptr, nullptr));
  ASSERT_TRUE(WaitUntil([&] { return held.Running.load(); }, "the held DPC to start"));
  EXPECT_FALSE(KeRemoveQueueDpc(&held.Dpc)) << "a running DPC is no longer queued";
  EXPECT_TRUE(KeInsertQueueDpc(&queued.Dpc, nullptr, nullptr));
  std::atomic<bool> flushed{false};
  bool heldReturned = false;
  int queuedRuns = -1;
  std::thread flusher([&] {
    KeFlushQueuedDpcs();
    heldReturned = held.Returned;
    queuedRuns = queued.Ticks;
    flushed = true;
  });
  // Time for a flush that does not wait to come back while the DPC still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held.Release = true;
  EXPECT_TRUE(WaitUntil([&] { return flushed.load(); }, "the flush to return"));
  flusher.join();
  EXPECT_TRUE(heldReturned) << "the flush returned while a DPC was running";
  EXPECT_EQ(1, queuedRuns) << "the flush returned before a DPC queued ahead of it ran";
  KeFlushQueuedDpcs();  // nothing queued: returns at once
}

TEST(Timers, OneShotTimerSignalsWaiters) {
  NtClockUseVirtual(TRUE);
  KTIMER t;
  KeInitializeTimer(&t);
  ULONGLONG before = NtClockNowMs();
  KeSetTimer(&t, RelativeMs(2000), nullptr);
  EXPECT_EQ(STATUS_WAIT_0, KeWaitForSingleObject(&t, Executive, KernelMode, FALSE, nullptr));
  EXPECT_EQ(before + 2000, NtClockNowMs());
  EXPECT_TRUE(KeReadStateTimer(&t));
}

TEST(Timers, DelayExecutionSleepsOnTheClock) {
  NtClockUseVirtual(TRUE);
  ULONGLONG before = NtClockNowMs();
  LARGE_INTEGER d = RelativeMs(15000);
  KeDelayExecutionThread(KernelMode, FALSE, &d);
  EXPECT_EQ(before + 15000, NtClockNowMs());
}

TEST(Threads, CreationFailureIsReportedAndLeavesNothing) {
  NtFailThreadCreations(1);
  HANDLE h = nullptr;
  EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
            PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr));
  EXPECT_EQ(nullptr, h);
  h = Start([](PVOID) {}, nullptr);
  Join(h);
}

TEST(Threads, PriorityIsRecorded) {
  PKTHREAD me = KeGetCurrentThread();
  KeSetPriorityThread(me, 16);
  EXPECT_EQ(16, KeQueryPriorityThread(me));
}

TEST(Pool, InjectedFailureHitsTheChosenAllocationOnly) {
  const ULONG tag = TAG4('T', 'e', 's', 't');
  NtPoolFailAfter(tag, 2);
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 10, tag);
  PVOID other = ExAllocatePoolWithTag(NonPagedPool, 10, TAG4('O', 't', 'h', 'r'));
  PVOID b = ExAllocatePoolWithTag(NonPagedPool, 10, tag);
  PVOID c = ExAllocatePoolWithTag(NonPagedPool, 10, tag);
  EXPECT_NE(nullptr, a);
  EXPECT_NE(nullptr, other);
  EXPECT_EQ(nullptr, b);
  EXPECT_NE(nullptr, c);
  EXPECT_EQ(2, NtPoolOutstanding(tag));
  ExFreePoolWithTag(a, tag);
  ExFreePool(c);
  ExFreePool(other);
  EXPECT_EQ(0, NtPoolOutstanding(tag));
}

TEST(PoolDeathTest, FreeWithWrongTagStopsTheSystem) {
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 10, TAG4('A', 'A', 'A', 'A'));
  EXPECT_DEATH(ExFreePoolWithTag(a, TAG4('B', 'B', 'B', 'B')), "STOP: 0x000000C2");
  ExFreePool(a);
}

}  // namespace
