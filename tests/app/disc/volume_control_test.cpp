// The volume lock on the test machine's drive M: (a volume the core serves), with its handle
// kept in the session's table: a lock that fails is reported as failed, whether or not a handle
// was open already, and an unlock always gives the handle up (a volume never locked unlocks).
#include <gtest/gtest.h>

#include <disc/api_session.h>
#include <disc/volume_control.h>

#include "api/api_fixture.h"

#include "app_machine.h"

namespace {

using namespace disc;

constexpr int kVolumeDrive = test::kDrive - 'A';
constexpr char kFile[] = "M:\\volume_control_test.txt";

class VolumeLock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles)); }
  void TearDown() override {
    if (Entry().Volume != INVALID_HANDLE_VALUE) UnlockVolume(kVolumeDrive, kUnlockOnly);
    test::RemoveApiLibraries();
    DeleteFileA(kFile);
  }
  VolumeHandleEntry& Entry() { return Handles.Drives[kVolumeDrive]; }
  static HANDLE OpenFile() {
    return CreateFileA(kFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  }
  VolumeHandleTable Handles;
};

TEST_F(VolumeLock, LockedVolumeRefusesFilesUntilUnlocked) {
  ASSERT_EQ(0u, LockVolume(kVolumeDrive));
  EXPECT_NE(INVALID_HANDLE_VALUE, Entry().Volume) << "the handle is kept in the table";
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenFile());
  EXPECT_EQ(0u, UnlockVolume(kVolumeDrive, kUnlockOnly));
  EXPECT_EQ(INVALID_HANDLE_VALUE, Entry().Volume);
  HANDLE file = OpenFile();
  EXPECT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  CloseHandle(file);
  EXPECT_EQ(kVolumeNoTable, UnlockVolume(kVolumeDrive, kUnlockOnly)) << "nothing left to unlock";
}

TEST_F(VolumeLock, ALockThatFailsIsNeverReportedAsHeld) {
  HANDLE file = OpenFile();
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  EXPECT_NE(0u, LockVolume(kVolumeDrive)) << "a file is open";
  EXPECT_EQ(INVALID_HANDLE_VALUE, Entry().Volume);
  // A handle already in the table: the lock's own answer still counts.
  Entry().Volume = CreateFileA("\\\\?\\M:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, Entry().Volume);
  EXPECT_NE(0u, LockVolume(kVolumeDrive));
  CloseHandle(file);
  // Never locked: the volume answers "not locked", which counts as unlocked, and the handle goes.
  EXPECT_EQ(0u, UnlockVolume(kVolumeDrive, kUnlockOnly));
  EXPECT_EQ(INVALID_HANDLE_VALUE, Entry().Volume);
}

// The table is the running session's: none is left once the session has ended.
TEST(VolumeControl, WithoutASessionThereIsNoTable) {
  EXPECT_EQ(kVolumeNoTable, LockVolume(kVolumeDrive));
  EXPECT_EQ(kVolumeNoTable, UnlockVolume(kVolumeDrive, kUnlockOnly));
  EXPECT_EQ(kVolumeNoTable, LockVolume(26));
}

TEST(VolumeControl, EjectMediaTakesOnlyRemovableAndCdDrives) {
  EXPECT_FALSE(EjectMedia('C' - 'A', 0));
  EXPECT_FALSE(EjectMedia(26, 0));
}

}  // namespace
