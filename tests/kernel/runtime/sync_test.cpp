// Semaphores, queues and the time-out service of the runtime library.
#include <string>
#include <vector>

#include "runtime_fixture.h"

namespace {

// Exercises hand-off order, time-outs and periodic callbacks by controlling when another thread
// may run. A test that holds the system lock lets a LockedThread in only where it sleeps, blocks
// or joins, so the position of those calls decides the interleaving. The helper threads get their
// semaphore or queue through the Data pointer, and elapsed time is compared exactly through
// GetTimer. The queue tests start the driver before taking the lock, and their scope releases the
// lock before the fixture unloads the driver.
struct SemOrder {
  Semaphore* Sem;
  std::string* Log;
  char Name;
};

void TakeAndLog(LockedThread* t) {
  auto* d = static_cast<SemOrder*>(t->Data);
  SemLock(d->Sem);
  *d->Log += d->Name;
  SemUnlock(d->Sem);
}

TEST(Semaphore, RecursionAndFirstInFirstOutHandOff) {
  NtClockUseVirtual(TRUE);
  SystemLockScope lock;
  Semaphore* s = SemAlloc();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(SEMAPHORE_TAG, s->Tag);
  std::string log;
  // The owner may lock again without waiting, but each lock needs its own unlock: after two of the
  // three, B and C still wait.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, SemLock(s));
  SemOrder b{s, &log, 'B'}, c{s, &log, 'C'};
  LockedThread tb, tc;
  tb.Start(TakeAndLog, &b);
  ThreadSleep(1);  // B queues first
  tc.Start(TakeAndLog, &c);
  ThreadSleep(1);
  SemUnlock(s);
  SemUnlock(s);
  ThreadSleep(1);
  EXPECT_EQ("", log) << "only the third unlock hands the semaphore on";
  SemUnlock(s);
  EXPECT_EQ(0u, SemCheck(s)) << "granted to B, which has not run yet";
  // Unlocked and at once locked again: the owner now waits behind B and C.
  SemLock(s);
  log += 'A';
  SemUnlock(s);
  JoinLocked(tb);
  JoinLocked(tc);
  EXPECT_EQ("BCA", log);
  EXPECT_EQ(nullptr, SemFree(s));
}

TEST(Semaphore, TimedLockWaitsOnceAndGivesUp) {
  NtClockUseVirtual(TRUE);
  SystemLockScope lock;
  Semaphore* s = SemAlloc();
  ULONGLONG start = GetTimer();
  LockedThread holder;
  // The holder gets in during the one-millisecond sleep below and keeps the semaphore until start
  // + 1000. The 200 ms attempt therefore fails, and the 5000 ms attempt succeeds long before its
  // own limit.
  holder.Start(
      [](LockedThread* t) {
        auto* sem = static_cast<Semaphore*>(t->Data);
        SemLock(sem);
        ThreadSleep(1000);
        SemUnlock(sem);
      },
      s);
  ThreadSleep(1);
  EXPECT_EQ(0, SemLockTimeout(s, 0)) << "no wait with 0";
  ULONGLONG t0 = GetTimer();
  EXPECT_EQ(0, SemLockTimeout(s, 200));
  EXPECT_EQ(t0 + 200, GetTimer());
  EXPECT_EQ(nullptr, s->Waiters) << "a timed-out waiter leaves the queue";
  EXPECT_EQ(1, SemLockTimeout(s, 5000));
  EXPECT_EQ(1u, SemCheck(s));
  EXPECT_EQ(start + 1000, GetTimer()) << "granted when the holder lets go";
  SemUnlock(s);
  JoinLocked(holder);
  SemFree(s);
}

// Queues recycle their nodes for as long as the runtime driver runs.
using MessageQueue = RuntimeDriver;

TEST_F(MessageQueue, MessagesLeaveInWriteOrderAndPeekKeepsThem) {
  StartDriver();
  SystemLockScope lock;
  Queue* q = QueueAlloc();
  ASSERT_NE(nullptr, q);
  ULONG_PTR a = 0, b = 0, c = 0;
  EXPECT_EQ(0, QueueRead(q, 0, &a, &b, &c)) << "no wait without the wait flag";
  for (ULONG i = 1; i <= 3; ++i) EXPECT_EQ(1u, QueueWrite(q, i, i * 10, i * 100));
  EXPECT_EQ(1, QueueRead(q, QUEUE_WAIT | QUEUE_PEEK, &a, &b, &c));
  EXPECT_EQ(1u, a);
  // The peek left message 1 in place, so this read returns it again and now removes it. Outputs
  // that are not wanted may be null.
  EXPECT_EQ(1, QueueRead(q, 0, &a, nullptr, &c));
  EXPECT_EQ(1u, a);
  EXPECT_EQ(100u, c);
  EXPECT_EQ(1, QueueRead(q, 0, nullptr, &b, nullptr));
  EXPECT_EQ(20u, b);
  EXPECT_EQ(1, QueueRead(q, 0, &a, nullptr, nullptr));
  EXPECT_EQ(3u, a);
  EXPECT_EQ(0, QueueRead(q, 0, &a, nullptr, nullptr));
  // Leaves one message unread so that QueueFree is called on a queue that is not empty.
  QueueWrite(q, 9, 9, 9);
  QueueFree(q);
}

TEST_F(MessageQueue, WaitingReaderWakesOnWriteAndTimedReadEndsAtItsDeadline) {
  StartDriver();
  NtClockUseVirtual(TRUE);
  SystemLockScope lock;
  Queue* q = QueueAlloc();
  LockedThread writer;
  // The writer starts its sleep when the reader first waits, at t0. The read limited to 100 ms
  // ends empty, and the next one waits the remaining 200 ms.
  writer.Start(
      [](LockedThread* t) {
        ThreadSleep(300);
        QueueWrite(static_cast<Queue*>(t->Data), 7, 8, 9);
      },
      q);
  ULONGLONG t0 = GetTimer();
  ULONG_PTR a = 0;
  EXPECT_EQ(0, QueueReadTimeout(q, QUEUE_WAIT, 100, &a, nullptr, nullptr));
  EXPECT_EQ(t0 + 100, GetTimer());
  EXPECT_EQ(1, QueueRead(q, QUEUE_WAIT, &a, nullptr, nullptr));
  EXPECT_EQ(7u, a);
  EXPECT_EQ(t0 + 300, GetTimer());
  EXPECT_EQ(0, ThreadBlockTimeout(0)) << "no stray wake-up is left for the reader";
  JoinLocked(writer);
  QueueFree(q);
}

std::atomic<int> ticks{0};
void CountTick(ULONG_PTR Argument) {
  EXPECT_EQ(42u, Argument);
  EXPECT_NE(nullptr, ThreadActive()) << "callbacks run inside the system lock";
  ++ticks;
}

TEST(TimeoutService, TicksEvery250msUntilCancelled) {
  NtClockUseVirtual(FALSE);
  ticks = 0;
  EXPECT_EQ(0u, ScheduleTimeout(0, CountTick, 42, 0)) << "no reference, nothing armed";
  ASSERT_EQ(1, InitializeTimeout());
  {
    SystemLockScope lock;
    EXPECT_NE(0u, ScheduleTimeout(0, CountTick, 42, 0));
  }
  NtClockAdvance(1000);
  EXPECT_EQ(4, ticks.load());
  {
    SystemLockScope lock;
    EXPECT_NE(0u, CancelTimeout(0));
  }
  NtClockAdvance(1000);
  EXPECT_EQ(4, ticks.load());
  FreeTimeout();
  NtClockAdvance(1000);
  EXPECT_EQ(4, ticks.load());
}

}  // namespace
