// The eject and close-session jobs on a disc that holds files: a UDF volume mounted in E:, with a
// file just written to it. Closing must dismount the volume the user has been writing to, close
// the session, and eject; the files stay on the disc.
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/jobs/eject_jobs.h>
#include <disc/jobs/job_messages.h>
#include <gtest/gtest.h>
#include <outside/kq_storage.h>
#include <wait_until.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "disc_jobs_fixture.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorderDrive;
constexpr char kFile[] = "E:\\written before the eject.txt";
constexpr char kContent[] = "what the user wrote to the disc";

bool WriteFileOnDisc() {
  HANDLE file = CreateFileA(kFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done = WriteFile(file, kContent, sizeof kContent - 1, &written, nullptr) && written == sizeof kContent - 1;
  return CloseHandle(file) && done;
}

std::string ReadFileOnDisc() {
  HANDLE file = CreateFileA(kFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(not found: " + std::to_string(GetLastError()) + ")";
  char buffer[256] = {};
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return std::string(buffer, got);
}

// The storage library's record of its calls since the last clear, one a line.
std::string StorageCalls() {
  std::string text(KQ_StandIn_Calls(nullptr, 0) + 1, '\0');
  text.resize(std::min<size_t>(KQ_StandIn_Calls(text.data(), static_cast<uint32_t>(text.size())), text.size() - 1));
  return text;
}

class WrittenDiscJobs : public test::DiscJobsFixture {
 protected:
  void SetUp() override {
    DiscJobsFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(test::InsertFormattedDisc(Disc));
    ASSERT_EQ(1, IsDriveMounted(kDrive, nullptr, nullptr));
    ASSERT_TRUE(WriteFileOnDisc()) << GetLastError();
  }
  // The same disc put back after the job ejected it, mounted again.
  ::testing::AssertionResult PutBack() {
    if (IsMediaPresent(kDrive)) return ::testing::AssertionFailure() << "the job left the disc in the drive";
    test::OperateMachine("insert E: " + Disc + ".img");
    if (!test::RecorderSettles("the written disc back in E:")) return ::testing::AssertionFailure() << "no disc";
    if (!WaitUntil([] { return IsDriveMounted(kDrive, nullptr, nullptr) == 1; }, "the volume mounted again",
                   [] { Sleep(50); }, std::chrono::seconds(60)))
      return ::testing::AssertionFailure() << "not mounted again";
    return ::testing::AssertionSuccess();
  }
  EjectJobRecord Record(CloseSessionRequest* Close) {
    return {nullptr, nullptr, Jobs.Main.Get(), CreateEventA(nullptr, FALSE, FALSE, nullptr), kDrive, Close};
  }

  const std::string Disc = "written-disc";
};

// Both threads close the session of the mounted volume: the core lets the volume go, the
// storage library closes the session and ejects, and the job gives the drive back. The file
// written before is on the disc when it comes back.
TEST_F(WrittenDiscJobs, ClosingTheMountedVolumeClosesItsSessionAndKeepsItsFiles) {
  const struct {
    const char* Name;
    LPTHREAD_START_ROUTINE Thread;
  } threads[] = {{"write-once thread", EjectThread_R}, {"rewritable thread", EjectThread_RW}};
  for (const auto& t : threads) {
    SCOPED_TRACE(t.Name);
    if (!IsMediaPresent(kDrive)) {
      ASSERT_NO_FATAL_FAILURE(test::InsertFormattedDisc(Disc));
      ASSERT_TRUE(WriteFileOnDisc());
    }
    KQ_StandIn_ClearCalls();
    const size_t ended = Jobs.Main.SeenOf(WM_USER_ERASE_DONE).size();
    CloseSessionRequest close = {};
    close.Job.Drive = kDrive;
    close.Job.Options = CLOSE_OPTION_REWRITABLE;
    EjectJobRecord job = Record(&close);
    Jobs.State.Ejecting = 1;
    RunJob(t.Thread, &job, job.StartedEvent);

    EXPECT_FALSE(ErrorShown()) << test::ResponderTranscript();
    EXPECT_EQ(ended + 1, Jobs.Main.SeenOf(WM_USER_ERASE_DONE).size());
    EXPECT_EQ(0, Jobs.State.CloseRunning[kDrive].load());
    EXPECT_EQ(0, Jobs.State.Ejecting.load());
    EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
    EXPECT_NE(std::string::npos, StorageCalls().find("KQ_Volume_CloseSession " + std::to_string(KQ_CLOSE_SESSION) + " -> 0")) << StorageCalls();
    ASSERT_TRUE(PutBack());
    EXPECT_EQ(kContent, ReadFileOnDisc());
    EXPECT_TRUE(EjectMediaAndWait(kDrive));
  }
}

// Without a close the rewritable thread flushes and dismounts the volume, then ejects it: what
// was written is on the disc, and no session is closed.
TEST_F(WrittenDiscJobs, EjectingWithoutClosingKeepsTheFiles) {
  KQ_StandIn_ClearCalls();
  EjectJobRecord job = Record(nullptr);
  RunJob(EjectThread_RW, &job, job.StartedEvent);

  EXPECT_FALSE(ErrorShown()) << test::ResponderTranscript();
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_ERASE_DONE).size());
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  EXPECT_EQ(std::string::npos, StorageCalls().find("KQ_Volume_CloseSession")) << StorageCalls();
  ASSERT_TRUE(PutBack());
  EXPECT_EQ(kContent, ReadFileOnDisc());
}

}  // namespace
