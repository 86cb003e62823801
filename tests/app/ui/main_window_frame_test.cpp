// The main window's frame: files handed over by the shell extension, Escape and Enter, and the
// drive selection commands.
#include <disc/app_log.h>
#include <disc/shell_drop_data.h>
#include <ui/private_messages.h>

#include <filesystem>
#include <fstream>

#include "main_window_fixture.h"

namespace test {
namespace {

constexpr int kRecorder = 'E' - 'A';

class MainWindowFrame : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(OpenWindow());
    Pump();
  }
  void TearDown() override {
    if (Dialog) {
      EXPECT_TRUE(WaitUntil([&] { return Dialog->RunningDrops() == 0; }, "the drops end", [] { Pump(); },
                            std::chrono::seconds(120)));
    }
    disc::SetAppLog(nullptr);
    MainWindowTest::TearDown();
  }
  LRESULT SendBlock(ULONG_PTR Mark, std::vector<uint8_t> Block, size_t Size) {
    COPYDATASTRUCT data = {Mark, static_cast<DWORD>(Size), Block.data()};
    return SendMessageA(Dialog->m_hWnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  static std::vector<uint8_t> BlockFor(const std::vector<std::string>& Names, const std::string& Target,
                                       uint32_t Operation = 0) {
    std::vector<uint8_t> block = disc::BuildShellDropData(Names, Target);
    std::memcpy(block.data(), &Operation, sizeof Operation);
    return block;
  }
};

TEST_F(MainWindowFrame, ShellDropDataRefusesWhatIsNotAWholeBlockForACapableDrive) {
  const std::vector<std::string> names = {"C:\\dropped.txt"};
  const std::vector<uint8_t> good = BlockFor(names, "E:\\");
  struct Case {
    const char* What;
    ULONG_PTR Mark;
    std::vector<uint8_t> Block;
    size_t Size;
  };
  std::vector<uint8_t> unterminated = good;
  std::memset(unterminated.data() + disc::kShellDropTargetAt, 'E', disc::kShellDropTargetSize);
  const Case cases[] = {
      {"another marker", 0xF00D0001, good, good.size()},
      {"no data at all", disc::kShellDropMarker, good, 0},
      {"shorter than the target field", disc::kShellDropMarker, good, 100},
      {"cut inside the drop header", disc::kShellDropMarker, good, 270},
      {"a letter that is no drive", disc::kShellDropMarker, BlockFor(names, "1:\\"), good.size()},
      {"a drive that is no recorder", disc::kShellDropMarker, BlockFor(names, "Q:\\"), good.size()},
      {"no drive root", disc::kShellDropMarker, BlockFor(names, "E"), good.size()},
      {"a target without its end", disc::kShellDropMarker, unterminated, unterminated.size()},
      {"an unknown operation", disc::kShellDropMarker, BlockFor(names, "E:\\", 7), good.size()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, SendBlock(c.Mark, c.Block, c.Size)) << c.What;
    EXPECT_EQ(0u, Dialog->RunningDrops()) << c.What;
  }
  // An empty list is taken and nothing is done with it.
  EXPECT_EQ(1, SendBlock(disc::kShellDropMarker, BlockFor({}, "E:\\"), disc::kShellDropFixedSize));
  EXPECT_EQ(0u, Dialog->RunningDrops());
}

TEST_F(MainWindowFrame, ShellDropReachesTheDropThreadForTheShownDrive) {
  ASSERT_EQ(kRecorder, Dialog->CurrentDrive());
  const std::filesystem::path source = HostPath("C:\\shell_drop_source.txt");
  std::ofstream(source) << "dropped";
  disc::LogFile log;
  ASSERT_EQ(disc::kLogOk, log.Open("C:\\shell_drop_test.log", disc::kLogPathIsFile, 0, 10));
  disc::SetAppLog(&log);
  // The machine's own disc is blank: its format is declined, which ends the drop.
  GuiResponderQueueAnswer("dialog", "id=140", "cancel", 0);
  std::vector<uint8_t> block = BlockFor({"C:\\shell_drop_source.txt"}, "A:\\");
  EXPECT_EQ(1, SendBlock(disc::kShellDropMarker, block, block.size()));
  EXPECT_TRUE(WaitUntil([&] { return Dialog->RunningDrops() == 0; }, "the drop ends", [] { Pump(); },
                        std::chrono::seconds(120)));
  disc::SetAppLog(nullptr);
  log.Close();
  std::ifstream read(HostPath("C:\\shell_drop_test.log"));
  const std::string text((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("HandleDrop")) << text;
  EXPECT_EQ(std::string::npos, text.find("No files to drop")) << text;
  std::filesystem::remove(source);
  std::filesystem::remove(HostPath("C:\\shell_drop_test.log"));
}

TEST_F(MainWindowFrame, MoveIsConfirmedFirst) {
  GuiResponderQueueAnswer("messagebox", "*", "no", 0);
  std::vector<uint8_t> block = BlockFor({"C:\\shell_drop_source.txt"}, "E:\\", 1);
  EXPECT_EQ(1, SendBlock(disc::kShellDropMarker, block, block.size()));
  EXPECT_EQ(0u, Dialog->RunningDrops());
  std::string transcript(GuiResponderTranscript(nullptr, 0), '\0');
  GuiResponderTranscript(transcript.data(), static_cast<DWORD>(transcript.size()));
  EXPECT_NE(std::string::npos, transcript.find("moved to the disc")) << transcript;
}

TEST_F(MainWindowFrame, EscapeAndEnterNeverEndTheWindow) {
  for (WPARAM key : {WPARAM(VK_ESCAPE), WPARAM(VK_RETURN)}) {
    PostMessageA(Dialog->m_hWnd, WM_KEYDOWN, key, 0);
    Pump();
  }
  SendMessageA(Dialog->m_hWnd, WM_COMMAND, IDCANCEL, 0);
  SendMessageA(Dialog->m_hWnd, WM_COMMAND, IDOK, 0);
  Pump();
  EXPECT_FALSE(Dialog->Ended());
  EXPECT_TRUE(IsWindowVisible(Dialog->m_hWnd));
  // The quit request does end it.
  EXPECT_EQ(1, SendMessageA(Dialog->m_hWnd, WM_USER_QUIT, 0, 0));
  EXPECT_TRUE(Dialog->Ended());
}

TEST_F(MainWindowFrame, SelectionCommandsCountTheCapableDrives) {
  // Three capable drives: D:, E: and H:.
  Dialog->m_dwCurDrives = (1u << 3) | (1u << kRecorder) | (1u << 7);
  struct Case {
    UINT Command;
    int Selected;
  };
  const Case cases[] = {{4003, 7}, {4001, 3}, {4005, 3}, {4020, 3}, {4002, kRecorder}};
  for (const Case& c : cases) {
    SendMessageA(Dialog->m_hWnd, WM_COMMAND, c.Command, 0);
    EXPECT_EQ(c.Selected, Dialog->CurrentDrive()) << c.Command;
  }
  EXPECT_EQ(static_cast<DWORD>(kRecorder), StoredSetting("SelectedDrive"));
}

TEST_F(MainWindowFrame, ReleaseTimerGivesBackOnlyWhatWasTaken) {
  ASSERT_TRUE(disc::TakeJobSemaphore(&Dialog->Jobs(), kRecorder, 0));
  // A job holds the drive; the end-of-session query's timer, even twice, leaves it the job's.
  for (int i = 0; i < 2; ++i) SendMessageA(Dialog->m_hWnd, WM_TIMER, kReleaseTimer, 0);
  EXPECT_FALSE(disc::TakeJobSemaphore(&Dialog->Jobs(), kRecorder, 0));
  EXPECT_TRUE(disc::ReleaseJobSemaphore(&Dialog->Jobs(), kRecorder));
  EXPECT_TRUE(disc::TakeJobSemaphore(&Dialog->Jobs(), kRecorder, 0));
  disc::ReleaseJobSemaphore(&Dialog->Jobs(), kRecorder);
}

}  // namespace
}  // namespace test
