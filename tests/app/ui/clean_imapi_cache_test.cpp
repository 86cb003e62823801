// The staging-folder cleaner's window: its buttons as the user answers them, and a real
// directory move reporting to it until the move's end closes it.
#include <disc/directory_mover.h>
#include <ui/clean_imapi_cache.h>

#include <string>

#include "../../platform/shell32/machine_files.h"
#include "main_window_fixture.h"
#include "responder_transcript.h"

namespace test {
namespace {

// Removed both before and after each test, because CreateDirectoryA fails on a folder that already
// exists, such as one left by a run that was cut short.
constexpr char kRoot[] = "C:\\clean_cache";

class CleanImapiCache : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    GuiResponderReset(TRUE);
    RemoveFolderTree(kRoot);
  }
  void TearDown() override {
    RemoveFolderTree(kRoot);
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    GuiResponderReset(FALSE);
    MainWindowTest::TearDown();
  }
};

TEST_F(CleanImapiCache, StartShowsTheMoveAndStopOrCloseEndTheWindow) {
  // Both answers serve the one DoModal below: 1183 starts the move and sets the moving text, then
  // 1182 ends the window with kCleanStopped while state is still 0.
  GuiResponderQueueAnswer("dialog", "id=252", "1183", 0);
  GuiResponderQueueAnswer("dialog", "id=252", "1182", 0);
  CCleanImapiCache stopped;
  EXPECT_EQ(kCleanStopped, stopped.DoModal()) << ResponderTranscript();
  EXPECT_EQ(0, stopped.state);
  EXPECT_STREQ("Moving the files out of the CD burning folder...", stopped.text);

  // A fresh window given 1186 alone, with no start before it, ends as kCleanDone with state 3.
  GuiResponderQueueAnswer("dialog", "id=252", "1186", 0);
  CCleanImapiCache closed;
  EXPECT_EQ(kCleanDone, closed.DoModal()) << ResponderTranscript();
  EXPECT_EQ(3, closed.state);
}

// A move of less than a thousand bytes fills the bar all the same.
TEST_F(CleanImapiCache, AMoveReportsItsFilesAndItsEndClosesTheWindow) {
  const std::string source = std::string(kRoot) + "\\staging", target = std::string(kRoot) + "\\kept";
  ASSERT_TRUE(CreateDirectoryA(kRoot, nullptr));
  ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  ASSERT_TRUE(WriteText(source + "\\only.bin", std::string(600, 'c')));

  CCleanImapiCache window;
  // Created modeless, since DoModal would not return to let the test start the move; the job below
  // needs the window's handle.
  ASSERT_TRUE(window.Create(252));
  window.ShowWindow(SW_SHOW);
  disc::MoveDirJob* job = disc::CreateMoveDirJob(window.m_hWnd);
  ASSERT_NE(nullptr, job);
  // The window is given its job before the move starts, so it already has it when the first report
  // comes.
  window.SetJob(job);
  DWORD thread = 0;
  ASSERT_EQ(disc::kMoveDirStarted, disc::StartMoveDir(target.c_str(), source.c_str(), job, &thread));
  // Pump runs this thread's messages between checks, without which the window could not handle the
  // move's reports. The wait is for a hidden window, not a destroyed one: its bar and text are
  // still read below.
  EXPECT_TRUE(WaitUntil([&] { return !window.IsWindowVisible(); }, "the move's end to close the window",
                        [] { Pump(); }, std::chrono::seconds(30)));
  disc::FreeMoveDirJob(job);
  EXPECT_EQ(1000, int(window.bar.SendMessage(PBM_GETPOS)));
  EXPECT_NE(-1, window.text.Find("only.bin")) << window.text.GetString();
  EXPECT_TRUE(Exists(target + "\\only.bin"));
  window.DestroyWindow();
}

}  // namespace
}  // namespace test
