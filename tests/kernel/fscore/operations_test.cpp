// Drive operations: queueing, the life cycle of a record, dispatch by type and suspend state,
// resume and suspend, mount results, error codes, and the eject decision tree.
#include <fscore/config_values.h>

#include "fake_optical_layer.h"
#include "control/operation_record.h"

namespace {

using OperationsTest = FakeDriveTest;

// The test thread holds the lock from Start on, so the record can be looked at in its queued
// state; Finish is what lets it run to its end. The steps after it use one handle on purpose: once
// the first free has succeeded, status and abort fail for it, while IsOperationDone answers true,
// so a caller that polls a freed handle still gets out of its loop.
TEST_F(OperationsTest, Lifecycle_QueuedThenFinishedThenFreedHandleGoesStale) {
  Enable();
  ULONG h = Start(OP_FLUSH);
  ASSERT_NE(0u, h);
  OperationStatus s{};
  ASSERT_TRUE(GetOperationStatus(h, &s));
  EXPECT_EQ(OPSTATE_QUEUED, s.State) << "the thread cannot run while the caller holds the lock";
  EXPECT_FALSE(IsOperationDone(h));
  s = Finish(h);
  EXPECT_EQ(OPSTATE_FINISHED, s.State);
  EXPECT_EQ(RESULT_SUCCESS, s.Result);
  EXPECT_EQ(1u, fake.Flushes);
  EXPECT_TRUE(fscore::FreeOperation(h));
  EXPECT_FALSE(fscore::FreeOperation(h)) << "a second free finds a stale handle";
  EXPECT_FALSE(GetOperationStatus(h, &s));
  EXPECT_FALSE(fscore::AbortOperation(h));
  EXPECT_TRUE(IsOperationDone(h)) << "a stale handle counts as done";
}

TEST_F(OperationsTest, Queue_RefusesTheThreadsOwnMessagesAndOversizedData) {
  // Both types come back as handle 0, the value that stands for no operation, so callers test the
  // handle and need no error code.
  EXPECT_EQ(0u, Start(0));
  EXPECT_EQ(0u, Start(0xFFFFFFFF));
  // One byte over the limit, the smallest size that has to be refused.
  static UCHAR big[OPERATION_DATA_LIMIT + 1];
  EXPECT_EQ(0u, T->StartOperation(T, 0, OP_MOUNT, 0, nullptr, nullptr, sizeof(big), big));
  EXPECT_EQ(0u, HandleTableFirstInUse(OperationHandles)) << "a refused operation leaves no record";
}

// The record is inspected between StartOperation and Finish, while it is still queued. The
// 34-character name is kept as its first 15, "A-FORMAT-NAME-T", and the 80-character label as 49.
// Both comparisons read up to the terminating zero, so they also check that the cut text is
// terminated.
TEST_F(OperationsTest, Queue_CutsNameAndLabelToTheirFieldsAndCopiesTheData) {
  const CHAR* name = "A-FORMAT-NAME-THAT-IS-FAR-TOO-LONG";
  std::u16string label(80, u'L');
  UCHAR data[3] = {1, 2, 3};
  ULONG h = T->StartOperation(T, 0, OP_MOUNT, 1, name, label.c_str(), sizeof(data), data);
  ASSERT_NE(0u, h);
  // Changing the buffer after queueing tells a copy from a kept pointer: a record that only
  // pointed here would read 9 below, not 1.
  data[0] = 9;  // the caller's buffer is its own again
  OperationRecord* r = LookupOperation(h);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(std::string(name, 15), std::string(r->FormatName));
  EXPECT_EQ(std::u16string(49, u'L'), std::u16string(r->Label));
  ASSERT_EQ(3u, r->DataLength);
  EXPECT_EQ(1, static_cast<UCHAR*>(r->Data)[0]);
  EXPECT_EQ(1u, D->MountQueued);
  Finish(h);
  fscore::FreeOperation(h);
}

// Enable is not called, so the drive is still suspended with a count of 1. OP_USERENABLE reports
// success here and yet the count is 1 at the end: success of that operation does not by itself
// mean that the drive resumed.
TEST_F(OperationsTest, SuspendedDrive_RefusesMediaOperationsWithDisabled) {
  struct Case {
    ULONG Type;
    ULONG Expected;
  } cases[] = {
      {OP_UNMOUNT, RESULT_DISABLED},   {OP_REWIND, RESULT_DISABLED},
      {OP_RETENSION, RESULT_DISABLED}, {OP_PREPAREFORWRITES, RESULT_DISABLED},
      {OP_FLUSH, RESULT_DISABLED},     {OP_PARTITION, RESULT_DISABLED},
      {OP_WRITEANCHORS, RESULT_DISABLED}, {20, RESULT_DISABLED},
      {OP_ENABLEWRITES, RESULT_SUCCESS},  {OP_USERENABLE, RESULT_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, Run(c.Type)) << "type " << c.Type;
  // The counters are added up, so one check covers three slots: the sum is 0 only when none of
  // them was called.
  EXPECT_EQ(0u, fake.Flushes + fake.Rewinds + fake.Anchors);
  EXPECT_EQ(1u, fake.Utilities) << "only OP_ENABLEWRITES reaches the Utility slot";
  EXPECT_EQ(1u, D->SuspendCount);
}

TEST_F(OperationsTest, ActiveDrive_HandsUtilityTypesToTheUtilitySlot) {
  Enable();
  // The elements are spelled ULONG{...} because a braced list in a range-for must have a single
  // element type.
  for (ULONG type : {ULONG{OP_RETENSION}, ULONG{OP_PREPAREFORWRITES}, ULONG{OP_PARTITION}, ULONG{OP_ENABLEWRITES}, ULONG{20}}) {
    EXPECT_EQ(RESULT_SUCCESS, Run(type));
    EXPECT_EQ(type, fake.LastUtilityType);
  }
  // With no error reported by the layer, a refusing slot yields the general RESULT_FAILURE; the
  // next test shows a reported code taking its place.
  fake.UtilityAnswer = 0;
  EXPECT_EQ(RESULT_FAILURE, Run(OP_PARTITION));
}

TEST_F(OperationsTest, FailedSlot_ResultIsTheFirstReportedError) {
  Enable();
  fake.UtilityAnswer = 0;
  fake.ReportOnFailure[0] = RESULT_WRITEPROTECTED;
  fake.ReportOnFailure[1] = RESULT_MEDIAFULL;
  EXPECT_EQ(RESULT_WRITEPROTECTED, Run(OP_PARTITION));
  // The second run reports only RESULT_MEDIAFULL. Had the write-protect code of the first run
  // survived, it would still be the first one and would be returned again.
  fake.ReportOnFailure[0] = RESULT_MEDIAFULL;
  fake.ReportOnFailure[1] = 0;
  EXPECT_EQ(RESULT_MEDIAFULL, Run(OP_PARTITION)) << "the code is cleared when an operation starts";
}

// The second request succeeds without calling the layer, and the suspend count stops at 0. A count
// lowered twice would no longer match a single later disable.
TEST_F(OperationsTest, Enable_TwiceEnablesOnce) {
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_ENABLE));
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_ENABLE));
  EXPECT_EQ(1u, fake.Enables);
  EXPECT_EQ(0u, D->SuspendCount);
}

TEST_F(OperationsTest, Enable_FailingDeviceLeavesTheDriveUserDisabled) {
  fake.EnableAnswer = 0;
  EXPECT_EQ(RESULT_FAILURE, Run(OP_ENABLE));
  EXPECT_EQ(1u, D->SuspendCount);
  EXPECT_EQ(1, D->UserDisabled);
}

// The OP_ENABLE in the middle returns success although the drive stays suspended, so a caller has
// to read the status words to learn whether the drive is active.
TEST_F(OperationsTest, UserDisable_OnlyUserEnableResumes) {
  Enable();
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_USERDISABLE));
  EXPECT_EQ(1u, fake.Disables);
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_ENABLE));
  EXPECT_EQ(1u, D->SuspendCount) << "an enable does not undo the user's disable";
  DriveStatus st;
  GetDriveStatusWords(T, &st);
  EXPECT_TRUE(st.Status3 & S3_USERDISABLED);
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_USERENABLE));
  EXPECT_EQ(0u, D->SuspendCount);
  EXPECT_EQ(0, D->UserDisabled);
  // One call comes from Enable at the top and one from OP_USERENABLE; the refused OP_ENABLE added
  // none.
  EXPECT_EQ(2u, fake.Enables);
}

TEST_F(OperationsTest, Disable_DismountsAMountedVolumeAndBumpsTheMediaInstance) {
  Enable();
  InsertAttachedMedium();
  Settle();
  ASSERT_EQ(1u, D->Mounted);
  ULONG before = D->MediaInstanceCounter;
  // Mounting may itself have gone through the Unmount slot, so the count is cleared to leave only
  // what the disable does.
  fake.Unmounts = 0;
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_DISABLE));
  EXPECT_EQ(0u, D->Mounted);
  EXPECT_EQ(1u, fake.Unmounts);
  EXPECT_EQ(0u, fake.LastUnmountFlags);
  EXPECT_EQ(before + 1, D->MediaInstanceCounter);
  EXPECT_EQ(1u, D->SuspendCount);
  EXPECT_EQ(1u, fake.Disables);
}

TEST_F(OperationsTest, Mount_StaleMediaInstanceFinishesWithMediaChanged) {
  Enable();
  InsertAttachedMedium();
  Settle();
  ASSERT_EQ(RESULT_SUCCESS, Run(OP_MOUNT));  // a remount moves the instance on
  ULONG unmounts = fake.Unmounts;
  // One less than the current counter can never match it. The assertion below keeps the value from
  // being 0, so the operation carries a real instance number.
  ULONG stale = D->MediaInstanceCounter - 1;
  ASSERT_NE(0u, stale);
  EXPECT_EQ(RESULT_MEDIACHANGED, Run(OP_MOUNT, 0, stale));
  EXPECT_EQ(unmounts, fake.Unmounts) << "nothing was dismounted or walked";
}

TEST_F(OperationsTest, Mount_WithoutAttachedFailsAndSucceedsOnceAttached) {
  Enable();
  EXPECT_EQ(RESULT_FAILURE, Run(OP_MOUNT));
  EXPECT_EQ(0u, D->Mounted);
  EXPECT_EQ(0u, fake.LastUnmountFlags) << "the failed walk lets go with Unmount 0";
  fake.Status2 = S2_RECOGNIZED | S2_ATTACHED;
  fake.Status1 = S1_DUALLAYER;
  // Reading the notifications also empties them, so the code looked for below can only come from
  // the second mount.
  Notifications();
  // Taken after the failed mount, so the difference of 1 belongs to the successful one alone.
  ULONG before = D->MediaInstanceCounter;
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_MOUNT));
  EXPECT_EQ(1u, D->Mounted);
  EXPECT_EQ(before + 1, D->MediaInstanceCounter);
  std::vector<ULONG> codes = Notifications();
  EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), NOTIFY_DUALLAYER));
  EXPECT_EQ(0u, D->MountQueued);
}

// A mount is not turned away with RESULT_DISABLED like the media operations in the table above.
// MountQueued has to fall back to 0 on this path too, though no mount walk is made.
TEST_F(OperationsTest, Mount_OnSuspendedDriveGoesToTheUtilitySlot) {
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_MOUNT));
  EXPECT_EQ(OP_MOUNT, fake.LastUtilityType);
  EXPECT_EQ(0u, D->MountQueued);
}

TEST_F(OperationsTest, Abort_QueuedOperationReadsAbortedAtOnceAndNeverRuns) {
  Enable();
  ULONG h = Start(OP_FLUSH);
  ASSERT_TRUE(fscore::AbortOperation(h));
  OperationStatus s{};
  ASSERT_TRUE(GetOperationStatus(h, &s));
  // Abort marks the record but does not take it off the queue: Result and Aborted change at once,
  // while State stays queued until the drive's thread reaches the record.
  EXPECT_EQ(OPSTATE_QUEUED, s.State);
  EXPECT_EQ(RESULT_ABORTED, s.Result);
  EXPECT_EQ(1, s.Aborted);
  s = Finish(h);
  EXPECT_EQ(RESULT_ABORTED, s.Result);
  EXPECT_EQ(0u, fake.Flushes);
  EXPECT_EQ(0u, fake.Aborts) << "a queued operation is not running: the slot is not asked";
  fscore::FreeOperation(h);
}

TEST_F(OperationsTest, Abort_RunningOperationAsksTheAbortSlotOnce) {
  Enable();
  // The flush has to last long enough for the wait below to catch it running and for both aborts
  // to arrive before it ends.
  fake.FlushSleepMs = 1000;
  ULONG h = Start(OP_FLUSH);
  ASSERT_TRUE(WaitInCore([&] { return fake.Flushes != 0; }, "the flush to start"));
  EXPECT_TRUE(fscore::AbortOperation(h));
  // A repeated abort is still accepted, but the layer is not asked a second time.
  EXPECT_TRUE(fscore::AbortOperation(h));
  EXPECT_EQ(1u, fake.Aborts);
  EXPECT_EQ(RESULT_ABORTED, Finish(h).Result);
  fscore::FreeOperation(h);
}

// A running record cannot go away under the thread that works on it. The free only leaves a
// request, a second free is refused from then on, and the record disappears when the operation
// ends, which Settle waits for.
TEST_F(OperationsTest, Free_WhileRunningDiscardsTheRecordAtItsEnd) {
  Enable();
  fake.FlushSleepMs = 500;
  ULONG h = Start(OP_FLUSH);
  ASSERT_TRUE(WaitInCore([&] { return fake.Flushes != 0; }, "the flush to start"));
  EXPECT_TRUE(fscore::FreeOperation(h));
  EXPECT_FALSE(fscore::FreeOperation(h)) << "free was requested already";
  Settle();
  EXPECT_EQ(nullptr, LookupOperation(h));
}

TEST_F(OperationsTest, Status_ReportsElapsedMonotonicTimeAndLargestProgress) {
  Enable();
  fake.FlushSleepMs = 3000;
  fake.HasProgress = 1;
  fake.Progress.Words[PROGRESS_WORD_MAXIMUM] = 100;
  fake.Progress.Words[PROGRESS_WORD_VALUE] = 40;
  ULONG h = Start(OP_FLUSH);
  ASSERT_TRUE(WaitInCore([&] { return fake.Flushes != 0; }, "the flush to start"));
  OperationStatus s{};
  ASSERT_TRUE(GetOperationStatus(h, &s));
  EXPECT_EQ(OPSTATE_RUNNING, s.State);
  // The layer now reports 10 after 40, and the finished record must still show 40 of 100.
  fake.Progress.Words[PROGRESS_WORD_VALUE] = 10;  // a smaller value does not undo the larger
  s = Finish(h);
  EXPECT_EQ(100u, s.Progress.Words[PROGRESS_WORD_MAXIMUM]);
  EXPECT_EQ(40u, s.Progress.Words[PROGRESS_WORD_VALUE]);
  // The elapsed word counts whole seconds: the flush sleeps 3000 ms, which gives 3.
  EXPECT_EQ(3u, s.Progress.Words[OPSTATUS_WORD_ELAPSED]);
  fscore::FreeOperation(h);
}

// The busy bit is never cleared, so only the poll limit ends the wait: 80 times 250 ms is 20000
// ms, read as 20 seconds. Running out of polls is no error; the result is success and Flushed is
// set all the same.
TEST_F(OperationsTest, Flush_PollsAtMost80TimesWhileTheCacheStaysBusy) {
  Enable();
  fake.Status2 = S2_CACHE_BUSY;
  ULONG h = Start(OP_FLUSH);
  OperationStatus s = Finish(h);
  EXPECT_EQ(RESULT_SUCCESS, s.Result);
  EXPECT_EQ(20u, s.Progress.Words[OPSTATUS_WORD_ELAPSED]) << "80 polls of 250 ms";
  EXPECT_EQ(1u, D->Flushed);
  fscore::FreeOperation(h);
}

TEST_F(OperationsTest, Flush_WithTheCacheIdleEndsWithoutAPollInterval) {
  Enable();
  const ULONGLONG started = GetTimer();
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_FLUSH));
  EXPECT_LT(GetTimer() - started, 250u) << "nothing left to write: no pause before the look";
  EXPECT_EQ(1u, fake.Flushes);
  EXPECT_EQ(1u, D->Flushed);
}

// A caller that runs a short operation itself (a program's flush of a file, a write-through
// close) is not held for a whole long-operation poll.
TEST_F(OperationsTest, RunDriveOperation_ShortOperationReturnsBeforeALongPoll) {
  Enable();
  const ULONGLONG before = GetTimer();
  EXPECT_EQ(RESULT_SUCCESS, RunDriveOperation(D, OP_FLUSH, 0));
  // The limit is 100 ms: a call begun at 5000 must be back before the timer reads 5100.
  EXPECT_GT(before + 100, GetTimer()) << "the caller waited a whole long-operation poll";
  EXPECT_EQ(1u, fake.Flushes);
}

TEST_F(OperationsTest, Flush_MediaDamagedErrorNotifiesTheUser) {
  Enable();
  Notifications();
  fake.FlushAnswer = 0;
  fake.ReportOnFailure[0] = RESULT_MEDIADAMAGED;
  EXPECT_EQ(RESULT_MEDIADAMAGED, Run(OP_FLUSH));
  std::vector<ULONG> codes = Notifications();
  EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), NOTIFY_MEDIADAMAGED));
}

// The eject is a second operation that the format starts by itself, so no caller holds its handle
// and nobody else would free its record. The test frees only its own handle and then expects an
// empty table.
TEST_F(OperationsTest, Format_WithEjectAfterFormatLeavesNoRecordBehind) {
  if (!SetPCLongValue(PC_EJECTAFTERFORMAT, 1)) GTEST_SKIP() << "item not settable here";
  Enable();
  fake.Status2 = S2_RECOGNIZED | S2_ATTACHED;
  ULONG h = T->StartOperation(T, 0, OP_MOUNT, OPFLAG_MOUNT_FORMAT, "UDF", u"DISC", 0, nullptr);
  EXPECT_EQ(RESULT_SUCCESS, Finish(h).Result);
  fscore::FreeOperation(h);
  // The eject runs after the format has finished, so the flags and the table can be checked only
  // once the drive is idle.
  Settle();
  SetPCLongValue(PC_EJECTAFTERFORMAT, 0);
  EXPECT_EQ(OPFLAG_UNMOUNT_EJECT, fake.LastUnmountFlags) << "the eject ran";
  EXPECT_EQ(0u, HandleTableFirstInUse(OperationHandles));
}

// --- the eject decision tree ---

struct EjectTest : FakeDriveTest {
  // The counter and the notifications are cleared last because enabling and mounting can leave
  // traces in both. If the assertion fails, the test body is not run, so each test may rely on a
  // mounted volume.
  void SetUp() override {
    FakeDriveTest::SetUp();
    Enable();
    InsertAttachedMedium();
    Settle();
    ASSERT_EQ(1u, D->Mounted);
    fake.Unmounts = 0;
    Notifications();
  }
  // Neither setting is tied to a drive, so it would carry over into later tests if left in place.
  void TearDown() override {
    SetPCLongValue(PC_NOTIFYEJECTREQUEST, 0);
    SetEjectBlock(0);
    FakeDriveTest::TearDown();
  }
};

TEST_F(EjectTest, Plain_DismountsWithTheCallersFlags) {
  ULONG before = D->MediaInstanceCounter;
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT | OPFLAG_UNMOUNT_CLOSESESSION));
  EXPECT_EQ(1u, fake.Unmounts);
  EXPECT_EQ(OPFLAG_UNMOUNT_EJECT | OPFLAG_UNMOUNT_CLOSESESSION, fake.LastUnmountFlags);
  EXPECT_EQ(0u, D->Mounted);
  EXPECT_EQ(before + 1, D->MediaInstanceCounter);
}

// With the item set, an eject request only produces a notification and the volume stays mounted.
// The application's reply is the same request with OPFLAG_UNMOUNT_ANSWER added, and that flag is
// what keeps it from being handed over again.
TEST_F(EjectTest, NotifyEjectRequest_HandsTheRequestToTheApplicationUntilItAnswers) {
  if (!SetPCLongValue(PC_NOTIFYEJECTREQUEST, 1)) GTEST_SKIP() << "item not settable here";
  Run(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT);
  EXPECT_EQ(0u, fake.Unmounts);
  EXPECT_EQ(1u, D->Mounted);
  EXPECT_EQ(std::vector<ULONG>{NOTIFY_EJECTREQUEST}, Notifications());
  Run(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT | OPFLAG_UNMOUNT_ANSWER);
  EXPECT_EQ(1u, fake.Unmounts);
  EXPECT_EQ(0u, D->Mounted);
}

// The sleeps add up, so the requests come at 0, 9000 and 10000 ms. The first opens the window, the
// second falls inside it, and the third finds it over: that one is still refused and notified, but
// it lifts the block, so only the fourth ejects.
TEST_F(EjectTest, Block_LapsesTenSecondsAfterTheFirstUnansweredRequest) {
  SetEjectBlock(1);
  struct Step {
    ULONG SleepMs;
    BOOLEAN BlockAfter;
  } steps[] = {{0, 1}, {9000, 1}, {1000, 0}};
  for (const Step& s : steps) {
    if (s.SleepMs) ThreadSleep(s.SleepMs);
    Run(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT);
    EXPECT_EQ(std::vector<ULONG>{NOTIFY_EJECTBLOCKED}, Notifications()) << "after " << s.SleepMs;
    EXPECT_EQ(s.BlockAfter, IsEjectBlocked()) << "after " << s.SleepMs;
    EXPECT_EQ(0u, fake.Unmounts);
  }
  Run(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT);
  EXPECT_EQ(1u, fake.Unmounts) << "with the block gone the next request ejects";
}

TEST_F(EjectTest, Block_HeartbeatStartsAFreshWindow) {
  SetEjectBlock(1);
  Run(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT);
  ThreadSleep(9000);
  EjectBlockHeartbeat();
  // The second request comes 11 s after the first, which would have lifted the block, but only 2 s
  // after the heartbeat, well within a new window.
  ThreadSleep(2000);
  Run(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT);
  EXPECT_TRUE(IsEjectBlocked()) << "the heartbeat restarted the window";
}

// The block covers a plain dismount as well as an eject, but silently, since only an eject request
// notifies. OPFLAG_UNMOUNT_IGNOREBLOCK gets past it while the block stays set.
TEST_F(EjectTest, Block_KeepsAWritableVolumeMountedUnlessIgnored) {
  SetEjectBlock(1);
  Run(OP_UNMOUNT, 0);  // not an eject: no notification, nothing done
  EXPECT_TRUE(Notifications().empty());
  EXPECT_EQ(0u, fake.Unmounts);
  Run(OP_UNMOUNT, OPFLAG_UNMOUNT_IGNOREBLOCK);
  EXPECT_EQ(1u, fake.Unmounts);
}

// The block is set and the request is an eject, the combination refused in the tests above;
// OPFLAG_UNMOUNT_FORCED alone makes the difference.
TEST_F(EjectTest, Forced_SkipsEveryCheck) {
  SetEjectBlock(1);
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_UNMOUNT, OPFLAG_UNMOUNT_FORCED | OPFLAG_UNMOUNT_EJECT));
  EXPECT_EQ(1u, fake.Unmounts);
  EXPECT_EQ(0u, D->WalkDone);
}

}  // namespace
