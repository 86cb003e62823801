// Exclusive drive access on the test machine's recorder E: (a blank CD-RW, not mounted): the
// core's reservation keeps a second program out, and every acquire that fails, and every
// release, leaves the drive free for the next program.
#include <gtest/gtest.h>

#include <disc/api_session.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/recorder_helper.h>
#include <disc/storage_sequences.h>

#include <cstring>
#include <filesystem>

#include "app_machine.h"
#include "machine_environment.h"
#include "other_program.h"
#include "tray_probe.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorder - 'A';

class ExclusiveAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    ASSERT_TRUE(Other.Opened());
  }
  void TearDown() override {
    ReleaseExclusiveDrive(kDrive, kReleasePlain, nullptr);
    test::RemoveApiLibraries();
  }
  bool OtherCanTakeIt(int Drive = kDrive) { return Other.CanTake(Drive); }
  VolumeHandleTable Handles;
  test::OtherProgram Other;
};

TEST_F(ExclusiveAccess, HeldDriveKeepsASecondProgramOutUntilReleased) {
  char holder[kHolderNameSize] = {};
  uint32_t kind = 99, code = 99;
  ASSERT_TRUE(AcquireDriveExclusive(kDrive, holder, &kind, &code));
  EXPECT_EQ(0u, kind);
  EXPECT_EQ(0u, code);
  EXPECT_FALSE(OtherCanTakeIt());
  int ejected = 7;
  EXPECT_EQ(1, ReleaseExclusiveDrive(kDrive, kReleasePlain, &ejected));
  EXPECT_EQ(0, ejected);
  EXPECT_TRUE(OtherCanTakeIt());
}

// A mounted volume (M:, whose drive keeps no reservation of its own) on this version of Windows:
// the core's reservation is asked for and given back, and a release that re-enables the drive
// leaves it enabled.
TEST_F(ExclusiveAccess, AMountedVolumeIsGivenBackReenabled) {
  constexpr int kMounted = 'M' - 'A';
  ASSERT_EQ(1, IsDriveMounted(kMounted, nullptr, nullptr));
  ASSERT_TRUE(AcquireDriveExclusive(kMounted, nullptr, nullptr, nullptr));
  int ejected = 7;
  EXPECT_EQ(1, ReleaseExclusiveDrive(kMounted, kReleaseAndReenable, &ejected));
  EXPECT_EQ(0, ejected);
  EXPECT_TRUE(OtherCanTakeIt(kMounted));
  EXPECT_TRUE(IsDriveEnabled(kMounted));
}

TEST_F(ExclusiveAccess, ARefusalNamesTheHolderAndLeavesNothingHeld) {
  ExclusiveAccessRecord taken{};
  ASSERT_TRUE(Other.Ask(kDrive, EXCLUSIVE_RESERVE_MODE1, &taken));
  ASSERT_EQ(0u, taken.Answer);
  ExclusiveAccessRecord seen{};
  ASSERT_TRUE(Other.Ask(kDrive, EXCLUSIVE_IS_OWN, &seen));

  char holder[kHolderNameSize];
  std::memset(holder, 0, sizeof holder);
  uint32_t kind = 0, code = 0;
  EXPECT_FALSE(AcquireDriveExclusive(kDrive, holder, &kind, &code));
  EXPECT_EQ(EXCLUSIVE_REFUSED, kind);
  EXPECT_NE(0u, code) << "the holder's code";
  EXPECT_NE('\0', holder[0]) << "the holder's name";
  std::memset(holder, 'x', sizeof holder);
  EXPECT_FALSE(AcquireDriveExclusiveNamed(kDrive, holder, &kind, &code));
  EXPECT_EQ(EXCLUSIVE_REFUSED, kind);
  EXPECT_EQ('x', holder[0]) << "the named form copies no name";
  // The tray lock taken for the acquire is given back when the drive cannot be had.
  EXPECT_FALSE(AcquireDriveAndLockTray(kDrive));

  EXPECT_TRUE(Other.Ask(kDrive, EXCLUSIVE_RELEASE));
  EXPECT_TRUE(OtherCanTakeIt());
}

// Without the recorder runtime no write session can start, so a blank disc cannot be prepared:
// everything taken on the way is given back.
TEST_F(ExclusiveAccess, PreparingABlankDiscWithoutTheRecorderRuntimeGivesEverythingBack) {
  ASSERT_FALSE(IsRecorderHelperLoaded());
  char holder[kHolderNameSize] = {};
  EXPECT_FALSE(PrepareDriveForWrite(kDrive, holder));
  EXPECT_TRUE(OtherCanTakeIt());
}

// With the recorder runtime in the system folder an unmounted disc is prepared: the write
// session starts and the tray is locked, the drive held; the release after the write gives all
// three back.
TEST_F(ExclusiveAccess, AnUnmountedDiscIsPreparedWithAWriteSessionAndGivenBack) {
  // The runtime in the system folder and loaded, both undone however the test ends.
  struct RecorderRuntime {
    RecorderRuntime() {
      test::InstallLibrary(KELPTC_PATH, "Kelptc.DLL");
      Loaded = LoadRecorderHelper();
    }
    ~RecorderRuntime() {
      UnlockTray(kDrive);
      if (Loaded) ReleaseRecorderHelper();
      std::error_code ignored;
      std::filesystem::remove(test::SystemFolder() / "Kelptc.DLL", ignored);
    }
    bool Loaded;
  } runtime;
  ASSERT_TRUE(runtime.Loaded);
  const auto reservedWord = [] {
    uint8_t record[recorder::kReserveRecordSize] = {};
    EXPECT_NE(0, recorder::KWR4VSDQueryReserveEx(record) & 0xFF);
    uint16_t reserved = 0;
    std::memcpy(&reserved, record + recorder::kReservedWordAt, sizeof reserved);
    return reserved;
  };
  ASSERT_EQ(0, IsDriveMounted(kDrive, nullptr, nullptr)) << "the blank disc has no volume";
  char holder[kHolderNameSize] = {};
  ASSERT_TRUE(PrepareDriveForWrite(kDrive, holder));
  EXPECT_EQ(1, reservedWord()) << "the write session is open";
  EXPECT_TRUE(test::TrayLocked(kDrive));
  EXPECT_FALSE(OtherCanTakeIt());

  EXPECT_EQ(1, ReleaseDriveAfterWrite(kDrive));
  EXPECT_EQ(0, reservedWord()) << "no write session or hold is left";
  EXPECT_FALSE(test::TrayLocked(kDrive));
  EXPECT_TRUE(OtherCanTakeIt());
}

}  // namespace
