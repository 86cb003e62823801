// The disc job threads on the test machine's recorder E:. Every job gives both semaphores back,
// whether it succeeded, failed, or found the drive held by another program.
#include <disc/api_session.h>
#include <disc/ccilib.h>
#include <disc/copy/copy_thread.h>
#include <disc/copy/job_error_message.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/format_choice.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/eject_jobs.h>
#include <disc/jobs/job_messages.h>
#include <gtest/gtest.h>
#include <wait_until.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disc_jobs_fixture.h"
#include "drop_block.h"
#include "drop_host_stand_in.h"
#include "machine_environment.h"
#include "other_program.h"
#include "own_format.h"
#include "program_runs.h"
#include "registry_keys.h"
#include "responder_transcript.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorder - 'A';

class DiscJobs : public test::DiscJobsFixture {
 protected:
  void Operator(const std::string& Command) { test::OperateMachine(Command); }
  void InsertNew(const std::string& Name, const char* Kind) { test::InsertNewDisc(Name, Kind); }
  FormatJobRecord FormatRecord(const char* Label) { return test::FormatRecordFor(kDrive, Jobs.Main.Get(), Label); }
  // Data written to the new disc in E: below any file system: its session open, no volume mounts it.
  static void WriteRawData() {
    constexpr uint8_t kWrite10 = 0x2A;
    constexpr uint32_t kBlocks = 32;
    std::vector<uint8_t> data(kBlocks * kCciBlockSize, 0x5A);
    const uint8_t write[10] = {kWrite10, 0, 0, 0, 0, 0, 0, 0, kBlocks, 0};
    ASSERT_EQ(kCciSuccess, ScsiCommand(kDrive, CCI_DATA_OUT, uint32_t(data.size()), data.data(), sizeof write, write));
  }
  // Runs the quick format of Kind that the job chose: it ends with the disc mounted while the
  // drive formats on, and no error shown.
  void RunQuickFormat(FormatJobRecord* Job, int Kind) {
    ASSERT_EQ(kFormatStartOver, Job->Quick->Type);
    ASSERT_EQ(Kind, Job->Quick->QuickKind);
    ASSERT_EQ(Job->Quick, Job->Chosen);
    RunJob(FormatJob, Job, Job->StartedEvent);
    EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_FORMAT_DONE).size());
    EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
    EXPECT_EQ(1, IsDriveMounted(kDrive, nullptr, nullptr));
    EXPECT_FALSE(ErrorShown()) << test::ResponderTranscript();
  }
  // Starts a full format of a new CD-RW named Name (long enough for the test to act while it
  // runs) with its error box answered; *Thread is the job thread once the format has started.
  void StartLongFormat(const std::string& Name, const char* Label, FormatJobRecord* Job, HANDLE* Thread) {
    InsertNew(Name, "CD-RW");
    *Job = FormatRecord(Label);
    Job->Chosen->Type = kFormatFull;
    GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
    ASSERT_TRUE(Jobs.TakeDrive(kDrive));
    ASSERT_TRUE(StartJobThread(FormatJob, Job, Job->StartedEvent, Thread));
    CloseHandle(Job->StartedEvent);
    EXPECT_TRUE(WaitUntil([] { return !IsDriveNotFormatting(kDrive); }, "the format to start",
                          [] { test::MainWindowStandIn::PumpFor(std::chrono::milliseconds(20)); },
                          std::chrono::seconds(120)));
  }
};

TEST_F(DiscJobs, AFormatMountsTheDiscAndGivesTheDriveBack) {
  // A plain format that restarts the DVD+RW's format: the machine carries it out quickly.
  InsertNew("jobs-format", "DVD+RW");
  FormatJobRecord job = FormatRecord("JOBDISC");
  job.Chosen->Type = kFormatRestart;
  job.Chosen->QuickKind = kQuickPlain;
  RunJob(FormatJob, &job, job.StartedEvent);

  const auto done = Jobs.Main.SeenOf(WM_USER_FORMAT_DONE);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0u, done[0].W);
  EXPECT_EQ(kDrive, done[0].L);
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_ENABLEAUTOPLAYPOPUPS).size());
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  EXPECT_EQ(0, Jobs.State.FormatCount.load());
  EXPECT_EQ(0, FormatRunning[kDrive].load());
  EXPECT_EQ(1, IsDriveMounted(kDrive, nullptr, nullptr));
  EXPECT_FALSE(ErrorShown()) << test::ResponderTranscript();
}

// A new DVD+RW takes the background format: the format job ends once the disc is mounted while
// the drive goes on formatting, and the wait for the format's end (started as the copy starts it,
// its record shared) hides the drive's window and lowers the format count it raised, even when
// the copy has already let go of the record.
TEST_F(DiscJobs, ADvdPlusRwBackgroundFormatMountsTheDisc) {
  InsertNew("jobs-bgformat", "DVD+RW");
  FormatJobRecord job = FormatRecord("BGDISC");
  ASSERT_NO_FATAL_FAILURE(RunQuickFormat(&job, kQuickDvdPlusRw));

  // The drive's window: one more window of the main window's class.
  char windowClass[64] = {};
  ASSERT_NE(0, GetClassNameA(Jobs.Main.Get(), windowClass, sizeof windowClass));
  const HWND driveWindow = CreateWindowExA(0, windowClass, "E:", 0, 0, 0, 100, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, driveWindow);
  Jobs.State.PrepWindow[kDrive] = driveWindow;
  ShowWindow(driveWindow, SW_SHOW);
  auto wait = std::make_shared<WaitForMountRecord>();
  wait->MainWindow = Jobs.Main.Get();
  wait->Drive = kDrive;
  wait->StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(StartWaitForMount(wait));
  EXPECT_EQ(1, Jobs.State.FormatCount.load()) << "counted while the format runs";
  SetEvent(wait->StopEvent);
  const std::weak_ptr<WaitForMountRecord> left = wait;
  wait.reset();  // the copy is over
  EXPECT_TRUE(WaitUntil([&] { return left.expired(); }, "the wait for the format's end to end",
                        [] { test::MainWindowStandIn::PumpFor(std::chrono::milliseconds(20)); },
                        std::chrono::seconds(120)));
  EXPECT_EQ(0, Jobs.State.FormatCount.load());
  EXPECT_FALSE(IsWindowVisible(driveWindow));
  EXPECT_TRUE(IsDriveNotFormatting(kDrive));
  Jobs.State.PrepWindow[kDrive] = nullptr;
  DestroyWindow(driveWindow);
}

// With the first-run setting to use Mount Rainier, a new DVD+RW takes the Mount Rainier
// background format (DVD+MRW): the disc mounts while the drive formats it.
TEST_F(DiscJobs, ADvdPlusRwTakesTheMountRainierFormat) {
  test::ValueKept setting(HKEY_CURRENT_USER, kSettingsKey, "UseMRW");
  test::StoreDword(HKEY_CURRENT_USER, kSettingsKey, "UseMRW", 1);
  InsertNew("jobs-mrwformat", "DVD+RW");
  FormatJobRecord job = test::FormatRecordFor(kDrive, Jobs.Main.Get(), "MRWDISC", 1);
  ASSERT_NO_FATAL_FAILURE(RunQuickFormat(&job, kQuickMountRainier));
  // The drive has its Mount Rainier feature current: the disc is in that layout.
  constexpr uint8_t kGetConfiguration = 0x46, kFeatureMrw = 0x28;
  uint8_t config[16] = {};
  const uint8_t ask[10] = {kGetConfiguration, 0x02, 0, kFeatureMrw, 0, 0, 0, 0, sizeof config, 0};
  ASSERT_EQ(kCciSuccess, ScsiCommand(kDrive, CCI_DATA_IN, sizeof config, config, sizeof ask, ask));
  EXPECT_EQ(kFeatureMrw, config[9]);
  EXPECT_EQ(1, config[10] & 1) << "current";
}

// The format's own result counts: a format that ends with an error, because its disc was taken
// out, is reported as failed, and the job still gives everything back and ends.
TEST_F(DiscJobs, AFormatWhoseDiscIsTakenOutIsReportedAsFailed) {
  FormatJobRecord job;
  HANDLE thread = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartLongFormat("jobs-format-removed", "REMOVED", &job, &thread));
  Operator("remove E:");
  AwaitThread(thread);

  EXPECT_TRUE(ErrorShown()) << "the failed format is reported";
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_FORMAT_DONE).size());
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  EXPECT_EQ(0, Jobs.State.FormatCount.load());
}

// A resume from standby clears the format-running flags: the running format is taken as
// interrupted, the user is warned once, and the job ends without waiting for the disc.
TEST_F(DiscJobs, AFormatInterruptedByAResumeWarnsOnceAndEnds) {
  FormatJobRecord job;
  HANDLE thread = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartLongFormat("jobs-format-resumed", "RESUMED", &job, &thread));
  ClearFormatRunningFlags();
  AwaitThread(thread);

  const std::string shown = test::ResponderTranscript();
  EXPECT_NE(std::string::npos, shown.find("M35350")) << shown;
  EXPECT_EQ(shown.find("messagebox|"), shown.rfind("messagebox|")) << "warned once: " << shown;
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_FORMAT_DONE).size());
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  EXPECT_EQ(0, Jobs.State.FormatCount.load());
}

// A format that cannot be started at all: the error, no mount poll, and the done message.
TEST_F(DiscJobs, AFormatThatCannotStartIsReportedAndStillEnds) {
  FormatJobRecord job = FormatRecord("NODISC");
  job.Chosen->Drive = -1;  // no drive of the core: the operation cannot be queued
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  RunJob(FormatJob, &job, job.StartedEvent);

  EXPECT_TRUE(ErrorShown());
  const auto done = Jobs.Main.SeenOf(WM_USER_FORMAT_DONE);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0u, done[0].W);
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  EXPECT_EQ(0, Jobs.State.FormatCount.load()) << "a format that never started is not counted as running";
}

TEST_F(DiscJobs, AnEraseOfADiscThatWasNotMountedEjectsItAndGivesTheDriveBack) {
  InsertNew("jobs-erase", "CD-RW");
  EraseJobRecord job = {kDrive, 0, CreateEventA(nullptr, FALSE, FALSE, nullptr), Jobs.Main.Get(), nullptr, 0, 0};
  RunJob(EraseThread, &job, job.StartedEvent);

  EXPECT_FALSE(ErrorShown()) << test::ResponderTranscript();
  const auto unlock = Jobs.Main.SeenOf(WM_USER_FNK_UNLOCKANDUNBLOCKUNMOUNTED);
  ASSERT_EQ(1u, unlock.size());
  EXPECT_EQ(kDrive, unlock[0].L);
  EXPECT_TRUE(Jobs.Main.SeenOf(WM_USER_FNK_RELEASE).empty());
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_ERASE_DONE).size());
  EXPECT_FALSE(IsMediaPresent(kDrive)) << "ejected";
  EXPECT_EQ(0, Jobs.State.EraseCount.load());
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
}

TEST_F(DiscJobs, AnEjectWithoutClosingEjectsTheDiscAndEnds) {
  EjectJobRecord job = {nullptr, nullptr, Jobs.Main.Get(), CreateEventA(nullptr, FALSE, FALSE, nullptr), kDrive, nullptr};
  Jobs.State.Ejecting = 1;
  RunJob(EjectThread_RW, &job, job.StartedEvent);

  EXPECT_FALSE(IsMediaPresent(kDrive));
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_ERASE_DONE).size());
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_STOP_ROTATION).size());
  EXPECT_EQ(0, Jobs.State.Ejecting.load());
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
}

// A session closed on its thread: the storage library ejects the disc once the close is done,
// and the job gives the drive back.
TEST_F(DiscJobs, ACloseEndsWithTheDiscEjectedAndTheDriveGivenBack) {
  InsertNew("jobs-close", "CD-RW");
  ASSERT_NO_FATAL_FAILURE(WriteRawData());
  CloseSessionRequest close = {};
  close.Job.Drive = kDrive;
  close.Job.Options = CLOSE_OPTION_REWRITABLE;
  EjectJobRecord job = {nullptr, nullptr, Jobs.Main.Get(), CreateEventA(nullptr, FALSE, FALSE, nullptr), kDrive, &close};
  RunJob(EjectThread_R, &job, job.StartedEvent);

  EXPECT_FALSE(ErrorShown()) << test::ResponderTranscript();
  EXPECT_FALSE(IsMediaPresent(kDrive)) << "ejected after the close";
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_ERASE_DONE).size());
  EXPECT_EQ(0, Jobs.State.CloseRunning[kDrive].load());
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
}

// A close whose drive has no storage device (the memory volume M:) fails: the starter's error
// callback tells the storage code, the close error is shown, and the drive is given back all the
// same.
TEST_F(DiscJobs, AFailedCloseIsReportedAndGivesTheDriveBack) {
  constexpr int kNoStorage = 'M' - 'A';
  CloseSessionRequest close = {};
  close.Job.Drive = kNoStorage;
  close.Job.Options = CLOSE_OPTION_WRITE_ONCE;
  close.StorageError = ShowJobErrorMessage;
  EjectJobRecord job = {nullptr, nullptr, Jobs.Main.Get(), CreateEventA(nullptr, FALSE, FALSE, nullptr), kNoStorage,
                        &close};
  Jobs.State.VtsMask = 1u << kNoStorage;
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  RunJob(EjectThread_R, &job, job.StartedEvent, kNoStorage);

  const std::string shown = test::ResponderTranscript();
  // The memory volume's device refuses the close: the storage library's code 3.
  EXPECT_NE(std::string::npos, shown.find("J57447 3 J57443")) << "the storage code is told: " << shown;
  EXPECT_NE(shown.find("messagebox|"), shown.rfind("messagebox|")) << "and the close error shown: " << shown;
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_DISABLEAUTOPLAYPOPUPS).size());
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_ENABLEAUTOPLAYPOPUPS).size());
  EXPECT_EQ(1u, Jobs.Main.SeenOf(WM_USER_ERASE_DONE).size());
  EXPECT_EQ(0, Jobs.State.CloseRunning[kNoStorage].load());
  EXPECT_EQ(0u, Jobs.State.VtsMask.load()) << "the mark goes with the close, failed or not";
  EXPECT_TRUE(Jobs.DriveGivenBack(kNoStorage));
}

// A written disc with its session open that no volume mounts, dropped on with the MakeWritable
// setting on and the drop's content test passed: the copy offers to make it writable. No takes
// the disc out and asks for another (cancelled here); Yes with a make-writable that fails reports
// it. Nothing is copied either way, and the copy gives the drive back.
TEST_F(DiscJobs, TheCopyOffersToMakeAWrittenDiscWritable) {
  test::ValueKept setting(HKEY_CURRENT_USER, kSettingsKey, "MakeWritable");
  test::StoreDword(HKEY_CURRENT_USER, kSettingsKey, "MakeWritable", 1);
  test::Drop drop({"C:\\nothing-to-copy"});
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    const std::string name = yes ? "jobs-offer-yes" : "jobs-offer-no";
    InsertNew(name, "CD-R");
    ASSERT_NO_FATAL_FAILURE(WriteRawData());
    // Taken out and put back, the disc is seen as written.
    Operator("remove E:");
    Operator("insert E: " + name + ".img");
    ASSERT_TRUE(test::RecorderSettles("the written disc back in E:"));
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("messagebox", "*", yes ? "yes" : "no", 0);
    GuiResponderQueueAnswer("messagebox", "*", yes ? "ok" : "cancel", 0);
    test::DropHostStandIn main;
    CopyJob job;
    job.Drive = kDrive;
    job.Drop = drop.Handle;
    job.Host = &main;
    job.ContentInfo = 1;
    EXPECT_EQ(CopyFilesResult::Failed, CopyThread(job));

    const std::string shown = test::ResponderTranscript();
    const size_t offered = shown.find("Q178");
    ASSERT_NE(std::string::npos, offered) << shown;
    const size_t next = shown.find("messagebox|", offered);
    ASSERT_NE(std::string::npos, next) << shown;
    if (yes) {
      EXPECT_NE(std::string::npos, shown.find("|ok", next)) << "the failure is reported: " << shown;
      EXPECT_TRUE(IsMediaPresent(kDrive));
    } else {
      EXPECT_NE(std::string::npos, shown.find("|cancel", next)) << "another disc asked for: " << shown;
      EXPECT_FALSE(IsMediaPresent(kDrive)) << "the disc taken out";
    }
    EXPECT_EQ(main.Count(WM_USER_START_ROTATION), main.Count(WM_USER_STOP_ROTATION));
    EXPECT_EQ(main.Count(WM_USER_DISABLEAUTOPLAYPOPUPS), main.Count(WM_USER_ENABLEAUTOPLAYPOPUPS));
    EXPECT_TRUE(main.Fixture().DriveGivenBack(kDrive));
  }
}

// Stopping a background format on a drive that another session's job or another program holds
// gives up at once, and gives back only what it holds: the job semaphore its caller handed it.
TEST_F(DiscJobs, StoppingABackgroundFormatOfADriveHeldElsewhereGivesUp) {
  test::OtherProgram other;
  for (const bool otherSession : {true, false}) {
    SCOPED_TRACE(otherSession ? "another session's job" : "another program");
    Jobs.Drives.HeldElsewhere[kDrive] = otherSession;
    ExclusiveAccessRecord taken{};
    if (!otherSession) {
      ASSERT_TRUE(other.Ask(kDrive, EXCLUSIVE_RESERVE_MODE1, &taken));
      ASSERT_EQ(0u, taken.Answer);
    }
    ASSERT_TRUE(TakeJobSemaphore(&Jobs.State, kDrive, 0));
    HANDLE thread = CreateThread(nullptr, 0, ReleaseDriveThread, reinterpret_cast<LPVOID>(static_cast<intptr_t>(kDrive)),
                                 0, nullptr);
    ASSERT_NE(nullptr, thread);
    AwaitThread(thread);
    if (!otherSession) other.Ask(kDrive, EXCLUSIVE_RELEASE);
    Jobs.Drives.HeldElsewhere[kDrive] = false;
    EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
    EXPECT_TRUE(IsMediaPresent(kDrive));
  }
}

// A blank disc has no volume to make writable: nothing is formatted, and the thread of the
// request gives the drive back.
TEST_F(DiscJobs, MakingABlankDiscWritableFailsWithoutTouchingIt) {
  InsertNew("jobs-writable", "CD-RW");
  EXPECT_EQ(0, MakeWritable(kDrive, 0));
  ASSERT_TRUE(Jobs.TakeDrive(kDrive));
  HANDLE thread = CreateThread(nullptr, 0, MakeWritableThread, reinterpret_cast<LPVOID>(static_cast<intptr_t>(kDrive)), 0, nullptr);
  ASSERT_NE(nullptr, thread);
  AwaitThread(thread);
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  EXPECT_EQ(0, Jobs.State.FormatCount.load());
  bool read = false;
  EXPECT_EQ(1, GetDriveState(kDrive, &read)) << "still blank";
}

// An arrival while a job holds the drive touches nothing but the window's refresh.
TEST_F(DiscJobs, AnArrivalOnADriveInUseOnlyRefreshesTheWindow) {
  ASSERT_TRUE(TakeJobSemaphore(&Jobs.State, kDrive, 0));
  Jobs.State.CurrentDrive = -1;
  ArrivalJobRecord job = {kDrive, Jobs.Main.Get(), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  HANDLE thread = nullptr;
  ASSERT_TRUE(StartJobThread(DeviceArrivalThread, &job, job.StartedEvent, &thread));
  CloseHandle(job.StartedEvent);
  AwaitThread(thread);
  const auto refresh = Jobs.Main.SeenOf(WM_USER_REFRESH);
  ASSERT_EQ(1u, refresh.size());
  EXPECT_EQ(kDrive, refresh[0].L);
  EXPECT_EQ(-1, Jobs.State.CurrentDrive.load());
  EXPECT_NE(WAIT_OBJECT_0, WaitForSingleObject(Jobs.State.JobSemaphore[kDrive], 0)) << "still the other job's";
  ReleaseJobSemaphore(&Jobs.State, kDrive);
}

}  // namespace
