// The drive-lock library tells who holds a drive: any program with the drive's exclusive access,
// itself included.
#include <gtest/gtest.h>
#include <outside/kq_storage.h>
#include <outside/wqblock.h>

#include "outside_machine.h"

namespace {

TEST(DriveLock, QueryCdNamesTheProgramHoldingTheDrive) {
  // A disc with no volume on it: a drive whose volume is mounted is not given to a program.
  ASSERT_TRUE(outside_test::InsertNewDisc("drive-lock.img", "CD-RW"));
  char owner[WQBLOCK_OWNER_LENGTH] = "stale";
  EXPECT_EQ(WQBLOCK_FREE, QueryCd('E', owner));
  EXPECT_STREQ("", owner);
  EXPECT_EQ(WQBLOCK_NO_DRIVE, QueryCd('Q', owner)) << "no drive";
  EXPECT_EQ(WQBLOCK_NO_DRIVE, QueryCd('C', owner)) << "not a CD-ROM drive";

  KQ_StorageDevice device = nullptr;
  ASSERT_EQ(KQ_OK, KQ_OpenStorageDevice(1, &device, nullptr));
  const KQ_Identity holder = {1, 7, "Tovanel"};
  ASSERT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(device, KQ_EXCLUSIVE_ACQUIRE, &holder, nullptr));
  EXPECT_EQ(WQBLOCK_HELD, QueryCd('e', owner));
  EXPECT_STREQ("Tovanel", owner);
  EXPECT_NE(0, LockUnlockCd('E', 1)) << "the drive is held";
  KQ_StorageDevice_Close(device);

  ASSERT_EQ(0, LockUnlockCd('E', 1));
  EXPECT_EQ(WQBLOCK_HELD, QueryCd('E', owner));
  EXPECT_STREQ("WqBlock", owner);
  EXPECT_EQ(0, LockUnlockCd('E', 0));
  EXPECT_NE(0, LockUnlockCd('E', 0)) << "nothing is left to unlock";
  EXPECT_EQ(WQBLOCK_FREE, QueryCd('E', owner));
}

}  // namespace
