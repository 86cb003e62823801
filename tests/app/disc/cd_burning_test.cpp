// The system's CD burning on the test machine: its recorder choice moved aside and put back,
// and the watcher that keeps a blank disc in that recorder (E:) from being mounted while files
// wait in the staging folder.
#include <gtest/gtest.h>
#include <wait_until.h>

#include <disc/api_binding.h>
#include <disc/api_session.h>
#include <disc/cd_burning.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app_machine.h"
#include "machine_environment.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorder - 'A';
constexpr char kStaging[] = "C:\\imapi_staging";
constexpr char kStagedFile[] = "C:\\imapi_staging\\burn.txt";

HKEY OpenCdBurning() {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kCdBurningKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           &key, nullptr));
  return key;
}

void SetRecorderIndex(DWORD Index) {
  HKEY key = OpenCdBurning();
  RegSetValueExA(key, kRecorderIndexValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Index), sizeof Index);
  RegCloseKey(key);
}

class CdBurning : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    Key = OpenCdBurning();
    DeleteImapiRecorder(Key);
    DeleteSavedImapiRecorder(Key);
  }
  void TearDown() override {
    DeleteImapiRecorder(Key);
    DeleteSavedImapiRecorder(Key);
    RegCloseKey(Key);
    api::MekClearDisableMountMask(test::kRecorder);
    DeleteFileA(kStagedFile);
    RemoveDirectoryA(kStaging);
    test::RemoveApiLibraries();
  }
  static bool MountBlocked() {
    ConfigValues v{};
    return api::MekGetCurrentConfigValues(&v) && (v.MountDisabledMask & (1u << kDrive));
  }
  // The staging folder named in the user's shell folders, with one file in it when Staged.
  static void Stage(bool Staged) {
    CreateDirectoryA(kStaging, nullptr);
    HKEY folders = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &folders, nullptr));
    RegSetValueExA(folders, kStagingFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(kStaging),
                   sizeof kStaging);
    RegCloseKey(folders);
    if (!Staged) return;
    HANDLE f = CreateFileA(kStagedFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    CloseHandle(f);
  }
  VolumeHandleTable Handles;
  HKEY Key = nullptr;
};

TEST_F(CdBurning, TheRecorderChoiceIsMovedAsideAndPutBack) {
  ASSERT_TRUE(WriteImapiRecorder(Key, kDrive, "\\\\?\\recorder#e"));
  EXPECT_EQ(0, TakeImapiRecorder(kDrive));
  ImapiRecorder current, saved;
  ASSERT_TRUE(ReadImapiRecorder(nullptr, &current));
  ASSERT_TRUE(ReadSavedImapiRecorder(nullptr, &saved));
  EXPECT_FALSE(current.HasIndex || current.HasName) << "the system has no recorder while the application has it";
  EXPECT_TRUE(saved.HasIndex && saved.HasName);
  EXPECT_EQ(DWORD(kDrive), saved.Index);
  EXPECT_STREQ("\\\\?\\recorder#e", saved.Name);

  EXPECT_EQ(0, RestoreImapiRecorder(kDrive));
  ASSERT_TRUE(ReadImapiRecorder(nullptr, &current));
  ASSERT_TRUE(ReadSavedImapiRecorder(nullptr, &saved));
  EXPECT_TRUE(current.HasIndex && current.HasName);
  EXPECT_EQ(DWORD(kDrive), current.Index);
  EXPECT_FALSE(saved.HasIndex || saved.HasName);

  // Another drive taken leaves the system's choice as it is.
  EXPECT_EQ(0, TakeImapiRecorder(kDrive + 1));
  ASSERT_TRUE(ReadImapiRecorder(nullptr, &current));
  EXPECT_TRUE(current.HasIndex);
  DWORD index = 0;
  EXPECT_EQ(0, ReadImapiDriveIndex(&index));
  EXPECT_EQ(kImapiValueMissing, ReadSavedImapiDriveIndex(&index));
}

// Files staged for the system's recorder E:, which holds a blank disc: its mount is blocked
// until the folder empties, and again when files come back; the watcher ends when told to.
TEST_F(CdBurning, StagedFilesBlockTheRecordersMountUntilTheFolderEmpties) {
  SetRecorderIndex(kDrive);
  Stage(true);
  ImapiWatch* watch = StartChangeNotifyThread();
  ASSERT_NE(nullptr, watch);
  EXPECT_EQ(kDrive, watch->RecorderIndex.load());
  EXPECT_TRUE(watch->BlockedMask & (1u << kDrive));
  EXPECT_TRUE(MountBlocked());

  ASSERT_TRUE(DeleteFileA(kStagedFile));
  EXPECT_TRUE(WaitUntil([&] { return !(watch->BlockedMask & (1u << kDrive)); }, "the watcher to unblock E:",
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
  EXPECT_FALSE(MountBlocked());
  // Staged again, the recorder is blocked again.
  Stage(true);
  EXPECT_TRUE(WaitUntil([&] { return (watch->BlockedMask & (1u << kDrive)) != 0; }, "the watcher to block E:",
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
  EXPECT_TRUE(MountBlocked());
  StopChangeNotifyThread(watch);
}

// An index past the last drive names no recorder: nothing is blocked for it.
TEST_F(CdBurning, AnIndexPastTheLastDriveNamesNoRecorder) {
  SetRecorderIndex(26);
  Stage(true);
  ImapiWatch* watch = StartChangeNotifyThread();
  ASSERT_NE(nullptr, watch);
  EXPECT_EQ(-1, watch->RecorderIndex.load());
  EXPECT_EQ(0u, watch->BlockedMask.load());
  EXPECT_FALSE(MountBlocked());
  StopChangeNotifyThread(watch);
}

TEST(CdBurningFolders, AFolderWithOnlyDotsIsEmpty) {
  CreateDirectoryA(kStaging, nullptr);
  EXPECT_EQ(1, FolderIsEmpty(kStaging, sizeof kStaging));
  EXPECT_EQ(1, FolderIsEmpty("C:\\no_such_folder", 20));
  HANDLE f = CreateFileA(kStagedFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(f);
  EXPECT_EQ(0, FolderIsEmpty(kStaging, sizeof kStaging));
  DeleteFileA(kStagedFile);
  RemoveDirectoryA(kStaging);
}

}  // namespace
