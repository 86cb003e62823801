// The job helpers: the battery check against the machine's power as its operator sets it, the
// main window's answers to the verify pass, the folder comparison of a drop, the media tests on
// the recorder E: and the insert-disc prompt answered by the responder.
#include <disc/jobs/eject_jobs.h>
#include <disc/jobs/job_helpers.h>
#include <disc/jobs/job_messages.h>
#include <gtest/gtest.h>

#include <string>

#include "app_machine.h"
#include "job_window_fixture.h"
#include "machine_environment.h"
#include "program_runs.h"

namespace {

using namespace disc;

// Drive numbers count from A as 0, so the recorder's letter is turned into its distance from A.
constexpr int kDrive = test::kRecorder - 'A';

// The host program is run to its end before this returns, so the new state is in place when the
// test goes on. The second argument is a whole command line and therefore begins with the
// program's own path.
void Operator(const std::string& Command) {
  const std::string host = std::string(MACHINE_HOST_PATH) + " --machine " + test::TestMachine();
  EXPECT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, host + " " + Command)) << Command;
}

class PowerCheck : public ::testing::Test {
 protected:
  void SetUp() override { test::StartMachine(); }
  // The power setting belongs to the machine and outlasts the test, so mains power is restored
  // even after a failed check.
  void TearDown() override { Operator("power mains"); }
  test::JobWindowFixture Jobs;
};

TEST_F(PowerCheck, AsksOnlyWhenTheBatteryMayNotLastAndReturnsTheAnswer) {
  // The battery rows give the charge first and then the minutes left. With 30 minutes left a task
  // of 15 passes, but one of 25 already asks. With 15 left a task of 15 asks, so equal is not
  // enough. At a charge of 10 an eject asks although 60 minutes remain for a task of 5. On mains
  // even a task of 60 passes.
  const struct {
    const char* Power;
    int Required, Minimum;
    bool Eject;
    int Asked;  // the message the main window was asked to show, 0 when not asked
  } rows[] = {
      {"power mains", 60, 30, true, 0},
      {"power battery 50 30", 15, 0, false, 0},                   // enough time and charge
      {"power battery 50 30", 25, 0, false, kPowerShortOther},    // a long task on battery
      {"power battery 50 15", 15, 0, false, kPowerShortOther},    // exactly the task's time is too short
      {"power battery 50 15", 15, 10, false, kPowerShortFormat},  // a format
      {"power battery 50 15", 15, 0, true, kPowerShortEject},
      {"power battery 10 60", 5, 0, true, kPowerShortEject},      // low battery on eject
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.Power) + " for " + std::to_string(row.Required) + " minutes");
    Operator(row.Power);
    // Each row runs with both answers, to show that the result is the window's answer and not a
    // fixed value.
    for (const LRESULT answer : {0, 1}) {
      int warnings = 0;
      PowerWarningInfo last = {};
      // The message carries a pointer to a record of the sender, so the record is copied while the
      // message is being handled and compared only after the call has returned.
      Jobs.Main.Handle(WM_USER_POWER_WARNING, [&](WPARAM, LPARAM L) {
        ++warnings;
        last = *reinterpret_cast<const PowerWarningInfo*>(L);
        return answer;
      });
      const int result = CheckPowerForTask(row.Required, row.Minimum, row.Eject, false, nullptr);
      if (!row.Asked) {
        // When there is no need to ask, the task may go ahead whatever the window would have
        // answered.
        EXPECT_EQ(1, result);
        EXPECT_EQ(0, warnings);
        continue;
      }
      EXPECT_EQ(answer, result);
      ASSERT_EQ(1, warnings);
      EXPECT_EQ(1, last.Question);
      EXPECT_EQ(row.Asked, last.MessageId);
      EXPECT_EQ(row.Minimum, last.FirstValue);
      EXPECT_EQ(row.Required, last.SecondValue);
    }
  }
}

TEST(JobHelpers, TheVerifyPassGoesOnOrStopsAsTheMainWindowAnswers) {
  test::StartMachine();
  test::JobWindowFixture jobs;
  // Only answer 1 lets the pass go on. Answers 3, 2 and 0 all end it, but 3 alone also sets the
  // stop flag.
  const struct {
    LRESULT Answer;
    bool GoOn;
    int Stop;
  } rows[] = {{1, true, 0}, {3, false, 1}, {2, false, 0}, {0, false, 0}};
  for (const auto& row : rows) {
    jobs.Main.Answer(WM_USER_VERIFY_ERRORS, row.Answer);
    int stop = 0;
    EXPECT_EQ(row.GoOn, VerifyPassCallback(7, kDrive, &stop)) << row.Answer;
    EXPECT_EQ(row.Stop, stop) << row.Answer;
  }
  // The window keeps the messages of all rows, so the first one stands for them: the first
  // argument travels in W and the drive in L.
  const auto told = jobs.Main.SeenOf(WM_USER_VERIFY_ERRORS);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(7u, told[0].W);
  EXPECT_EQ(kDrive, told[0].L);
}

TEST(JobHelpers, ADropIsInTheSameFolderOnlyWhenItsParentIsTheDestination) {
  const struct {
    const char* Path;
    const char* Destination;
    bool Same;
  } rows[] = {
      {"D:\\file.txt", "D:\\", true},
      {"D:\\file.txt", "", true},  // the drive's root folder
      {"D:\\dir\\file.txt", "D:\\dir", true},
      {"D:\\dir\\file.txt", "D:\\dir\\", false},
      {"D:\\dir\\file.txt", "d:\\dir", false},  // case matters
      {"file.txt", "", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.Same, IsSameFolder(row.Path, row.Destination, 'D' - 'A')) << row.Path << " in " << row.Destination;
}

TEST(JobHelpers, AFailedCloseIsLoggedWithTheStageAndCodeOfTheStorageLibrary) {
  // A result joins a stage in its high bits with a number above 97000, and the code is what
  // remains without both: 97065 gives 65. An unknown stage bit loses only the name and still
  // yields its code.
  const struct {
    uint32_t Result;
    const char* Stage;
    uint32_t Code;
  } rows[] = {
      {kCloseStageExclusive | 97065, "KQ_Device_ExclusiveAccess", 65},
      {kCloseStageOpenDevice | 97001, "KQ_OpenDevice", 1},
      {kCloseStageOpenVolume | 97001, "KQ_Device_OpenVolume", 1},
      {kCloseStageMount | 97001, "KQ_Volume_Mount", 1},
      {kCloseStageProperties | 97001, "KQ_Volume_SetProperty", 1},
      {0x20000000u | 97001, "KQ_Device_TrayControl", 1},
      {0x1000000u | 97001, "Unknown Function", 1},
      {kStorageDeviceNotFound, "Unknown Function", kStorageDeviceNotFound},  // a plain result is its own code
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(row.Stage, CloseStageName(row.Result)) << std::hex << row.Result;
    EXPECT_EQ(row.Code, CloseStorageCode(row.Result)) << std::hex << row.Result;
  }
}

class JobHelpersOnRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session is given a pointer to the handle table, which is a member so that it lives
    // through the test and TearDown. If the session fails to start, the test body is not run.
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    GuiResponderReset(TRUE);
  }
  void TearDown() override {
    GuiResponderReset(FALSE);
    test::RemoveApiLibraries();
  }
  VolumeHandleTable Handles;
};

TEST_F(JobHelpersOnRecorder, MediaTestsAnswerNoWhereTheDriveCommandsDescribeTheDisc) {
  CciMediaInfo info = {};
  ASSERT_EQ(kCciSuccess, CCI_GetMediaInfo(kDrive, &info));
  EXPECT_FALSE(IsBackgroundFormatActive(kDrive));
  // The drive command library's track information comes back zeroed.
  EXPECT_FALSE(IsBlankByLabel(kDrive, info));
}

TEST_F(JobHelpersOnRecorder, TheInsertDiscPromptEndsWhenTheUserCancels) {
  // The answer is queued first because the prompt waits inside the call. A result of 1 means the
  // user gave up, and 0 in the next test means a disc was found.
  GuiResponderQueueAnswer("messagebox", "*", "cancel", 0);
  EXPECT_EQ(1, PromptForMedia(kDrive, 185));
  // The queued answer was used, so the prompt really appeared and did not return early.
  EXPECT_EQ(0u, GuiResponderUnanswered());
}

TEST_F(JobHelpersOnRecorder, TheInsertDiscPromptReturnsOnceADiscIsThere) {
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  EXPECT_EQ(0, PromptForMedia(kDrive, 185));
}

}  // namespace
