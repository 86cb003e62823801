// Callback registrations: the three kinds, firing once, waits (blocking and polled), cancel,
// and the records the core refuses.
#include <fscore/callback_record.h>

#include "fake_optical_layer.h"

namespace {

using CallbacksTest = FakeDriveTest;

// Fills only the Status3 mask with its snapshot, plus the media instance in the snapshot; every
// other field stays zero. A test that watches another status word sets its mask on the returned
// record before registering it, as the Status1Low test below does.
CallbackRecord StatusRecord(ULONG Letter, ULONG MaskStatus3, ULONG SnapStatus3, ULONG SnapInstance = 0) {
  CallbackRecord r{};
  r.Letter = static_cast<USHORT>(Letter);
  r.Kind = CallbackKindDriveStatus;
  r.Watch.Masks.Status3 = MaskStatus3;
  r.Snapshot.Status.Status3 = SnapStatus3;
  r.Snapshot.Status.MediaInstance = SnapInstance;
  return r;
}

// Asks for a copy of the record and never waits, so a test can check that a callback has not fired
// yet. The handle must still be registered: a failed lookup is reported as a test failure here.
BOOLEAN Fired(ULONG Handle) {
  CallbackRecord r{};
  EXPECT_TRUE(GetCallbackRecord(Handle, &r));
  return r.Fired;
}

TEST_F(CallbacksTest, Register_RefusesBadKindLetterModeAndStaleOperation) {
  CallbackRecord bad[6] = {};
  bad[0] = StatusRecord('Q', 0, 0);  // no drive Q
  bad[1] = StatusRecord(0, 0, 0);
  bad[2] = StatusRecord('E', 0, 0);
  bad[2].Mode = 1;  // only waiters
  bad[3].Kind = 4;
  bad[4].Kind = CallbackKindUserNotification;
  // Letter is the only field set beyond Kind. The last test registers the same kind with letter 0
  // and is accepted.
  bad[4].Letter = 'E';
  bad[5].Kind = CallbackKindOpStatus;
  bad[5].Watch.OperationHandle = 0x00050001;
  for (const CallbackRecord& r : bad) EXPECT_EQ(0u, RegisterCallbackRecord(&r)) << "kind " << r.Kind;
  // A refusal must not leave a handle table entry behind either.
  EXPECT_EQ(0u, HandleTableFirstInUse(CallbackHandles));
}

TEST_F(CallbacksTest, DriveStatus_FiresOnAMaskedDifferenceOnly) {
  Enable();
  // The snapshot's S3_BUSY bit may differ from the drive's status, but the zero mask drops it from
  // the comparison.
  CallbackRecord never = StatusRecord('E', 0, S3_BUSY);
  ULONG quiet = RegisterCallbackRecord(&never);
  ASSERT_NE(0u, quiet);
  EXPECT_FALSE(Fired(quiet)) << "mask 0 and no instance: never due";
  CallbackRecord busy = StatusRecord('E', S3_USERDISABLED, 0);
  busy.Client12[0] = 0x5A;  // the client's bytes come back unchanged
  ULONG watch = RegisterCallbackRecord(&busy);
  ASSERT_NE(0u, watch);
  EXPECT_FALSE(Fired(watch));
  ASSERT_EQ(RESULT_SUCCESS, Run(OP_USERDISABLE));
  CallbackRecord back{};
  ASSERT_TRUE(GetCallbackRecord(watch, &back));
  EXPECT_EQ(1, back.Fired);
  EXPECT_EQ(0x5A, back.Client12[0]);
  EXPECT_FALSE(Fired(quiet));
  EXPECT_TRUE(CancelCallback(quiet));
  EXPECT_TRUE(CancelCallback(watch));
  EXPECT_FALSE(CancelCallback(watch)) << "stale handle";
  EXPECT_FALSE(GetCallbackRecord(watch, &back));
}

TEST_F(CallbacksTest, DriveStatus_DueAtRegistrationFiresAndTheWaitReturnsAtOnce) {
  Enable();
  // With every mask zero, only the media instance can make this record due. The snapshot lies
  // ahead of the drive: a counter of 1 gives 6, so a difference counts even when the drive's
  // number is the lower one.
  CallbackRecord r = StatusRecord('E', 0, 0, D->MediaInstanceCounter + 5);
  ULONG h = RegisterCallbackRecord(&r);
  ASSERT_NE(0u, h);
  EXPECT_TRUE(Fired(h));
  EXPECT_TRUE(WaitCallback(h));
  CancelCallback(h);
}

TEST_F(CallbacksTest, DriveStatus_WaiterBlocksUntilTheStatusChanges) {
  Enable();
  CallbackRecord r = StatusRecord('E', 0, 0);
  r.Watch.Masks.Status1Low = static_cast<ULONG>(S1_MEDIAPRESENT);
  ULONG h = RegisterCallbackRecord(&r);
  ASSERT_NE(0u, h);
  // Static because the thread body is a lambda without captures, which can still reach a static
  // local. It is assigned separately so that a repeated run takes the current drive.
  static DRIVE drive;
  drive = T;
  SystemContext* inserter = ThreadStart(
      [](ULONG_PTR) {
        ThreadSleep(700);
        MediaPhysMounted(drive);
      },
      0);
  ASSERT_NE(nullptr, inserter);
  ULONGLONG before = GetTimer();
  EXPECT_TRUE(WaitCallback(h));
  // The medium arrives 700 ms into the wait. Polling every 500 ms, as in the Windows 2000 test,
  // would notice it only at 1000.
  EXPECT_EQ(before + 700, GetTimer()) << "woken by the change, not by polling";
  CancelCallback(h);
  Settle();
}

TEST_F(CallbacksTest, Cancel_WakesTheBlockedWaiterWithTrue) {
  Enable();
  CallbackRecord r = StatusRecord('E', S3_USERDISABLED, 0);
  static ULONG handle;
  handle = RegisterCallbackRecord(&r);
  ASSERT_NE(0u, handle);
  SystemContext* canceller = ThreadStart(
      [](ULONG_PTR) {
        ThreadSleep(300);
        CancelCallback(handle);
      },
      0);
  ASSERT_NE(nullptr, canceller);
  // Nothing disables the drive in this test, so TRUE comes from the cancel alone. A caller cannot
  // take TRUE as proof that the watched status changed.
  EXPECT_TRUE(WaitCallback(handle));
  EXPECT_FALSE(WaitCallback(handle)) << "gone";
}

TEST_F(CallbacksTest, Windows2000_KindOneWaitPollsEvery500Ms) {
  Enable();
  D->RunningOnWindows2000 = 1;
  CallbackRecord r = StatusRecord('E', S3_AUTOMOUNTDISABLED, 0);
  ULONG h = RegisterCallbackRecord(&r);
  static DRIVE drive;
  drive = T;
  SystemContext* changer = ThreadStart(
      [](ULONG_PTR) {
        ThreadSleep(200);
        DriveFromTable(drive)->AutoMountDisableCount = 1;
        StatusChange(drive);
      },
      0);
  ASSERT_NE(nullptr, changer);
  ULONGLONG before = GetTimer();
  EXPECT_TRUE(WaitCallback(h));
  // The change comes at 200 ms and StatusChange does not end the wait early; the poll at 500 ms
  // finds it.
  EXPECT_EQ(before + 500, GetTimer()) << "seen at the first poll after the change";
  D->AutoMountDisableCount = 0;
  CancelCallback(h);
}

TEST_F(CallbacksTest, OpStatus_FiresWhenTheOperationMovesOrItsHandleGoes) {
  Enable();
  ULONG op = Start(OP_FLUSH);
  CallbackRecord r{};
  r.Kind = CallbackKindOpStatus;
  r.Watch.OperationHandle = op;
  // Taken after the operation was queued, so the record starts out equal to the operation's state
  // and is not due at registration.
  ASSERT_TRUE(GetOperationStatus(op, &r.Snapshot.Operation));
  ULONG h = RegisterCallbackRecord(&r);
  ASSERT_NE(0u, h);
  EXPECT_FALSE(Fired(h)) << "the snapshot is current";
  EXPECT_TRUE(WaitCallback(h)) << "polled until the operation starts";
  CancelCallback(h);

  OperationStatus done = Finish(op);
  // With the finished state as the snapshot, the operation has no further progress to report,
  // which leaves the freed handle as the only reason to fire.
  r.Snapshot.Operation = done;
  h = RegisterCallbackRecord(&r);
  EXPECT_FALSE(Fired(h));
  fscore::FreeOperation(op);
  // The check follows a progress notification, so this test does not show that freeing the handle
  // fires the callback by itself.
  ProgressChange(T);
  EXPECT_TRUE(Fired(h)) << "a handle that went away counts as a change";
  CancelCallback(h);
}

TEST_F(CallbacksTest, UserNotification_FiresOnceForTheNextNotice) {
  CallbackRecord r{};
  r.Kind = CallbackKindUserNotification;
  ULONG h = RegisterCallbackRecord(&r);
  ASSERT_NE(0u, h);
  EXPECT_FALSE(Fired(h));
  NotifyUser(T, NOTIFY_CONFIGCHANGED);
  EXPECT_TRUE(Fired(h));
  // Firing the first callback did not use up the notice, so a second registration from the same
  // record still finds it.
  ULONG h2 = RegisterCallbackRecord(&r);
  EXPECT_TRUE(Fired(h2)) << "a notice is waiting in the queue: due at registration";
  CancelCallback(h);
  CancelCallback(h2);
}

}  // namespace
