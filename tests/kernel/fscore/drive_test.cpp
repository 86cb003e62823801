// Drives: attach and release, the drive list, the drive lock and the locked slot calls.
#include <fscore/core.h>

#include "core_fixture.h"
#include "control/locked_slots.h"

namespace {

using DriveTest = CoreFixture;

// Attaches drives to the core and checks the drive list, the handles and slot data kept per drive,
// the drive lock and the slot calls made under it. AttachDrive hands out the table of slots, and
// DriveFromTable leads from it to the Drive with the lock and counters. Small functions placed in
// the slots count their calls in file-level variables, which a test zeroes before use. A test
// releases what it attached, since the drive list is shared.
ULONG destroys = 0;
VOID CountDestroy(DRIVE) { ++destroys; }

TEST_F(DriveTest, AttachNeedsALetterAndTheNewestDriveWins) {
  EXPECT_EQ(nullptr, AttachDrive(0, 0));
  EXPECT_EQ(nullptr, DriveList) << "nothing is left of a failed attach";
  DRIVE first = AttachDrive('e', 0);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(static_cast<ULONG>('E'), GetDriveLetter(first));
  DRIVE second = AttachDrive('E', 0);
  ASSERT_NE(nullptr, second);
  // Both drives now carry 'E', because the attach turned 'e' into upper case.
  EXPECT_EQ(DriveFromTable(second), FindDriveByLetter('E'));
  EXPECT_EQ(nullptr, FindDriveByLetter('e')) << "no case folding";
  Drive* d = DriveFromTable(second);
  EXPECT_EQ(1u, d->SuspendCount);
  EXPECT_EQ(2000, d->AutoFlushInterval);
  EXPECT_EQ(900000, d->AutoRewindInterval);
  EXPECT_NE(nullptr, d->ServiceThread);
  destroys = 0;
  second->Destroy = CountDestroy;
  ReleaseDrive(second);  // never enabled: no dismount, but the thread stops and Destroy runs
  EXPECT_EQ(1u, destroys);
  // Releasing the newer drive must unlink only that one, so the older 'E' is found again.
  EXPECT_EQ(DriveFromTable(first), FindDriveByLetter('E'));
  ReleaseDrive(first);
  EXPECT_EQ(nullptr, DriveList);
  ReleaseDrive(nullptr);
}

TEST_F(DriveTest, HandlesAndSlotDataAreKeptPerDrive) {
  DRIVE t = AttachDrive('F', 0);
  ASSERT_NE(nullptr, t);
  EXPECT_TRUE(SetOpticalHandle(t, 11));
  EXPECT_TRUE(SetBlockHandle(t, 22));
  EXPECT_TRUE(SetMediaHandle(t, 33));
  EXPECT_TRUE(SetDriveHandle(t, 44));
  EXPECT_TRUE(SetEDMHandle(t, 55));
  EXPECT_EQ(11u, GetOpticalHandle(t));
  EXPECT_EQ(22u, GetBlockHandle(t));
  EXPECT_EQ(33u, GetMediaHandle(t));
  EXPECT_EQ(44u, GetDriveHandle(t));
  EXPECT_EQ(7u, SetFormatterSlotData(t, 15, 7));
  EXPECT_EQ(7u, GetFormatterSlotData(t, 15));
  // Index 15 was the last accepted one; the 9 written here must not read back.
  SetFormatterSlotData(t, 16, 9);  // out of range: ignored
  EXPECT_EQ(0u, GetFormatterSlotData(t, 16));
  ReleaseDrive(t);
}

ULONG realAppend = 0;
BOOLEAN RealAppend(DRIVE, ULONG, ULONG* Address) {
  ++realAppend;
  *Address = 1234;
  return 1;
}
DRIVE_FILE RealCreate(DRIVE, PathRecord*, LONG) { return reinterpret_cast<DRIVE_FILE>(0x100); }
ULONG closes = 0;
VOID RealClose(DRIVE, DRIVE_FILE, LONGLONG*) { ++closes; }

TEST_F(DriveTest, FileSlotsFallBackToDefaultsWhileTheDriveIsHeld) {
  DRIVE t = AttachDrive('G', 0);
  ASSERT_NE(nullptr, t);
  Drive* d = DriveFromTable(t);
  closes = realAppend = 0;
  t->Create = RealCreate;
  t->Close = RealClose;
  t->GetAppendAddress = RealAppend;
  EXPECT_EQ(reinterpret_cast<DRIVE_FILE>(0x100), CallLocked<&DriveOperationTable::Create>(d, nullptr, 0L));
  // A mount holds the drive: a create fails at once, a close is dropped.
  d->Lock.Exclusive = 1;
  // The flag was set by hand, not through DriveLockExclusive, so this thread does not count as the
  // holder.
  EXPECT_EQ(nullptr, CallLocked<&DriveOperationTable::Create>(d, nullptr, 0L));
  LockedClose(d, nullptr, nullptr);
  // LockedClose returns nothing, so the counter is what shows that the call was dropped.
  EXPECT_EQ(0u, closes);
  d->Lock.Exclusive = 0;
  LockedClose(d, nullptr, nullptr);
  EXPECT_EQ(1u, closes);
  // The exclusive holder itself (a dismount purging its volume) reaches the real slots.
  DriveLockExclusive(d);
  EXPECT_EQ(reinterpret_cast<DRIVE_FILE>(0x100), CallLocked<&DriveOperationTable::Create>(d, nullptr, 0L));
  LockedClose(d, nullptr, nullptr);
  EXPECT_EQ(2u, closes);
  DriveLockRelease(d);
  ULONG address = 0;
  // One past the current instance stands for a medium that is no longer the drive's.
  EXPECT_FALSE(LockedGetAppendAddress(d, d->MediaInstanceCounter + 1, 0, &address));
  EXPECT_EQ(0u, realAppend) << "a stale medium instance never reaches the slot";
  EXPECT_TRUE(LockedGetAppendAddress(d, d->MediaInstanceCounter, 0, &address));
  EXPECT_EQ(1234u, address);
  ReleaseDrive(t);
}

struct SharedUser {
  Drive* D;
  bool Released = false;
};

TEST_F(DriveTest, ExclusiveHolderWaitsForSharedUsersToLeave) {
  DRIVE t = AttachDrive('H', 0);
  ASSERT_NE(nullptr, t);
  Drive* d = DriveFromTable(t);
  ASSERT_TRUE(DriveLockTryShared(d));
  // The thread's lambda captures nothing, so it can reach the user only through static storage.
  static SharedUser user;
  user = {d, false};
  SystemContext* other = ThreadStart(
      [](ULONG_PTR) {
        ThreadSleep(100);
        // Set before the leave: once the shared use ends, the waiting thread may run and read it.
        user.Released = true;
        DriveLockLeaveShared(user.D);
      },
      0);
  ASSERT_NE(nullptr, other);
  // The shared use taken above is given back by the other thread, and this call must block until
  // then.
  DriveLockExclusive(d);
  EXPECT_TRUE(user.Released);
  EXPECT_FALSE(DriveLockTryShared(d)) << "no shared user gets in past an exclusive holder";
  DriveLockRelease(d);
  EXPECT_TRUE(DriveLockTryShared(d));
  DriveLockLeaveShared(d);
  ReleaseDrive(t);
}

TEST_F(DriveTest, PurgeLeavesADriveWithOpenFilesAlone) {
  DRIVE t = AttachDrive('I', 0);
  ASSERT_NE(nullptr, t);
  Drive* d = DriveFromTable(t);
  // Mount and open files are faked in the fields, without a real volume.
  d->Mounted = 1;
  d->LastStatus3 = S3_FILESOPEN;
  ULONG before = d->MediaInstanceCounter;
  PurgeDrive(t);
  EXPECT_EQ(1u, d->Mounted);
  EXPECT_EQ(before, d->MediaInstanceCounter);
  // Takes the faked mount back, so that the release finds no volume to dismount.
  d->Mounted = 0;
  ReleaseDrive(t);
}

}  // namespace
