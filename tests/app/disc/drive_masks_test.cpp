// The application's place in the system: the start at logon, the stored drive masks, the
// DVD-Video mark and the CD burning staging folder's content.
#include <disc/api_session.h>
#include <disc/cd_burning.h>
#include <disc/drive_status.h>
#include <disc/jobs/drive_masks.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_machine.h"
#include "job_window_fixture.h"
#include "machine_environment.h"
#include "registry_keys.h"

namespace {

using namespace disc;

class SystemIntegration : public ::testing::Test {
 protected:
  void SetUp() override { test::StartMachine(); }
  test::JobWindowFixture Jobs;
};

// The Run entry is the program's path in quotes, so that a path with spaces cannot start a
// shorter program; turning it off removes it, and again changes nothing.
TEST_F(SystemIntegration, TheLogonStartIsTheQuotedProgramPathAndGoesAgain) {
  test::ValueKept kept(HKEY_CURRENT_USER, kRunKey, kRunValue);
  SetRunAtLogon(true);
  const test::StoredValue stored = test::ReadStored(HKEY_CURRENT_USER, kRunKey, kRunValue);
  ASSERT_TRUE(stored.Found);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), stored.Type);
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_EQ("\"" + std::string(path) + "\"", test::StoredText(HKEY_CURRENT_USER, kRunKey, kRunValue));
  EXPECT_EQ('\0', stored.Bytes.back()) << "stored with its terminator";

  SetRunAtLogon(false);
  EXPECT_FALSE(test::ReadStored(HKEY_CURRENT_USER, kRunKey, kRunValue).Found);
  SetRunAtLogon(false);
  EXPECT_FALSE(test::ReadStored(HKEY_CURRENT_USER, kRunKey, kRunValue).Found);
}

TEST_F(SystemIntegration, TheDriveMasksAreStoredAsWrittenAndNotReadWithoutEnableMap) {
  test::ValueKept enableMap(HKEY_CURRENT_USER, kSettingsKey, kEnableMapValue);
  test::ValueKept installed(HKEY_CURRENT_USER, kSettingsKey, kInstalledDrivesValue);
  test::ValueKept present(HKEY_CURRENT_USER, kSettingsKey, "Present");
  test::StoreDword(HKEY_CURRENT_USER, kSettingsKey, "Present", 1);  // the settings key exists
  WriteDriveMaskSettings(4, 7);
  uint32_t e = 0, i = 0;
  ASSERT_TRUE(ReadDriveMaskSettings(&e, &i));
  EXPECT_EQ(4u, e);
  EXPECT_EQ(7u, i);

  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key));
  RegDeleteValueA(key, kEnableMapValue);
  RegCloseKey(key);
  EXPECT_FALSE(ReadDriveMaskSettings(&e, &i));
}

TEST_F(SystemIntegration, TheDvdVideoMarkKeepsABitPerDrive) {
  EXPECT_EQ(0x10u, SetVTSBit(4, true));
  EXPECT_EQ(0x12u, SetVTSBit(1, true));
  EXPECT_EQ(0x02u, SetVTSBit(4, false));
  EXPECT_EQ(0x02u, Jobs.State.VtsMask.load());
}

// Every entry but "." and ".." waits to be burnt, a file whose name begins with a dot as well.
TEST_F(SystemIntegration, TheStagingFolderHoldsFilesWhenAnyEntryIsThere) {
  constexpr char kStaging[] = "C:\\jobs_staging";
  constexpr char kHidden[] = "C:\\jobs_staging\\.pending";
  test::ValueKept folder(HKEY_CURRENT_USER, kShellFoldersKey, kStagingFolderValue);
  CreateDirectoryA(kStaging, nullptr);
  test::StoreText(HKEY_CURRENT_USER, kShellFoldersKey, kStagingFolderValue, kStaging);
  EXPECT_FALSE(FolderHasFiles());
  HANDLE f = CreateFileA(kHidden, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  CloseHandle(f);
  EXPECT_TRUE(FolderHasFiles());
  DeleteFileA(kHidden);
  RemoveDirectoryA(kStaging);
  EXPECT_FALSE(FolderHasFiles()) << "a folder that is gone holds nothing";
}

// The masks of the test machine's writable drives: the recorder E: (drive number 4) and the
// memory volume M: (12). What is stored are the drive numbers ORed together, the form the shell
// extension reads and writes as well; the drives' enabled states are put back after each test.
class DriveMasksOnMachine : public ::testing::Test {
 protected:
  static constexpr int kE = 'E' - 'A', kM = 'M' - 'A';
  void SetUp() override {
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    test::StoreDword(HKEY_CURRENT_USER, kSettingsKey, "Present", 1);  // the settings key exists
    for (int drive : {kE, kM}) {
      ASSERT_TRUE(IsWritableDrive(drive)) << char('A' + drive);
      ASSERT_TRUE(GetDriveEnabled(drive, &WasEnabled[drive]));
      WasFlagged[drive] = DriveEnabledFlags[drive].load();
    }
  }
  void TearDown() override {
    for (int drive : {kE, kM}) {
      if (WasEnabled[drive])
        EnableDriveDevice(nullptr, 'A' + drive);
      else
        DisableDriveDevice(nullptr, 'A' + drive);
      DriveEnabledFlags[drive] = WasFlagged[drive];
    }
    test::RemoveApiLibraries();
  }
  // Switches E: and M: on or off as the application does.
  static void Switch(bool EOn, bool MOn) {
    EOn ? EnableDriveAccess(kE) : DisableDriveAccess(kE);
    MOn ? EnableDriveAccess(kM) : DisableDriveAccess(kM);
  }
  static uint32_t Stored(const char* Name) {
    const test::StoredValue v = test::ReadStored(HKEY_CURRENT_USER, kSettingsKey, Name);
    uint32_t value = 0xFFFFFFFF;
    if (v.Found && v.Bytes.size() == sizeof value) std::memcpy(&value, v.Bytes.data(), sizeof value);
    return value;
  }

  VolumeHandleTable Handles;
  int WasEnabled[kDriveCount] = {};
  BYTE WasFlagged[kDriveCount] = {};
  test::JobWindowFixture Jobs;
  test::ValueKept EnableMap_{HKEY_CURRENT_USER, kSettingsKey, kEnableMapValue};
  test::ValueKept Installed_{HKEY_CURRENT_USER, kSettingsKey, kInstalledDrivesValue};
  test::ValueKept Present_{HKEY_CURRENT_USER, kSettingsKey, "Present"};
};

// The current masks are the numbers of the writable drives ORed. E: and M: on give 4 | 12 = 12,
// the same as M: alone: the ORed numbers cannot tell these apart.
TEST_F(DriveMasksOnMachine, TheMasksAreTheOredNumbersOfTheDrives) {
  const struct {
    bool EOn, MOn;
    uint32_t EnableMap;
  } cases[] = {{true, true, 4 | 12}, {true, false, 4}, {false, true, 12}, {false, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "E: " << c.EOn << ", M: " << c.MOn);
    Switch(c.EOn, c.MOn);
    uint32_t enableMap = 0, installed = 0;
    GetInstalledDriveMasks(&enableMap, &installed);
    EXPECT_EQ(c.EnableMap, enableMap);
    EXPECT_EQ(4u | 12u, installed) << "a drive switched off is still installed";
  }
}

// A start-up sync switches the drives to the stored map and stores what it then finds. A map
// stored with both drives off switches both off. One stored with E: alone (4) switches M: on as
// well, since 4 & 12 is not 0.
TEST_F(DriveMasksOnMachine, ASyncSwitchesTheDrivesToTheStoredMap) {
  Switch(true, true);
  WriteDriveMaskSettings(0, 4 | 12);
  SyncDriveMaskSettings();
  EXPECT_FALSE(IsDriveEnabled(kE));
  EXPECT_FALSE(IsDriveEnabled(kM));
  EXPECT_EQ(0u, Stored(kEnableMapValue));
  EXPECT_EQ(4u | 12u, Stored(kInstalledDrivesValue));
  EXPECT_EQ(0, Jobs.Drives.Unmatched.load()) << "each switch-off gives back the semaphore it took";

  WriteDriveMaskSettings(4, 4 | 12);
  SyncDriveMaskSettings();
  EXPECT_TRUE(IsDriveEnabled(kE));
  EXPECT_TRUE(IsDriveEnabled(kM));
  EXPECT_EQ(4u | 12u, Stored(kEnableMapValue));
}

// A stored map equal to the current one changes nothing, whatever InstalledDrives says; a drive
// that another session's job holds is not switched off.
TEST_F(DriveMasksOnMachine, ASyncLeavesTheDrivesWhenTheMapIsUnchangedOrTheDriveBusy) {
  Switch(true, false);
  WriteDriveMaskSettings(4, 0);
  SyncDriveMaskSettings();
  EXPECT_TRUE(IsDriveEnabled(kE));
  EXPECT_FALSE(IsDriveEnabled(kM));
  EXPECT_EQ(0u, Stored(kInstalledDrivesValue)) << "nothing stored";

  Jobs.Drives.HeldElsewhere[kE] = true;
  WriteDriveMaskSettings(0, 4 | 12);
  SyncDriveMaskSettings();
  Jobs.Drives.HeldElsewhere[kE] = false;
  EXPECT_TRUE(IsDriveEnabled(kE)) << "held by another session's job";
  EXPECT_EQ(4u, Stored(kEnableMapValue));
  EXPECT_EQ(0, Jobs.Drives.Unmatched.load());
}

}  // namespace
