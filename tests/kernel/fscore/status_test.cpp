// Status words as the core reports them, the edge table of status changes, and the user
// notification queue.
#include <fscore/config_values.h>

#include "fake_optical_layer.h"
#include "control/operation_record.h"

namespace {

using StatusTest = FakeDriveTest;

// The words start zeroed, so if the query fails the caller compares against zeros rather than
// stack contents. A query can itself poll the drive, which matters to tests that count polls.
DriveStatus Words(DRIVE T) {
  DriveStatus st{};
  EXPECT_TRUE(GetDriveStatusWords(T, &st));
  return st;
}

TEST_F(StatusTest, Query_DerivesCoreBitsFromTheSlotAndTheDrive) {
  Enable();
  // Set and Clear are masks: bits named in Set must be present, those in Clear absent, and the
  // rest are not looked at. A zero mask therefore checks nothing; the second row, for example,
  // only demands that S3_WRITABLE is missing.
  struct Case {
    ULONGLONG Status1;
    ULONG Status2;
    ULONGLONG Expect1Set, Expect1Clear;
    ULONG Expect3Set, Expect3Clear;
  } cases[] = {
      // Writable: a physically writable, unprotected, recognised volume that is not full.
      {S1_PHYSWRITABLE, S2_RECOGNIZED, S1_PHYSWRITABLE, 0, S3_WRITABLE, 0},
      {S1_PHYSWRITABLE | S1_WRITEPROTECTED, S2_RECOGNIZED, 0, 0, 0, S3_WRITABLE},
      {S1_PHYSWRITABLE, S2_ATTACHED | S2_MEDIAFULL, 0, 0, 0, S3_WRITABLE},
      {S1_PHYSWRITABLE, 0, 0, 0, 0, S3_WRITABLE},
      // A BD that is write-once and rewrites is never writable.
      {S1_OPTICAL_BD | S1_OPTICAL_WRITEONCE | S1_REWRITES | S1_PHYSWRITABLE | S1_OPTICAL_REWRITABLE,
       S2_RECOGNIZED, 0, S1_PHYSWRITABLE | S1_OPTICAL_REWRITABLE, 0, S3_WRITABLE},
      // The media bits come from the core's own media state, not from the slot.
      {S1_MEDIAPRESENT | S1_PHYSMOUNTED, 0, 0, S1_MEDIAPRESENT | S1_PHYSMOUNTED, 0, 0},
      {0, S2_FORMATTING, 0, 0, S3_FORMATTING, 0},
  };
  for (const Case& c : cases) {
    fake.Status1 = c.Status1;
    fake.Status2 = c.Status2;
    DriveStatus st = Words(T);
    EXPECT_EQ(c.Expect1Set, st.Status1 & c.Expect1Set) << std::hex << c.Status1;
    EXPECT_EQ(0u, st.Status1 & c.Expect1Clear) << std::hex << c.Status1;
    EXPECT_EQ(c.Expect3Set, st.Status3 & c.Expect3Set) << std::hex << c.Status1;
    EXPECT_EQ(0u, st.Status3 & c.Expect3Clear) << std::hex << c.Status1;
  }
}

TEST_F(StatusTest, Query_PollsTheMediumWhenNoMonitorWatchesIt) {
  ULONG before = fake.Polls;
  Words(T);
  EXPECT_EQ(before, fake.Polls) << "a suspended drive is not polled";
  Enable();
  // The count is taken again because enabling the drive may poll by itself; only the poll made by
  // the query is to be measured.
  before = fake.Polls;
  Words(T);
  EXPECT_EQ(before + 1, fake.Polls);
}

TEST_F(StatusTest, Query_ReportsDisableCountsAndTheEjectButton) {
  Enable();
  D->AutoMountDisableCount = 1;
  D->AutoRewindDisableCount = 1;
  EjectNeeded(T);  // also queues an eject, which finds nothing mounted
  DriveStatus st = Words(T);
  EXPECT_TRUE(st.Status3 & S3_AUTOMOUNTDISABLED);
  EXPECT_TRUE(st.Status3 & S3_AUTOREWINDDISABLED);
  // The eject runs on the service thread, so its effect can be counted only once the queue has
  // been worked off.
  Settle();
  EXPECT_EQ(1u, fake.Unmounts) << "the rising eject button queued an eject";
  D->AutoMountDisableCount = 0;
  D->AutoRewindDisableCount = 0;
}

TEST_F(StatusTest, MediaRemoved_CoreMediaStateWinsOverTheSlot) {
  Enable();
  // The core must first believe in the medium, otherwise the removal would have no state to clear
  // and the test would prove nothing.
  MediaPhysMounted(T);
  fake.Status1 = S1_MEDIAPRESENT | S1_PHYSMOUNTED;  // the slot still claims a medium
  MediaRemoved(T);
  EXPECT_EQ(0u, Words(T).Status1 & (S1_MEDIAPRESENT | S1_PHYSMOUNTED));
}

TEST_F(StatusTest, Removal_DropsThePendingAutoMountAndQueuesAnUnmount) {
  Enable();
  D->MountOnArrival = 1;
  D->MediaKindWord &= ~MEDIA_KIND_AUTOINSERTDISABLED;  // as with a monitor and autorun
  MediaPhysMounted(T);
  // The handle is saved because removal clears the field; the later lookup needs it to show that
  // the operation record itself is gone.
  ULONG pending = D->PendingAutoMount;
  ASSERT_NE(0u, pending) << "mount on arrival queues at once";
  EXPECT_TRUE(D->CoreStatus3 & S3_AUTOMOUNTING);
  MediaRemoved(T);
  EXPECT_EQ(0u, D->PendingAutoMount);
  Settle();
  EXPECT_EQ(nullptr, LookupOperation(pending)) << "the abandoned mount is freed";
  EXPECT_EQ(0u, D->Mounted);
  EXPECT_EQ(1u, fake.Unmounts);
  EXPECT_EQ(ULONG{OPFLAG_UNMOUNT_FORCED}, fake.LastUnmountFlags) << "a medium that went is not asked about";
  EXPECT_EQ(0u, HandleTableFirstInUse(OperationHandles));
}

TEST_F(StatusTest, Arrival_NoMountWithAutorunMonitorWithoutMountOnArrival) {
  Enable();
  // With this bit clear and MountOnArrival left unset, arrival alone must not mount. The removal
  // test sets MountOnArrival and gets a mount queued from the same kind of arrival.
  D->MediaKindWord &= ~MEDIA_KIND_AUTOINSERTDISABLED;  // the monitor's MediaReady arms it
  InsertAttachedMedium();
  Settle();
  EXPECT_EQ(0u, D->Mounted);
  EXPECT_EQ(0u, D->PendingAutoMount);
}

TEST_F(StatusTest, Edges_QueueTheOperationsAndNoticesOfTheTable) {
  Enable();
  InsertAttachedMedium();
  Settle();
  // Empties the queue of what the arrival and mount produced, so the exact list compared below
  // holds only the notice of the edge under test.
  Notifications();
  fake.Unmounts = 0;

  // Actions hang on a bit changing between two status checks. Each change therefore needs its own
  // StatusChange call: setting and clearing a bit with no call between them would look like no
  // change.
  fake.Status2 |= S2_BACKGROUNDFORMATTING;
  StatusChange(T);
  EXPECT_EQ(std::vector<ULONG>{NOTIFY_BACKGROUNDFORMAT}, Notifications());
  fake.Status2 &= ~S2_BACKGROUNDFORMATTING;
  StatusChange(T);
  Settle();
  EXPECT_EQ(1u, fake.Rewinds) << "the end of a background format rewinds";

  fake.Status1 |= S1_BG_FORMAT_OPEN;
  StatusChange(T);
  fake.Status1 &= ~S1_BG_FORMAT_OPEN;
  StatusChange(T);
  Settle();
  EXPECT_EQ(1u, fake.Anchors) << "a closed background format gets its anchors";

  ULONG polls = fake.Polls;
  fake.Status2 |= S2_REWINDNEEDED;
  // While the bit is set each query polls as well. Clearing it leaves the rising rewind bit as the
  // cause of the single extra poll expected.
  D->MediaKindWord &= ~MEDIA_KIND_AUTOINSERTDISABLED;  // no polling on every query now
  StatusChange(T);
  EXPECT_EQ(polls + 1, fake.Polls);

  fake.Status2 |= S2_FLUSHNEEDED;
  StatusChange(T);
  EXPECT_EQ(0u, D->Flushed) << "new data restarts the auto-flush";
}

TEST_F(StatusTest, MediaInstanceChange_NotifiesEnableChangeAfterTheCoresOwnResume) {
  Enable();
  Notifications();
  // The first new media instance after enabling is put down to the core's own resume and reported
  // as an enable change. The second, with no resume before it, counts as a real change of medium.
  ++D->MediaInstanceCounter;
  StatusChange(T);
  EXPECT_EQ(std::vector<ULONG>{NOTIFY_ENABLECHANGE}, Notifications());
  ++D->MediaInstanceCounter;
  StatusChange(T);
  EXPECT_EQ(std::vector<ULONG>{NOTIFY_MEDIACHANGED}, Notifications());
}

TEST_F(StatusTest, Notifications_KeepOrderAndLetters) {
  // A notice sent for a drive carries its letter, while NotifyUser2 names no drive and yields
  // letter 0. As the first read leaves E in the variable, the 0 after the second shows that the
  // call overwrites it.
  NotifyUser(T, 3);
  NotifyUser2(99);  // codes of other senders pass unchanged
  ULONG letter = 1;
  EXPECT_EQ(3u, GetNotification(&letter));
  EXPECT_EQ(static_cast<ULONG>('E'), letter);
  EXPECT_EQ(99u, GetNotification(&letter));
  EXPECT_EQ(0u, letter);
  EXPECT_EQ(0u, GetNotification(&letter)) << "empty: code 0, letter 0";
  EXPECT_EQ(0u, letter);
}

}  // namespace
