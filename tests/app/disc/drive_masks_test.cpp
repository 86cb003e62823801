// The application's place in the system: the start at logon, the stored drive masks, the
// DVD-Video mark and the CD burning staging folder's content.
#include <disc/api_session.h>
#include <disc/cd_burning.h>
#include <disc/jobs/drive_masks.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
