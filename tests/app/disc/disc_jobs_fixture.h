// The disc job threads on the test machine's recorder E:, started as the main window starts
// them: with the drive's job and cross-session semaphores taken, the started event waited for,
// and the main window's stand-in answering. The machine's own disc goes back in after each test.
#pragma once
#include <disc/api_session.h>
#include <disc/exclusive_access.h>
#include <disc/jobs/disc_jobs.h>
#include <gtest/gtest.h>
#include <wait_until.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app_machine.h"
#include "job_window_fixture.h"
#include "machine_environment.h"
#include "machine_operator.h"
#include "mkudffs_volume.h"
#include "responder_transcript.h"
#include "udf_judges.h"

namespace test {

constexpr int kRecorderDrive = kRecorder - 'A';

class DiscJobsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSessionOverRealLibrary(nullptr, &Handles));
    Jobs.State.Handles = &Handles;
    GuiResponderReset(TRUE);
  }
  void TearDown() override {
    GuiResponderReset(FALSE);
    disc::ReleaseExclusiveDrive(kRecorderDrive, disc::kReleasePlain, nullptr);
    OperateMachine("insert E: E.img");
    EXPECT_TRUE(RecorderSettles("the machine's own disc back in E:"));
    RemoveApiLibraries();
  }
  // Runs Routine with Record as the main window's handler does, and waits (bounded) until the
  // thread has ended, handling the main window's messages meanwhile.
  void RunJob(LPTHREAD_START_ROUTINE Routine, void* Record, HANDLE Started, int Drive = kRecorderDrive) {
    ASSERT_TRUE(Jobs.TakeDrive(Drive));
    HANDLE thread = nullptr;
    ASSERT_TRUE(disc::StartJobThread(Routine, Record, Started, &thread));
    CloseHandle(Started);
    AwaitThread(thread);
  }
  // Handles the main window's messages until Thread has ended (bounded), then closes it.
  static void AwaitThread(HANDLE Thread) {
    EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(Thread, 0) == WAIT_OBJECT_0; }, "the job thread to end",
                          [] { MainWindowStandIn::PumpFor(std::chrono::milliseconds(10)); },
                          std::chrono::seconds(300)));
    CloseHandle(Thread);
    MainWindowStandIn::PumpFor(std::chrono::milliseconds(0));
  }
  static bool ErrorShown() { return ResponderTranscript().find("messagebox|") != std::string::npos; }

  disc::VolumeHandleTable Handles;
  JobWindowFixture Jobs;
};

}  // namespace test
