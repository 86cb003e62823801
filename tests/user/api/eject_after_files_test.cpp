// Unmounting a volume a program has used through the file calls: once the program closed what
// it opened there, the volume goes; while one of its files is open, the unmount is refused and
// its result says so.
#include <windows.h>

#include <string>
#include <vector>

#include "api_fixture.h"

namespace {

using test::ApiOnMachine;
using test::kDrive;

const std::string kFile = std::string(1, char(kDrive)) + ":\\unmount-after-use.txt";

// The operation's result once it ended; ~0 when it did not end in time.
ULONG ResultOf(ULONG Type) {
  const ULONG op = MekStartAsyncOp(kDrive, 0, Type, 0, nullptr, nullptr);
  OperationStatus status = {};
  const bool ended = op && WaitUntil([&] { return MekGetOpStatusEx(op, &status) && status.State == OPSTATE_FINISHED; },
                                     "the operation");
  MekFreeOpHandle(op);
  return ended ? status.Result : ~0u;
}

// Counts the media the drive has had: each unmount counts one.
ULONG MediaInstance() {
  ULONGLONG status1 = 0;
  ULONG status2 = 0, status3 = 0, instance = 0;
  EXPECT_TRUE(MekGetDriveStatus2(kDrive, &status1, &status2, &status3, &instance));
  return instance;
}

// The notification codes queued for programs since the last call.
std::vector<ULONG> Notifications() {
  std::vector<ULONG> codes;
  ULONG letter = 0, code = 0;
  while (codes.size() < 100 && MekGetUserNotificationCode(&letter, &code) && code) codes.push_back(code);
  return codes;
}

bool Holds(const std::vector<ULONG>& Codes, ULONG Code) {
  for (ULONG c : Codes)
    if (c == Code) return true;
  return false;
}

// Writes the file, reads it back and lists the volume's root, each handle closed after use.
void UseFiles() {
  HANDLE file = CreateFileA(kFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, "used", 4, &done, nullptr));
  EXPECT_TRUE(CloseHandle(file));
  file = CreateFileA(kFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  char back[8] = {};
  EXPECT_TRUE(ReadFile(file, back, sizeof back, &done, nullptr));
  EXPECT_EQ(4u, done);
  EXPECT_TRUE(CloseHandle(file));
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((std::string(1, char(kDrive)) + ":\\*").c_str(), &found);
  ASSERT_NE(INVALID_HANDLE_VALUE, find) << GetLastError();
  while (FindNextFileA(find, &found)) {
  }
  EXPECT_TRUE(FindClose(find));
}

struct UnmountAfterUse : ApiOnMachine {
  void SetUp() override {
    ApiOnMachine::SetUp();
    ASSERT_EQ(1, MekInitCallbacks1(nullptr));
    Notifications();
  }
  void TearDown() override {
    DeleteFileA(kFile.c_str());
    ApiOnMachine::TearDown();
  }
};

TEST_F(UnmountAfterUse, AVolumeWhoseFilesWereClosedGoes) {
  UseFiles();
  const ULONG before = MediaInstance();
  EXPECT_EQ(ULONG(RESULT_SUCCESS), ResultOf(OP_UNMOUNT));
  EXPECT_GT(MediaInstance(), before) << "the volume was unmounted";
  EXPECT_FALSE(Holds(Notifications(), NOTIFY_DISMOUNTFAILED));
  EXPECT_EQ(ULONG(RESULT_SUCCESS), ResultOf(OP_MOUNT));
}

TEST_F(UnmountAfterUse, AnOpenFileKeepsTheVolumeAndTheUnmountSaysSo) {
  UseFiles();
  HANDLE file = CreateFileA(kFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  const ULONG before = MediaInstance();
  EXPECT_EQ(ULONG(RESULT_FAILURE), ResultOf(OP_UNMOUNT));
  EXPECT_EQ(before, MediaInstance()) << "the volume stayed";
  EXPECT_TRUE(Holds(Notifications(), NOTIFY_DISMOUNTFAILED));
  // The file still reads, and once it is closed the volume may go.
  char back[8] = {};
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(file, back, sizeof back, &done, nullptr));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(ULONG(RESULT_SUCCESS), ResultOf(OP_UNMOUNT));
  EXPECT_EQ(ULONG(RESULT_SUCCESS), ResultOf(OP_MOUNT));
}

}  // namespace
