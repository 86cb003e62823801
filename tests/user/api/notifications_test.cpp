// User notifications announced by a callback, and a medium put in from outside the program.
#include <filesystem>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "program_runs.h"

namespace {

using test::ApiOnMachine;
using test::kDrive;

constexpr DWORD kStatusPollMs = 100;

void Count(PVOID Context) {
  auto* threads = static_cast<std::vector<DWORD>*>(Context);
  threads->push_back(GetCurrentThreadId());
}

bool RunToItsEnd(ULONG Type) {
  const ULONG op = MekStartAsyncOp(kDrive, 0, Type, 0, nullptr, nullptr);
  OperationStatus status = {};
  const bool ended = op && WaitUntil([&] { return MekGetOpStatusEx(op, &status) && status.State == OPSTATE_FINISHED; },
                                     "the operation");
  MekFreeOpHandle(op);
  return ended && status.Result == RESULT_SUCCESS;
}

TEST_F(ApiOnMachine, ANotificationCallbackAnnouncesQueuedNotifications) {
  ASSERT_EQ(1, MekInitCallbacks1(nullptr));
  ULONG letter = 0, code = 0;
  for (int i = 0; i < 100 && MekGetUserNotificationCode(&letter, &code) && code; ++i) {
  }
  ASSERT_EQ(0u, code) << "nothing queued before";
  EXPECT_EQ(0u, letter);
  std::vector<DWORD> threads;
  ASSERT_NE(0u, MekCallOnUserNotification(Count, &threads));
  // Unmounting the drive's volume and mounting it again: programs are told of both.
  ASSERT_TRUE(RunToItsEnd(OP_UNMOUNT));
  ASSERT_TRUE(RunToItsEnd(OP_MOUNT));
  ASSERT_TRUE(test::PumpUntil([&] { return !threads.empty(); }, "the notification callback"));
  EXPECT_EQ(GetCurrentThreadId(), threads[0]);
  std::vector<std::pair<ULONG, ULONG>> taken;
  while (taken.size() < 100 && MekGetUserNotificationCode(&letter, &code) && code) taken.push_back({letter, code});
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(ULONG(kDrive), taken[0].first);
}

// The machine's operator takes the disc out of the recorder and, while the program watches the
// empty drive, puts a new one in.
TEST_F(ApiOnMachine, AMediumPutInFromOutsideFiresTheDrivesCallback) {
  constexpr int kRecorder = 'E';
  const std::string host = std::string(MACHINE_HOST_PATH) + " --machine " + test::TestMachine();
  ASSERT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, host + " remove E:"));
  ULONGLONG status1 = 0;
  ULONG status2 = 0, status3 = 0, instance = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return MekGetDriveStatus2(kRecorder, &status1, &status2, &status3, &instance) &&
               !(status1 & S1_MEDIAPRESENT);
      },
      "the core to see the recorder empty", [] { Sleep(kStatusPollMs); }));
  // The new disc is a new one each time the test runs: one an earlier run left goes first.
  const std::filesystem::path media = std::filesystem::path(test::TestMachine()) / "media";
  std::error_code ignored;
  std::filesystem::remove(media / "api-callback.img", ignored);
  std::filesystem::remove(media / "api-callback.state", ignored);
  ASSERT_EQ(1, MekInitCallbacks1(nullptr));
  std::vector<DWORD> threads;
  // A medium coming: the medium-present bit changes (the instance counts media that went).
  ASSERT_NE(0u, MekCallOnDriveStatusChange(kRecorder, ULONG(status1), status2, status3, instance,
                                           ULONG(S1_MEDIAPRESENT), 0, 0, Count, &threads));
  ASSERT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, host + " insert E: api-callback.img --new CD-RW"));
  ASSERT_TRUE(test::PumpUntil([&] { return !threads.empty(); }, "the drive's callback"));
  EXPECT_EQ(1u, threads.size());
  EXPECT_EQ(GetCurrentThreadId(), threads[0]);
}

}  // namespace
