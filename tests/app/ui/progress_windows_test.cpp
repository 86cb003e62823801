// The per-drive progress window and preparation notice: made by the main window for its
// recorder E:, started and fed as the jobs do, their estimate and clock, the end of a job, and
// an erase flow that shows its progress and survives the window being closed meanwhile.
#include <disc/app_messages.h>
#include <disc/drive_status.h>
#include <disc/jobs/job_messages.h>
#include <disc/jobs/job_window.h>
#include <disc/main_window.h>
#include <ui/disc_prep_dlg.h>
#include <ui/progress_dlg.h>
#include <window_ui/window_dump.h>

#include <chrono>
#include <string>

#include "machine_operator.h"
#include "main_window_fixture.h"
#include "responder_transcript.h"
#include "window_golden.h"

namespace test {
namespace {

constexpr int kE = kRecorder - 'A';
constexpr auto kJobLimit = std::chrono::seconds(240);
constexpr double kSecondsPerDay = 86400.0;

std::string TextOf(HWND Window, int Control) {
  char text[256] = "";
  GetDlgItemTextA(Window, Control, text, sizeof text);
  return text;
}

std::string TreeOf(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.resize(tree.find('\0'));
  return tree.substr(tree.find('\n') + 1);  // the window's own line names its place on the screen
}

class ProgressWindows : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    GuiResponderReset(TRUE);
    ASSERT_TRUE(OpenWindow());
    Pump();
    Progress = Dialog->Jobs().ProgressWindow[kE];
    Prep = Dialog->Jobs().PrepWindow[kE];
    ASSERT_NE(nullptr, Progress);
    ASSERT_NE(nullptr, Prep);
    Object = static_cast<CProgressDlg*>(CWnd::FromHandlePermanent(Progress));
    ASSERT_NE(nullptr, Object);
  }
  void TearDown() override {
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    GuiResponderReset(FALSE);
    MainWindowTest::TearDown();
  }
  void Start(uint32_t Low, uint32_t High, uint32_t Driven1, uint32_t Driven2, uint32_t WaitId = 0) {
    HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ProgressStartRequest request = {Low, High, Driven1, uint32_t(kE), started, 0, WaitId, Driven2};
    SendMessageA(Progress, WM_PROGRESS_START, 0, reinterpret_cast<LPARAM>(&request));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started, 0)) << "signalled once started";
    CloseHandle(started);
  }
  int Bar() const { return int(SendDlgItemMessageA(Progress, 1023, PBM_GETPOS, 0, 0)); }
  std::string Title() const { return TextOf(Progress, 1022); }

  HWND Progress = nullptr, Prep = nullptr;
  CProgressDlg* Object = nullptr;
};

TEST_F(ProgressWindows, StartShowsTheEstimateAndTheDriveTextAsKeptInTheGolden) {
  Start(2, 5, 1, 1, 206);
  EXPECT_EQ("This will take about 2 to 5 minutes.", Title());
  EXPECT_EQ("Formatting the disc...", TextOf(Progress, 1081));
  EXPECT_EQ(0, Bar());
  EXPECT_TRUE(Object->Running());
  // Without a text of its own the window names the drive.
  Start(1, 2, 1, 1);
  EXPECT_EQ("Preparing the disc in drive E:, please wait...", TextOf(Progress, 1081));

  ShowWindow(Progress, SW_SHOW);
  Pump();
  EXPECT_EQ("  Static 1022 (17,13,384,29) \"This will take about 1 to 2 minutes.\"\n"
            "  msctls_progress32 1023 (17,35,384,54) \"\" pos=0 range=0..100\n"
            "  Static 1039 (17,65,384,81) \"\"\n"
            "  Static 1081 (17,94,384,123) \"Preparing the disc in drive E:, please wait...\"\n",
            TreeOf(Progress));
  ExpectWindowMatchesGolden(Progress, "progress_window");
}

// Each update refreshes the estimate from the time so far and the percent before it: always
// at nothing done and at 2 percent, otherwise only when the minutes are a multiple of five.
TEST_F(ProgressWindows, UpdatesMoveTheBarAndRefreshTheEstimateOnlyAtItsSteps) {
  Start(60, 90, 1, 1);
  struct Step {
    WPARAM Seconds;
    LPARAM Percent;
    const char* Title;
  };
  const Step steps[] = {
      {5, 2, "This will take about 1 to 2 minutes."},      // nothing done yet: no estimate
      {120, 4, "This will take about 100 to 120 minutes."},  // 2 percent in 120 s: 100 minutes
      {130, 5, "This will take about 100 to 120 minutes."},  // 54 minutes: kept
      {150, 6, "This will take about 50 to 60 minutes."},    // 50 minutes
      {18, 7, "This will take about 5 to 7 minutes."},       // 5 minutes: under ten gets two more
      {280, 8, "This will take about 5 to 7 minutes."},      // 66 minutes: kept
  };
  for (const Step& step : steps) {
    SendMessageA(Progress, WM_USER_DISC_FORMAT, step.Seconds, step.Percent);
    EXPECT_EQ(step.Title, Title()) << step.Seconds << " s, " << step.Percent << "%";
    EXPECT_EQ(step.Percent, Bar());
  }
  // A window the clock drives takes no updates.
  Start(1, 2, 1, 0);
  SendMessageA(Progress, WM_USER_DISC_FORMAT, 30, 40);
  EXPECT_EQ(0, Bar());
  EXPECT_EQ("This will take about 1 to 2 minutes.", Title());
}

TEST_F(ProgressWindows, TheClockShowsTheTimeElapsedAndDrivesTheBarWhenNothingElseDoes) {
  Start(1, 2, 0, 0);
  // A minute into a job of one to two minutes: past the average's share, so half the longest.
  Object->startTime.Days -= 60 / kSecondsPerDay;
  SendMessageA(Progress, WM_TIMER, kE, 0);
  EXPECT_EQ(50, Bar());
  EXPECT_EQ("Time elapsed: 1 min 0 sec", TextOf(Progress, 1039));
  Object->startTime.Days -= 3665 / kSecondsPerDay;
  SendMessageA(Progress, WM_TIMER, kE, 0);
  EXPECT_EQ("Time elapsed: 1 hr 2 min 5 sec", TextOf(Progress, 1039));
  // Another timer of the window is not the clock.
  SendMessageA(Progress, WM_TIMER, kE + 1, 0);
  EXPECT_EQ("Time elapsed: 1 hr 2 min 5 sec", TextOf(Progress, 1039));
}

TEST_F(ProgressWindows, CloseFillsTheBarAndRestsAtNinetyOnlyWhenBelowIt) {
  for (int from : {30, 95}) {
    Start(60, 90, 1, 1);
    SendMessageA(Progress, WM_USER_DISC_FORMAT, 10, from);
    const auto began = std::chrono::steady_clock::now();
    Object->Close();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(100, Bar());
    EXPECT_FALSE(Object->Running());
    if (from < 90)
      EXPECT_GE(took, std::chrono::milliseconds(1400)) << "a second at 90, half a second at 100";
    else
      EXPECT_LT(took, std::chrono::milliseconds(1400)) << "no rest at 90";
  }
}

// Enter and Esc leave the window and its work as they are; a close hides it and stops its
// clock, and the drive's window serves the next job.
TEST_F(ProgressWindows, EnterAndEscDoNothingAndACloseKeepsTheWindowForTheNextJob) {
  Start(2, 5, 1, 1);
  ShowWindow(Progress, SW_SHOW);
  for (WPARAM key : {WPARAM(IDOK), WPARAM(IDCANCEL)}) SendMessageA(Progress, WM_COMMAND, key, 0);
  EXPECT_TRUE(IsWindowVisible(Progress));
  EXPECT_TRUE(Object->Running());

  SendMessageA(Progress, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(Progress));
  EXPECT_FALSE(IsWindowVisible(Progress));
  EXPECT_FALSE(Object->Running());
  Start(3, 4, 1, 1);
  EXPECT_EQ("This will take about 3 to 4 minutes.", Title());
  EXPECT_EQ(Progress, Dialog->Jobs().ProgressWindow[kE]);
}

TEST_F(ProgressWindows, ThePreparationNoticeShowsItsTextAndFitsTheWindowToIt) {
  RECT before = {};
  GetWindowRect(Prep, &before);
  SendMessageA(Prep, WM_DISCPREP_SHOW, kE, 0);
  EXPECT_EQ("Preparing the disc in drive E:, please wait...", TextOf(Prep, 1079));
  RECT wide = {};
  GetWindowRect(Prep, &wide);
  SendMessageA(Prep, WM_DISCPREP_SHOW, kE, 206);
  EXPECT_EQ("Formatting the disc...", TextOf(Prep, 1079));
  RECT narrow = {};
  GetWindowRect(Prep, &narrow);
  EXPECT_LT(narrow.right - narrow.left, wide.right - wide.left) << "a shorter text, a narrower window";
  EXPECT_EQ(before.left, narrow.left);
  EXPECT_EQ(before.top, narrow.top);
  EXPECT_GT(narrow.bottom - narrow.top, 0);
}

// The erase flow opens the drive's progress window with its text; a close of that window while
// the erase runs stops nothing, and the erase's end closes the same window again.
TEST_F(ProgressWindows, AnEraseShowsItsProgressAndEndsItOnTheErasedDisc) {
  MachineDiscBack discBack;
  InsertFormattedDisc("ui-progress");
  GuiResponderQueueAnswer("dialog", "id=272", "click 1", 0);
  EXPECT_EQ(1, SendMessageA(Dialog->m_hWnd, disc::WM_USER_DISC_ERASE, 0, kE)) << ResponderTranscript();
  EXPECT_TRUE(IsWindowVisible(Progress));
  EXPECT_EQ("Erasing the disc...", TextOf(Progress, 1081));
  SendMessageA(Progress, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(Progress));

  const auto driveFree = [&] {
    if (!disc::TakeJobSemaphore(&Dialog->Jobs(), kE, 0)) return false;
    disc::ReleaseJobSemaphore(&Dialog->Jobs(), kE);
    return Dialog->Jobs().EraseCount.load() == 0;
  };
  EXPECT_TRUE(WaitUntil(driveFree, "the erase to end", [] { Pump(); }, kJobLimit)) << ResponderTranscript();
  EXPECT_EQ(100, Bar()) << "the erase's end filled the bar";
  EXPECT_FALSE(IsWindowVisible(Progress));
  EXPECT_FALSE(Object->Running());
  // The disc the erase ejected comes back blank.
  OperateMachine("insert E: ui-progress.img");
  ASSERT_TRUE(RecorderSettles("the erased disc back in E:"));
  EXPECT_EQ(1, disc::GetDriveState(kE, nullptr)) << "blank";
}

}  // namespace
}  // namespace test
