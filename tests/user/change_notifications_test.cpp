// Change notification handles as programs wait on them: on C: (the host's folder, looked at a
// few times a second) and on a volume of the file-system core (its own notify requests).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kLimitMs = 30000;  // a change is seen well within this

void MakeFile(const std::string& Path) {
  HANDLE f = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f) << Path << " " << GetLastError();
  CloseHandle(f);
}

// A folder of its own on each drive, emptied and removed after the test.
class ChangeNotificationTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    folder_ = std::string(GetParam()) + "\\ZevWatched";
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << folder_ << " " << GetLastError();
    ASSERT_TRUE(CreateDirectoryA((folder_ + "\\inner").c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override {
    for (const char* name : {"\\inner\\a.txt", "\\inner\\b.txt", "\\c.txt"}) DeleteFileA((folder_ + name).c_str());
    for (const char* name : {"\\inner", "\\sub", "\\z", ""}) RemoveDirectoryA((folder_ + name).c_str());
    // A closed watch has let go of the folder: removed, it is gone at once.
    EXPECT_TRUE(Gone(folder_)) << GetLastError();
  }
  static bool Gone(const std::string& Path) {
    return GetFileAttributesA(Path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  std::string folder_;
};

TEST_P(ChangeNotificationTest, SignalledByAChangeBelowAndArmedAgain) {
  HANDLE watch = FindFirstChangeNotificationA(folder_.c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
  ASSERT_NE(INVALID_HANDLE_VALUE, watch) << GetLastError();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(watch, 0));
  MakeFile(folder_ + "\\inner\\a.txt");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, kLimitMs));
  // It stays signalled until armed again.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, 0));
  ASSERT_TRUE(FindNextChangeNotification(watch));
  // A change made before the next wait is not lost.
  MakeFile(folder_ + "\\c.txt");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, kLimitMs));
  ASSERT_TRUE(FindNextChangeNotification(watch));
  // The program's other calls go on while the watch waits, and closing it ends the wait.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((folder_ + "\\c.txt").c_str()));
  EXPECT_TRUE(FindCloseChangeNotification(watch));
  EXPECT_FALSE(FindNextChangeNotification(watch));
}

TEST_P(ChangeNotificationTest, OnlyTheFolderItselfWithoutTheTree) {
  HANDLE watch = FindFirstChangeNotificationA(folder_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(INVALID_HANDLE_VALUE, watch) << GetLastError();
  MakeFile(folder_ + "\\inner\\b.txt");
  // Longer than C:'s watch takes to look again.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(watch, 300));
  MakeFile(folder_ + "\\c.txt");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, kLimitMs));
  EXPECT_TRUE(FindCloseChangeNotification(watch));
}

// A program that closes its watch may at once remove the folder and make it again: the close
// returns only once the host has closed the folder, whether a wait was in progress or the watch
// was signalled and not armed again.
TEST_P(ChangeNotificationTest, AClosedWatchLetsGoOfTheFolderAtOnce) {
  const std::string inner = folder_ + "\\inner";
  for (bool waiting : {true, false}) {
    for (int round = 0; round < 3; ++round) {
      HANDLE watch = FindFirstChangeNotificationA(folder_.c_str(), TRUE, FILE_NOTIFY_CHANGE_DIR_NAME);
      ASSERT_NE(INVALID_HANDLE_VALUE, watch) << GetLastError();
      if (waiting) {
        // Long enough for the host to be in its wait.
        ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(watch, 300));
      } else {
        ASSERT_TRUE(CreateDirectoryA((folder_ + "\\sub").c_str(), nullptr));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, kLimitMs));
        ASSERT_TRUE(RemoveDirectoryA((folder_ + "\\sub").c_str()));
      }
      ASSERT_TRUE(FindCloseChangeNotification(watch));
      ASSERT_TRUE(RemoveDirectoryA(inner.c_str())) << GetLastError();
      ASSERT_TRUE(RemoveDirectoryA(folder_.c_str())) << GetLastError();
      ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << (waiting ? "waiting " : "signalled ") << round
                                                              << ": " << GetLastError();
      ASSERT_TRUE(CreateDirectoryA(inner.c_str(), nullptr)) << GetLastError();
    }
  }
}

// A name of a few characters, the last of its folder's listing, is seen like any other.
TEST_P(ChangeNotificationTest, AShortNameLastInItsFolderIsSeen) {
  HANDLE watch = FindFirstChangeNotificationA(folder_.c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME);
  ASSERT_NE(INVALID_HANDLE_VALUE, watch) << GetLastError();
  ASSERT_TRUE(CreateDirectoryA((folder_ + "\\z").c_str(), nullptr));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, kLimitMs));
  EXPECT_TRUE(FindCloseChangeNotification(watch));
}

INSTANTIATE_TEST_SUITE_P(Drives, ChangeNotificationTest, ::testing::Values("C:", "M:"),
                         [](const auto& Info) { return std::string(1, Info.param[0]); });

TEST(ChangeNotification, RefusedForWhatCannotBeWatched) {
  struct Case {
    const char* Path;
    DWORD Filter;
    DWORD Error;
  };
  const Case cases[] = {
      {"C:\\NoSuchZevFolder", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_FILE_NOT_FOUND},
      {"C:\\", 0, ERROR_INVALID_PARAMETER},
      {"C:\\", 0x10000, ERROR_INVALID_PARAMETER},
      {"relative", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
      {nullptr, FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstChangeNotificationA(c.Path, FALSE, c.Filter)) << (c.Path ? c.Path : "null");
    EXPECT_EQ(c.Error, GetLastError()) << (c.Path ? c.Path : "null");
  }
}

}  // namespace
