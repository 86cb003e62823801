// Byte-range locks: the conflict rules as a table, transfers past locks, waiting locks.
#include <gtest/gtest.h>
#include <nt/fsrtl.h>

#include <vector>

namespace {

// Drives one file lock through its fast calls and through lock IRPs, and checks who is granted,
// refused or kept waiting. An owner is the combination of file object, process and key, and the
// table cases vary these parts to show which of them matter. The fixture makes a new lock for each
// test, and Take turns a fast request into a single status. Waiting needs an IRP: Build prepares
// one whose event and status block show when an unlock has granted or ended it.
struct Owner {
  int File;  // which of two file objects
  ULONG_PTR Process;
  ULONG Key;
};

// Length counts bytes from Start, so {0, 10} covers bytes 0 to 9 and a lock starting at 10 is
// merely adjacent.
struct Held {
  LONGLONG Start, Length;
  bool Exclusive;
  Owner By;
};

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { FsRtlInitializeFileLock(&Lock, nullptr, nullptr); }
  void TearDown() override { FsRtlUninitializeFileLock(&Lock); }

  // Requests a lock on the fast path and folds its two answers into one: the status from the block
  // if the call decided, otherwise STATUS_PENDING, which here means that nothing was granted or
  // queued.
  NTSTATUS Take(const Held& H, bool FailImmediately = true) {
    LARGE_INTEGER start, length;
    start.QuadPart = H.Start;
    length.QuadPart = H.Length;
    IO_STATUS_BLOCK iosb = {};
    BOOLEAN decided = FsRtlFastLock(&Lock, &Files[H.By.File], &start, &length, Process(H.By), H.By.Key,
                                    FailImmediately, H.Exclusive, &iosb, nullptr, FALSE);
    return decided ? iosb.Status : STATUS_PENDING;
  }
  // The process is just an identity to compare, so a plain number is cast to the pointer type and
  // never dereferenced here.
  static PEPROCESS Process(const Owner& O) { return reinterpret_cast<PEPROCESS>(O.Process); }

  FILE_LOCK Lock;
  // Two distinct addresses stand for two opens of a file; the objects' contents stay zero.
  FILE_OBJECT Files[2] = {};
};

// The reference owner. Each of the next three differs from it in one part: the key, the process or
// the file object.
const Owner kMe{0, 100, 0};
const Owner kMeOtherKey{0, 100, 7};
const Owner kOtherProcess{0, 200, 0};
const Owner kOtherFile{1, 100, 0};

TEST_F(FileLockTest, NewLocksConflictOnlyWhereTheRulesSay) {
  struct Case {
    Held Existing, Wanted;
    NTSTATUS Expected;
  };
  // The last row adds up to more than a signed 64-bit value can hold and is still granted, whereas
  // a negative start is refused as a range.
  const Case cases[] = {
      {{0, 10, true, kMe}, {10, 10, true, kOtherProcess}, STATUS_SUCCESS},            // adjacent
      {{0, 10, true, kMe}, {9, 10, false, kOtherProcess}, STATUS_LOCK_NOT_GRANTED},   // one byte shared
      {{0, 10, true, kMe}, {5, 1, true, kMe}, STATUS_LOCK_NOT_GRANTED},               // even for its owner
      {{0, 10, false, kMe}, {5, 10, false, kOtherProcess}, STATUS_SUCCESS},           // shared on shared
      {{0, 10, false, kMe}, {5, 10, true, kMe}, STATUS_LOCK_NOT_GRANTED},
      {{0, 10, true, kMe}, {5, 0, true, kOtherProcess}, STATUS_SUCCESS},              // zero length
      {{0, 10, true, kMe}, {-1, 5, true, kMe}, STATUS_INVALID_LOCK_RANGE},
      {{0, 10, true, kMe}, {0x7FFFFFFFFFFFFFF0, 0x7FFFFFFFFFFFFFF0, true, kMe}, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(STATUS_SUCCESS, Take(c.Existing));
    EXPECT_EQ(c.Expected, Take(c.Wanted)) << c.Wanted.Start << "+" << c.Wanted.Length;
    // Each row must start with no locks. The rows use file 0 with processes 100 and 200, so both
    // are dropped, whether or not the wanted lock was granted.
    for (ULONG_PTR p : {100, 200}) FsRtlFastUnlockAll(&Lock, &Files[0], reinterpret_cast<PEPROCESS>(p), nullptr);
    FsRtlFastUnlockAll(&Lock, &Files[1], Process(kOtherFile), nullptr);
    EXPECT_FALSE(FsRtlAreThereCurrentFileLocks(&Lock));
  }
}

TEST_F(FileLockTest, TransfersPassTheirOwnExclusiveLocksAndNoSharedOnesForWriting) {
  ASSERT_EQ(STATUS_SUCCESS, Take({0, 100, true, kMe}));
  // Leaves three zones for the table: exclusive on 0 to 99, free on 100 to 199 and shared on 200
  // to 299.
  ASSERT_EQ(STATUS_SUCCESS, Take({200, 100, false, kMe}));
  struct Case {
    LONGLONG Start, Length;
    Owner By;
    bool Write;
    bool Allowed;
  };
  const Case cases[] = {
      {10, 10, kMe, false, true},          {10, 10, kMe, true, true},
      {10, 10, kMeOtherKey, false, false}, {10, 10, kOtherFile, true, false},
      {10, 10, kOtherProcess, false, false}, {250, 10, kOtherProcess, false, true},
      {250, 10, kMe, true, false},          {100, 100, kOtherProcess, true, true},
  };
  for (const Case& c : cases) {
    LARGE_INTEGER start, length;
    start.QuadPart = c.Start;
    length.QuadPart = c.Length;
    // Reads are stopped by another owner's exclusive lock. Writes are stopped by that and by a
    // shared lock too, even the writer's own, as the row for kMe at 250 shows.
    BOOLEAN allowed = c.Write ? FsRtlFastCheckLockForWrite(&Lock, &start, &length, c.By.Key, &Files[c.By.File],
                                                           Process(c.By))
                              : FsRtlFastCheckLockForRead(&Lock, &start, &length, c.By.Key, &Files[c.By.File],
                                                          Process(c.By));
    EXPECT_EQ(c.Allowed, allowed != FALSE) << c.Start << (c.Write ? " write" : " read");
  }
}

TEST_F(FileLockTest, UnlockSingleNeedsTheExactRangeAndOwner) {
  ASSERT_EQ(STATUS_SUCCESS, Take({0, 10, true, kMe}));
  LARGE_INTEGER start, length;
  start.QuadPart = 0;
  // Bytes 0 to 4 lie inside the held range, but a part of a lock cannot be released.
  length.QuadPart = 5;
  EXPECT_EQ(STATUS_RANGE_NOT_LOCKED,
            FsRtlFastUnlockSingle(&Lock, &Files[0], &start, &length, Process(kMe), 0, nullptr, FALSE));
  length.QuadPart = 10;
  EXPECT_EQ(STATUS_RANGE_NOT_LOCKED,
            FsRtlFastUnlockSingle(&Lock, &Files[0], &start, &length, Process(kOtherProcess), 0, nullptr, FALSE));
  EXPECT_EQ(STATUS_SUCCESS, FsRtlFastUnlockSingle(&Lock, &Files[0], &start, &length, Process(kMe), 0, nullptr, FALSE));
  EXPECT_FALSE(FsRtlAreThereCurrentFileLocks(&Lock));
}

// A lock request IRP from process 200 on the second file object.
struct LockIrp {
  PIRP Irp;
  IO_STATUS_BLOCK Iosb{};
  KEVENT Done;
  LARGE_INTEGER Length;
  IO_CALLER Caller{};
};

// Prepares a lock-control IRP with its own event and status block. The request must outlive the
// IRP, which points into it for both, for the caller and for the length.
void Build(LockIrp* L, PFILE_OBJECT File, UCHAR Minor, LONGLONG Start, LONGLONG Length, UCHAR Flags) {
  L->Irp = IoAllocateIrp(1, FALSE);
  KeInitializeEvent(&L->Done, NotificationEvent, FALSE);
  L->Irp->UserIosb = &L->Iosb;
  L->Irp->UserEvent = &L->Done;
  L->Caller.ProcessId = 200;
  L->Irp->Tail.Overlay.Caller = &L->Caller;
  IoSetNextIrpStackLocation(L->Irp);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(L->Irp);
  sp->MajorFunction = IRP_MJ_LOCK_CONTROL;
  sp->MinorFunction = Minor;
  sp->Flags = Flags;
  sp->FileObject = File;
  // The stack location takes the length by pointer, so it is kept in the request and not in a
  // local that would be gone while the lock waits.
  L->Length.QuadPart = Length;
  sp->Parameters.LockControl.Length = &L->Length;
  sp->Parameters.LockControl.ByteOffset.QuadPart = Start;
}

TEST_F(FileLockTest, WaitingLockIsGrantedWhenTheConflictGoesAndEndsWithItsHandle) {
  ASSERT_EQ(STATUS_SUCCESS, Take({0, 10, true, kMe}));
  LockIrp waiting;
  // Wants bytes 5 to 14 exclusively; bytes 5 to 9 are held by kMe, so the request has to wait.
  Build(&waiting, &Files[1], IRP_MN_LOCK, 5, 10, SL_EXCLUSIVE_LOCK);
  EXPECT_EQ(STATUS_PENDING, FsRtlProcessFileLock(&Lock, waiting.Irp, nullptr));
  EXPECT_EQ(0, KeReadStateEvent(&waiting.Done));
  // The fast path cannot wait: it sends the request back as an IRP.
  EXPECT_EQ(STATUS_PENDING, Take({5, 1, true, kOtherProcess}, false));
  LARGE_INTEGER start, length;
  start.QuadPart = 0;
  length.QuadPart = 10;
  ASSERT_EQ(STATUS_SUCCESS, FsRtlFastUnlockSingle(&Lock, &Files[0], &start, &length, Process(kMe), 0, nullptr, FALSE));
  // The unlock itself completes the waiter, so the event can be read at once without waiting.
  EXPECT_NE(0, KeReadStateEvent(&waiting.Done));
  EXPECT_EQ(STATUS_SUCCESS, waiting.Iosb.Status);
  // Bytes 0 to 5 overlap the newly granted 5 to 14 in one byte, which proves that the waiter
  // really holds its lock.
  EXPECT_EQ(STATUS_LOCK_NOT_GRANTED, Take({0, 6, true, kMe}));

  // A second waiter ends when its handle's locks are all dropped.
  LockIrp second;
  // Without flags this asks for a shared lock that may wait. Byte 6 lies in the granted exclusive
  // range.
  Build(&second, &Files[0], IRP_MN_LOCK, 6, 1, 0);
  // Replaces the 200 set by Build before the request is processed, so that it belongs to the same
  // file and process as the unlock below.
  second.Caller.ProcessId = 100;
  EXPECT_EQ(STATUS_PENDING, FsRtlProcessFileLock(&Lock, second.Irp, nullptr));
  FsRtlFastUnlockAll(&Lock, &Files[0], Process(kMe), nullptr);
  EXPECT_EQ(STATUS_RANGE_NOT_LOCKED, second.Iosb.Status);

  LockIrp unlockAll;
  // Built for file 1 and process 200, the owner of the remaining lock, so it leaves the file
  // without locks.
  Build(&unlockAll, &Files[1], IRP_MN_UNLOCK_ALL, 0, 0, 0);
  EXPECT_EQ(STATUS_SUCCESS, FsRtlProcessFileLock(&Lock, unlockAll.Irp, nullptr));
  EXPECT_FALSE(FsRtlAreThereCurrentFileLocks(&Lock));
}

}  // namespace
