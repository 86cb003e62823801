// The main window on the machine while discs come and go: the operator's commands run beside
// the window's thread, which keeps answering the system's broadcasts, and the drive semaphores
// of the recorder can be looked at without disturbing them.
#pragma once
#include <disc/drive_status.h>
#include <disc/jobs/job_window.h>
#include <ui/dialog_drives.h>

#include <future>
#include <string>

#include "machine_operator.h"
#include "main_window_fixture.h"
#include "responder_transcript.h"

namespace test {

constexpr int kRecorderDrive = 'E' - 'A';

class MainWindowEvents : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    EjectDialogDrive = kNoDrive;
    FormatDialogDrive = kNoDrive;
    MessageDialogDrive = kNoDrive;
    ui::Start().OsClass = ui::OS_WINXP;
    App_->m_sessionActive = true;
  }
  void TearDown() override {
    EjectDialogDrive = kNoDrive;
    FormatDialogDrive = kNoDrive;
    MessageDialogDrive = kNoDrive;
    GuiResponderReset(FALSE);
    MainWindowTest::TearDown();
  }

  // Pumps the window's messages until Done holds (bounded).
  template <typename Condition>
  ::testing::AssertionResult PumpUntil(Condition Done, const char* What,
                                       std::chrono::milliseconds Limit = std::chrono::seconds(60)) {
    return WaitUntil(Done, What, [] { Pump(); }, Limit);
  }
  // Runs Work on another thread while this one pumps the window's messages.
  template <typename Work>
  void WhilePumping(Work Job, const char* What) {
    auto done = std::async(std::launch::async, Job);
    EXPECT_TRUE(PumpUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, What,
                          std::chrono::seconds(120)));
    done.get();
  }

  HANDLE JobSemaphore() const { return Dialog->m_jobs.JobSemaphore[kRecorderDrive]; }
  // Whether the semaphore is free: taken once and given straight back.
  static bool IsFree(HANDLE Semaphore) {
    if (WaitForSingleObject(Semaphore, 0) != WAIT_OBJECT_0) return false;
    ReleaseSemaphore(Semaphore, 1, nullptr);
    return true;
  }
  // Both semaphores of the recorder free, and no loan outstanding.
  ::testing::AssertionResult DriveIsFree() const {
    if (!IsFree(JobSemaphore())) return ::testing::AssertionFailure() << "the job semaphore is held";
    if (HANDLE cross = App_->DriveSemaphore(kRecorderDrive); cross && !IsFree(cross))
      return ::testing::AssertionFailure() << "the cross-session semaphore is held";
    if (Dialog->m_jobs.Lent[kRecorderDrive] != 0) return ::testing::AssertionFailure() << "a loan is outstanding";
    return ::testing::AssertionSuccess();
  }
};

}  // namespace test
