// A program that opens E:\ while the application's eject threads hold the drive gets an answer
// at once (a handle, or the error the drive's state warrants) and never waits on the eject; the
// eject still ends with the disc out, and the drive serves files again once the disc is back.
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/format_choice.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/eject_jobs.h>
#include <disc/volume_control.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc_jobs_fixture.h"
#include "machine_environment.h"
#include "own_format.h"
#include "root_prober.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorderDrive;

::testing::AssertionResult RootListed() {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA("E:\\*", &found);
  // An empty root lists nothing: that is an answer too.
  if (find == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
    return ::testing::AssertionFailure() << "E:\\* not listed: " << GetLastError();
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  return ::testing::AssertionSuccess();
}

class OpenDuringEject : public test::DiscJobsFixture {
 protected:
  // The prober's calls all came back in time, and the eject left the drive empty and free.
  void ExpectAnsweredAndEjected(test::RootProber& Prober) {
    ASSERT_TRUE(Prober.AwaitMore(4)) << "opens of the empty drive";
    ASSERT_TRUE(Prober.Stop()) << "an open of E:\\ never came back";
    EXPECT_LT(Prober.Longest(), test::kLongestRootOpen) << "errors seen: " << Prober.Errors();
    EXPECT_FALSE(IsMediaPresent(kDrive)) << "ejected";
    EXPECT_EQ(0, Jobs.State.Ejecting.load());
    EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  }
  // A new DVD+RW in E: formatted by the format job.
  void InsertFormatted(const std::string& Name, const char* Label) {
    test::InsertNewDisc(Name, "DVD+RW");
    FormatJobRecord format = test::FormatRecordFor(kDrive, Jobs.Main.Get(), Label);
    format.Chosen->Type = kFormatRestart;
    format.Chosen->QuickKind = kQuickPlain;
    RunJob(FormatJob, &format, format.StartedEvent);
  }
};

// The eject of a formatted DVD+RW as the main window's flow runs it: the flow holds the drive
// while it asks the user, then hands it to the eject thread.
TEST_F(OpenDuringEject, AnOpenOfTheRootWhileTheDiscIsEjectedIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(InsertFormatted("open-during-eject", "EJECTING"));
  HANDLE file = CreateFileA("E:\\KEPT.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "kept", 4, &written, nullptr));
  CloseHandle(file);
  ASSERT_TRUE(RootListed()) << "E: serves its files before the eject";

  test::RootProber prober('E');
  ASSERT_TRUE(prober.AwaitMore(4));
  // Refused while one of the prober's handles is open: tried again, as the user would.
  ASSERT_TRUE(WaitUntil([] { return AcquireDriveExclusiveNamed(kDrive, nullptr, nullptr, nullptr); },
                        "the drive held for the eject", [] { Sleep(20); }, test::kLongestRootOpen));
  EXPECT_TRUE(prober.AwaitMore(4)) << "opens while the flow holds the drive: " << prober.Errors();
  EjectJobRecord job = {nullptr, nullptr, Jobs.Main.Get(), CreateEventA(nullptr, FALSE, FALSE, nullptr), kDrive, nullptr};
  Jobs.State.Ejecting = 1;
  RunJob(EjectThread_RW, &job, job.StartedEvent);
  ExpectAnsweredAndEjected(prober);

  test::OperateMachine("insert E: open-during-eject");
  ASSERT_TRUE(test::RecorderSettles("the disc back in E:"));
  EXPECT_TRUE(RootListed()) << "the drive serves the disc again";
}

// A CD-RW whose session is closed before the eject.
TEST_F(OpenDuringEject, AnOpenOfTheRootWhileTheSessionClosesIsAnswered) {
  test::InsertNewDisc("open-during-close", "CD-RW");
  constexpr uint8_t kWrite10 = 0x2A;
  constexpr uint32_t kBlocks = 32;
  std::vector<uint8_t> data(kBlocks * kCciBlockSize, 0x5A);
  const uint8_t write[10] = {kWrite10, 0, 0, 0, 0, 0, 0, 0, kBlocks, 0};
  ASSERT_EQ(kCciSuccess, ScsiCommand(kDrive, CCI_DATA_OUT, uint32_t(data.size()), data.data(), sizeof write, write));

  test::RootProber prober('E');
  ASSERT_TRUE(prober.AwaitMore(4));
  CloseSessionRequest close = {};
  close.Job.Drive = kDrive;
  close.Job.Options = CLOSE_OPTION_REWRITABLE;
  EjectJobRecord job = {nullptr, nullptr, Jobs.Main.Get(), CreateEventA(nullptr, FALSE, FALSE, nullptr), kDrive, &close};
  RunJob(EjectThread_R, &job, job.StartedEvent);
  ExpectAnsweredAndEjected(prober);
}

// The flow of a system without the core's reservation: the volume locked while the user is asked,
// unlocked once the eject thread has started.
TEST_F(OpenDuringEject, AnOpenOfTheRootWhileTheVolumeIsLockedForTheEjectIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(InsertFormatted("open-while-locked", "LOCKED"));
  ASSERT_TRUE(RootListed());

  test::RootProber prober('E');
  ASSERT_TRUE(prober.AwaitMore(4));
  // The lock is refused while one of the prober's handles is open: tried again, as the flows do.
  ASSERT_TRUE(WaitUntil([] { return LockVolume(kDrive) == 0; }, "the volume locked", [] { Sleep(20); },
                        test::kLongestRootOpen));
  EXPECT_TRUE(prober.AwaitMore(4)) << "opens of the locked volume: " << prober.Errors();
  EjectJobRecord job = {nullptr, nullptr, Jobs.Main.Get(), CreateEventA(nullptr, FALSE, FALSE, nullptr), kDrive, nullptr};
  Jobs.State.Ejecting = 1;
  ASSERT_TRUE(Jobs.TakeDrive(kDrive));
  HANDLE thread = nullptr;
  ASSERT_TRUE(StartJobThread(EjectThread_RW, &job, job.StartedEvent, &thread));
  CloseHandle(job.StartedEvent);
  UnlockVolume(kDrive, kUnlockOnly);
  AwaitThread(thread);
  ExpectAnsweredAndEjected(prober);
}

}  // namespace
