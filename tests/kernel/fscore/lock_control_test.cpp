// Byte-range locks: a locked range refuses other handles' transfers until it is unlocked or
// its handle is cleaned up; the fast unlock of a file that never had a lock says so.
#include "volume_fixture.h"

namespace {

using LockControl = VolumeTest;

// Sends one lock or unlock request for the bytes from Offset to Offset + Length - 1. The request
// carries the length by address, pointing at this call's local, so it must be over before the call
// returns; the lock calls below pass SL_FAIL_IMMEDIATELY, which has a conflict refused rather than
// left waiting.
NTSTATUS LockRequest(PFILE_OBJECT File, UCHAR Minor, LONGLONG Offset, LONGLONG Length, UCHAR Flags = 0) {
  LARGE_INTEGER length;
  length.QuadPart = Length;
  return VolumeTest::SendFileRequest(File, IRP_MJ_LOCK_CONTROL, Minor,
                                     [&](PIRP, PIO_STACK_LOCATION Sp) {
                                       Sp->Flags = Flags;
                                       Sp->Parameters.LockControl.Length = &length;
                                       Sp->Parameters.LockControl.ByteOffset.QuadPart = Offset;
                                     },
                                     nullptr);
}

TEST_F(LockControl, ALockedRangeRefusesOtherHandlesUntilUnlocked) {
  PutFile(u"\\locked", "0123456789abcdef");
  PFILE_OBJECT owner, other;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\locked", FILE_OPEN, &owner));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\locked", FILE_OPEN, &other));
  ASSERT_EQ(STATUS_SUCCESS, LockRequest(owner, IRP_MN_LOCK, 0, 8, SL_FAIL_IMMEDIATELY | SL_EXCLUSIVE_LOCK));
  std::string back;
  // Bytes 2 to 5 lie within the locked 0 to 7; the transfer at offset 8 below starts just past
  // them.
  EXPECT_EQ(STATUS_FILE_LOCK_CONFLICT, Read(other, 2, 4, &back));
  EXPECT_EQ(STATUS_FILE_LOCK_CONFLICT, Write(other, 0, "x"));
  EXPECT_EQ(STATUS_SUCCESS, Read(other, 8, 4, &back)) << "outside the range";
  EXPECT_EQ("89ab", back);
  EXPECT_EQ(STATUS_SUCCESS, Read(owner, 0, 4, &back)) << "the owner's own handle";
  // Bytes 4 and 5 overlap the owner's lock. A refused lock has a status of its own, unlike a
  // refused transfer.
  EXPECT_EQ(STATUS_LOCK_NOT_GRANTED, LockRequest(other, IRP_MN_LOCK, 4, 2, SL_FAIL_IMMEDIATELY | SL_EXCLUSIVE_LOCK));
  // A single unlock has to name the same offset and length as the lock it ends.
  ASSERT_EQ(STATUS_SUCCESS, LockRequest(owner, IRP_MN_UNLOCK_SINGLE, 0, 8));
  EXPECT_EQ(STATUS_SUCCESS, Read(other, 2, 4, &back));
  EXPECT_EQ("2345", back);
  // The cleanup of a handle ends its locks.
  ASSERT_EQ(STATUS_SUCCESS, LockRequest(owner, IRP_MN_LOCK, 0, 16, SL_FAIL_IMMEDIATELY | SL_EXCLUSIVE_LOCK));
  // No unlock comes first, so only the close can have freed the range for the read that follows.
  Close(owner);
  EXPECT_EQ(STATUS_SUCCESS, Read(other, 0, 4, &back));
  Close(other);
}

TEST_F(LockControl, TheFastUnlockOfAFileWithoutLocksSaysNothingIsLocked) {
  PutFile(u"\\free", "data");
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\free", FILE_OPEN, &f));
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(f);
  LARGE_INTEGER offset{}, length;
  length.QuadPart = 4;
  IO_STATUS_BLOCK iosb{};
  // TRUE means that the fast path dealt with the call and no IRP is needed, not that something was
  // unlocked; the outcome is in the status block.
  EXPECT_TRUE(Unlocked([&] {
    return dev->DriverObject->FastIoDispatch->FastIoUnlockSingle(f, &offset, &length, nullptr, 0, &iosb, dev);
  }));
  EXPECT_EQ(STATUS_RANGE_NOT_LOCKED, iosb.Status);
  Close(f);
}

}  // namespace
