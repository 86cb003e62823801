// The system lock, blocking and unblocking of contexts, sleeping, nesting and started threads.
#include <thread>
#include <vector>

#include "runtime_fixture.h"

namespace {

// Follows a context through its life: creation takes the system lock, preemptive sections and
// waits give it up for a while, and destruction ends the hold. ThreadActive shows which context
// owns the lock at each step, while block and unblock calls are checked through a count that
// remembers early wake-ups. Contexts nest, so the inner one is destroyed before the outer. Tests
// with a second thread must release the lock, by waiting or by a preemptive section, before that
// thread can proceed.
TEST(SystemLock, ContextHoldsTheLockUntilDestroyed) {
  SystemContext c;
  EXPECT_EQ(&c, ThreadCreateSystemContext(&c));
  EXPECT_EQ(SYSTEM_CONTEXT_TAG, c.Tag);
  EXPECT_EQ(1u, c.State);
  EXPECT_EQ(&c, ThreadActive());
  SystemContext* token = ThreadBeginPreemptive();
  EXPECT_EQ(&c, token);
  EXPECT_EQ(nullptr, ThreadActive()) << "a preemptive section holds no lock";
  ThreadEndPreemptive(token);
  EXPECT_EQ(&c, ThreadActive());
  ThreadDestroySystemContext(&c);
  EXPECT_EQ(0u, c.Tag);
  EXPECT_EQ(nullptr, ThreadActive());
  // Without a context there is nothing to release: the token is null, and ending the section with
  // that null token is accepted.
  EXPECT_EQ(nullptr, ThreadBeginPreemptive());
  ThreadEndPreemptive(nullptr);
}

TEST(BlockCounting, UnblocksBalanceBlocksInEitherOrder) {
  NtClockUseVirtual(TRUE);
  SystemLockScope lock;
  SystemContext* me = lock.Context();
  ThreadUnblock(me);
  ThreadBlock(0);  // returns at once: the unblock came first
  // Unblocks add up instead of merging into one flag: two in a row let two blocks return at once,
  // and the third attempt finds nothing.
  ThreadUnblock(me);
  ThreadUnblock(me);
  ThreadBlock(0);
  ThreadBlock(0);
  EXPECT_EQ(0, ThreadBlockTimeout(0)) << "nothing pending";
  ThreadUnblock(me);
  EXPECT_EQ(1, ThreadBlockTimeout(0));
  // NoWait counts a block that the next unblock balances without leaving anything pending.
  ThreadBlock(1);
  ThreadUnblock(me);
  EXPECT_EQ(0, ThreadBlockTimeout(0));
  EXPECT_EQ(0, me->BlockCounter);
}

TEST(BlockCounting, TimedOutBlockLeavesNoStaleStateForTheNextBlock) {
  NtClockUseVirtual(TRUE);
  SystemLockScope lock;
  SystemContext* me = lock.Context();
  ULONGLONG before = GetTimer();
  // A block that times out must take back its own count. If it stayed counted, the unblock below
  // would only balance it, and the following ThreadBlock would wait for good.
  EXPECT_EQ(0, ThreadBlockTimeout(500));
  EXPECT_EQ(before + 500, GetTimer());
  // An unblock after the time-out must let the next block return at once.
  ThreadUnblock(me);
  ThreadBlock(0);
  EXPECT_EQ(0, me->BlockCounter);
  EXPECT_EQ(before + 500, GetTimer()) << "the block did not wait";
}

struct RaceData {
  SystemContext* Target;
  int Unblocks;
};

TEST(BlockCounting, EveryUnblockWakesExactlyOneBlockUnderRaces) {
  constexpr int kUnblocks = 1500;
  NtClockUseVirtual(TRUE);
  SystemLockScope lock;
  RaceData data{lock.Context(), kUnblocks};
  LockedThread unblocker;
  unblocker.Start(
      [](LockedThread* t) {
        auto* d = static_cast<RaceData*>(t->Data);
        // Outside the lock the unblocks run truly in parallel with the waits of the test's thread,
        // which is what makes them race with time-outs.
        SystemContext* token = ThreadBeginPreemptive();
        for (int i = 0; i < d->Unblocks; ++i) ThreadUnblock(d->Target);
        ThreadEndPreemptive(token);
      },
      &data);
  // Each wait of 1 ms releases the lock, which also lets the unblocker begin, and adds 1 if an
  // unblock ended it. Unblocks still pending when the thread ends are drained afterwards with a
  // zero time-out, so a lost or doubled wake-up changes the total of 1500.
  int wakes = 0;
  ASSERT_TRUE(WaitUntil([&] { return unblocker.Done.load(); }, "the unblocker to end",
                        [&] { wakes += ThreadBlockTimeout(1); }));
  while (ThreadBlockTimeout(0)) ++wakes;
  EXPECT_EQ(kUnblocks, wakes);
}

TEST(Sleep, IsNotCutShortByUnblocksAndKeepsThemPending) {
  NtClockUseVirtual(TRUE);
  SystemLockScope lock;
  LockedThread waker;
  // The unblock arrives 100 ms into a sleep of 1000 ms. The sleep must run its full length and
  // leave the unblock for the next block to consume.
  waker.Start(
      [](LockedThread* t) {
        ThreadSleep(100);
        ThreadUnblock(static_cast<SystemContext*>(t->Data));
      },
      lock.Context());
  ULONGLONG before = GetTimer();
  ThreadSleep(1000);
  EXPECT_EQ(before + 1000, GetTimer());
  EXPECT_EQ(1, ThreadBlockTimeout(0)) << "the unblock stays pending";
  JoinLocked(waker);
}

TEST(Nesting, WaitInsideNestedContextLetsOthersInAndOuterOwnsAfterwards) {
  NtClockUseVirtual(TRUE);
  SystemContext outer, inner;
  ThreadCreateSystemContext(&outer);
  ThreadCreateSystemContext(&inner);
  EXPECT_EQ(&inner, ThreadActive());
  LockedThread waker;
  waker.Start([](LockedThread* t) { ThreadUnblock(static_cast<SystemContext*>(t->Data)); }, &inner);
  // The waker needs the lock; the wait must release every level for it to get in.
  ThreadBlock(0);
  EXPECT_EQ(&inner, ThreadActive());
  ThreadDestroySystemContext(&inner);
  EXPECT_EQ(&outer, ThreadActive());
  EXPECT_EQ(0, ThreadBlockTimeout(10)) << "the outer context can wait again";
  JoinLocked(waker);
  ThreadDestroySystemContext(&outer);
}

// A context entered and ended inside an outer preemptive section, with a preemptive section of
// its own, must leave the lock free until the outer section ends.
TEST(Nesting, InnerPreemptiveSectionLeavesTheOuterSectionPreemptive) {
  NtClockUseVirtual(TRUE);
  SystemContext outer, inner;
  ThreadCreateSystemContext(&outer);
  SystemContext* outerToken = ThreadBeginPreemptive();
  ThreadCreateSystemContext(&inner);
  SystemContext* innerToken = ThreadBeginPreemptive();
  EXPECT_EQ(&inner, innerToken);
  ThreadEndPreemptive(innerToken);
  EXPECT_EQ(&inner, ThreadActive());
  ThreadDestroySystemContext(&inner);
  EXPECT_EQ(nullptr, ThreadActive());
  std::atomic<bool> entered{false};
  // A plain thread creates its own context here, and that can succeed only while no other thread
  // holds the lock.
  std::thread other([&] {
    SystemLockScope lock;
    entered = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return entered.load(); },
                        "another thread to take the lock while the outer section is preemptive"));
  ThreadEndPreemptive(outerToken);
  EXPECT_EQ(&outer, ThreadActive());
  ThreadDestroySystemContext(&outer);
  // The join comes after the outer context is destroyed. Were the lock not free earlier, the other
  // thread could enter only now, and joining sooner would hang the test instead of reporting the
  // failed wait.
  other.join();
}

TEST(StartedThreads, BodyRunsOnlyAfterTheStarterReleasesTheLock) {
  NtClockUseVirtual(TRUE);
  // Static because the body is passed as a plain function pointer, so its lambda can capture
  // nothing. It is reset below since the value outlives one run of the test.
  static std::atomic<int> ran;
  ran = 0;
  SystemLockScope lock;
  LockedThread t;
  t.Start([](LockedThread* self) {
    ++ran;
    EXPECT_EQ(0u, self->Context->State);
    EXPECT_EQ(self->Context, ThreadActive());
  });
  EXPECT_EQ(SYSTEM_CONTEXT_TAG, t.Context->Tag) << "the context exists when ThreadStart returns";
  // Waiting for the clock to go idle does not release the system lock, so the new thread still has
  // not run. JoinLocked then sleeps, which lets it in.
  NtClockWaitIdle();
  EXPECT_EQ(0, ran.load());
  JoinLocked(t);
  EXPECT_EQ(1, ran.load());
}

TEST(Properties, LastValueWinsAndAbsentNamesReadZero) {
  SystemLockScope lock;
  SystemContext* c = lock.Context();
  EXPECT_EQ(0u, ThreadGetProperty(c, "ERRCODE"));
  EXPECT_EQ(1, ThreadSetProperty(c, "ERRCODE", 5));
  EXPECT_EQ(1, ThreadSetProperty(c, "ERRCODE", 7));
  // A name that is a prefix of another is a separate property: 9 stored here leaves the 7 under
  // the longer name alone. Case matters as well.
  EXPECT_EQ(1, ThreadSetProperty(c, "ERRCOD", 9));
  EXPECT_EQ(7u, ThreadGetProperty(c, "ERRCODE"));
  EXPECT_EQ(0u, ThreadGetProperty(c, "errcode"));
  EXPECT_EQ(9u, ThreadGetProperty(c, "ERRCOD"));
}

TEST(Timer, CountsMillisecondsOnTheClock) {
  NtClockUseVirtual(FALSE);
  ULONGLONG t0 = GetTimer();
  NtClockAdvance(12345);
  EXPECT_EQ(t0 + 12345, GetTimer());
}

}  // namespace
