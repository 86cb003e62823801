// The drive service thread: the auto-flush and auto-rewind deadlines on the virtual clock, the
// automatic mount, and the start and stop handshakes.
#include "fake_optical_layer.h"
#include "control/operation_record.h"

namespace {

using ServiceThreadTest = FakeDriveTest;

TEST_F(ServiceThreadTest, AutoFlush_FlushesAtTheDeadlineThenRewindsAndReleases) {
  Enable();
  D->AutoRewindInterval = 15000;
  ULONGLONG reset = GetTimer();
  ResetAutoFlush(T);
  ThreadSleep(1000);
  EXPECT_EQ(0u, fake.Flushes) << "not before the deadline";
  ThreadSleep(1500);
  EXPECT_EQ(1u, fake.Flushes);
  EXPECT_EQ(reset + 2000, fake.FlushTick);
  EXPECT_EQ(0u, fake.Rewinds);
  ThreadSleep(13000);
  EXPECT_EQ(1u, fake.Rewinds);
  EXPECT_EQ(reset + 15000, fake.RewindTick);
  EXPECT_EQ(1u, fake.Releases) << "the device is let go after the rewind is queued";
  ThreadSleep(60000);
  EXPECT_EQ(1u, fake.Flushes) << "flushed and rewound: the thread sleeps until a message";
  EXPECT_EQ(1u, fake.Rewinds);
  Settle();
  EXPECT_EQ(0u, HandleTableFirstInUse(OperationHandles)) << "the core's own operations vanish";
}

// Writing that never pauses for the idle interval still gets its data flushed: each write moves
// the idle deadline, but not past the age the oldest unflushed data may reach.
TEST_F(ServiceThreadTest, AutoFlush_SteadyWritingIsFlushedOnceTheOldestDataIsOldEnough) {
  Enable();
  D->AutoRewindInterval = 900000;
  ASSERT_EQ(2000, D->AutoFlushInterval);
  ASSERT_EQ(5000, D->AutoFlushMaxAge);
  const ULONGLONG first = GetTimer();
  // A write every 0.7 s for 11.9 s (never at the instant of a flush).
  for (int write = 0; write < 17; ++write) {
    ResetAutoFlush(T);
    ThreadSleep(700);
    if (write == 7) {
      EXPECT_EQ(first + 5000, fake.FlushTick);
    }
  }
  EXPECT_EQ(2u, fake.Flushes);
  EXPECT_EQ(first + 10600, fake.FlushTick) << "the second window opened with the first write after the flush";
}

// The block layer turns automatic flushing off for each of its write passes: under steady writing
// the oldest data still reaches the disc once it is old enough.
TEST_F(ServiceThreadTest, AutoFlush_WritePassesThatTurnFlushingOffDoNotRestartTheAge) {
  Enable();
  D->AutoRewindInterval = 900000;
  const ULONGLONG first = GetTimer();
  // Passes of 650 ms with 100 ms between them; the first write the core sees is at 650 ms.
  for (int write = 0; write < 10; ++write) {
    DisableAutoFlush(T);
    ResetAutoFlush(T);
    ThreadSleep(650);
    EnableAutoFlush(T);
    ThreadSleep(100);
  }
  ASSERT_EQ(1u, fake.Flushes);
  EXPECT_EQ(first + 5900, fake.FlushTick) << "as flushing was on again once the data was 5 s old";
}

// A write that comes while a flush runs may miss it: that data is not left until writing pauses.
TEST_F(ServiceThreadTest, AutoFlush_DataWrittenDuringAFlushIsFlushedWithinItsAge) {
  Enable();
  D->AutoRewindInterval = 900000;
  fake.FlushSleepMs = 3000;  // a slow drive
  const ULONGLONG first = GetTimer();
  // A write every 0.7 s for 14 s: the first flush starts at 5 s and runs to 8 s, taking in
  // writes all along.
  for (int write = 0; write < 20; ++write) {
    ResetAutoFlush(T);
    ThreadSleep(700);
  }
  ASSERT_GE(fake.Flushes, 2u);
  EXPECT_EQ(first + 10000, fake.FlushTick) << "the writes during the first flush wait from its start";
}

// Under steady writing the drive's cache never goes idle: a flush waits for it only until newer
// writes come, or each flush would take its whole 20 s of polls and hold the next back.
TEST_F(ServiceThreadTest, AutoFlush_ACacheKeptBusyByNewerWritesDoesNotHoldTheNextFlushBack) {
  Enable();
  D->AutoRewindInterval = 900000;
  fake.Status2 |= S2_CACHE_BUSY;
  const ULONGLONG first = GetTimer();
  for (int write = 0; write < 20; ++write) {
    ResetAutoFlush(T);
    ThreadSleep(700);
  }
  fake.Status2 &= ~S2_CACHE_BUSY;
  ASSERT_GE(fake.Flushes, 2u);
  EXPECT_EQ(first + 10000, fake.FlushTick) << "the second flush comes 5 s after the first started";
}

// A change made while the write-back runs (a program writing again, the write-back's own
// repairs) restarts the quiet time. When the write-back took it in, the drive is done; when the
// drive still has it to write, it is flushed and written back in turn, not left until the next
// change comes, however long that takes.
TEST_F(ServiceThreadTest, AutoRewind_AChangeMadeDuringTheWriteBackIsWrittenBackInTurn) {
  struct Case {
    const char* What;
    ULONG LeftAfterFirstRewind;  // what the drive reports once the first write-back ended
    ULONG Flushes, Rewinds;
  } cases[] = {
      {"taken in by the write-back", 0, 1, 1},
      {"left for the next write-back", S2_FLUSHNEEDED | S2_REWINDNEEDED, 2, 2},
  };
  Enable();
  D->AutoRewindInterval = 15000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fake.Flushes = fake.Rewinds = 0;
    ULONGLONG changed = 0;
    fake.OnRewind = [&] {
      if (fake.Rewinds != 1) {
        fake.Status2 &= ~(S2_FLUSHNEEDED | S2_REWINDNEEDED);
        return;
      }
      changed = GetTimer();
      ResetAutoFlush(T);
      fake.Status2 |= c.LeftAfterFirstRewind;
    };
    ResetAutoFlush(T);
    ThreadSleep(16000);
    ASSERT_EQ(1u, fake.Rewinds);
    ThreadSleep(60000);
    EXPECT_EQ(c.Flushes, fake.Flushes);
    EXPECT_EQ(c.Rewinds, fake.Rewinds);
    if (c.Rewinds == 2) {
      EXPECT_EQ(changed + 15000, fake.RewindTick) << "the quiet time counts from the change";
    }
    EXPECT_EQ(0u, fake.Status2 & S2_REWINDNEEDED);
    EXPECT_TRUE(D->Flushed && D->Rewound);
  }
  fake.OnRewind = nullptr;
}

TEST_F(ServiceThreadTest, AutoFlush_DisabledHoldsOffUntilEnabledAgain) {
  Enable();
  DisableAutoFlush(T);
  ResetAutoFlush(T);
  ThreadSleep(5000);
  EXPECT_EQ(0u, fake.Flushes);
  DriveStatus st;
  GetDriveStatusWords(T, &st);
  EXPECT_TRUE(st.Status3 & S3_AUTOFLUSHDISABLED);
  EnableAutoFlush(T);  // restarts the deadline from now
  ULONGLONG enabled = GetTimer();
  ThreadSleep(2500);
  EXPECT_EQ(1u, fake.Flushes);
  EXPECT_EQ(enabled + 2000, fake.FlushTick);
  EnableAutoFlush(T);  // at 0 already: no effect
  EXPECT_EQ(0u, D->AutoFlushDisableCount);
}

TEST_F(ServiceThreadTest, NextDeadline_FollowsTheFlushAndRewindMarks) {
  Enable();
  ULONG now = static_cast<ULONG>(GetTimer());
  struct Case {
    ULONG Suspend, FlushOff, RewindOff;
    UCHAR Flushed, Rewound;
    LONG FlushIn, RewindIn;
    LONG Expected;
  } cases[] = {
      {1, 0, 0, 0, 0, 500, 900, -1},   // suspended
      {0, 1, 0, 0, 0, 500, 900, -1},   // auto-flush off
      {0, 0, 0, 0, 0, 500, 900, 500},  // the flush comes first
      {0, 0, 0, 0, 0, -50, 900, 0},    // past: never below 0
      {0, 0, 0, 1, 0, 500, 900, 900},  // flushed: the rewind
      {0, 0, 1, 1, 0, 500, 900, -1},   // rewind off
      {0, 0, 0, 1, 1, 500, 900, -1},   // both done
  };
  for (const Case& c : cases) {
    D->SuspendCount = c.Suspend;
    D->AutoFlushDisableCount = c.FlushOff;
    D->AutoRewindDisableCount = c.RewindOff;
    D->Flushed = c.Flushed;
    D->Rewound = c.Rewound;
    D->FlushDeadline = static_cast<LONG>(now + c.FlushIn);
    D->RewindDeadline = static_cast<LONG>(now + c.RewindIn);
    EXPECT_EQ(c.Expected, NextDeadline(D)) << "case expecting " << c.Expected;
  }
  D->SuspendCount = 0;
  D->AutoFlushDisableCount = 0;
  D->AutoRewindDisableCount = 0;
  D->Flushed = D->Rewound = 1;
}

TEST_F(ServiceThreadTest, AutoMount_MediumArrivalWithoutMonitorMountsOnce) {
  Enable();
  ASSERT_TRUE(D->MediaKindWord & MEDIA_KIND_AUTOINSERTDISABLED) << "no monitor: the core polls";
  InsertAttachedMedium();
  Settle();
  EXPECT_EQ(1u, D->Mounted);
  EXPECT_EQ(0u, D->PendingAutoMount);
  EXPECT_EQ(0u, D->AutoMountDue);
  EXPECT_EQ(0u, D->CoreStatus3 & (S3_AUTOMOUNTING | S3_MOUNTING));
  EXPECT_EQ(0u, HandleTableFirstInUse(OperationHandles)) << "the automatic mount is freed";
}

TEST_F(ServiceThreadTest, AutoMount_NotWhileDisabledByTheUser) {
  Enable();
  D->AutoMountDisableCount = 1;
  InsertAttachedMedium();
  Settle();
  EXPECT_EQ(0u, D->Mounted);
  EXPECT_EQ(0u, D->PendingAutoMount);
}

TEST_F(ServiceThreadTest, Stop_RunsWhatWasQueuedBeforeTheStopMessage) {
  Enable();
  fake.FlushSleepMs = 100;
  ULONG h = Start(OP_FLUSH);
  ReleaseDrive(T);  // returns once the thread has unblocked it on its way out
  T = nullptr;
  EXPECT_EQ(1u, fake.Flushes);
  EXPECT_TRUE(IsOperationDone(h));
  EXPECT_TRUE(fscore::FreeOperation(h));
}

}  // namespace
