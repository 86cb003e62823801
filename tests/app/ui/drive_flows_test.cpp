// The main window's drive commands, drops and format and erase flows on the machine's recorder
// E:, with every question answered by the responder.
#include <disc/drive_status.h>
#include <disc/driver_options.h>
#include <disc/jobs/job_helpers.h>
#include <disc/jobs/job_window.h>
#include <disc/main_window.h>
#include <disc/span/long_name.h>
#include <ui/operation_prompts.h>
#include <ui/private_messages.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../disc/drop_block.h"
#include "machine_operator.h"
#include "main_window_fixture.h"
#include "responder_transcript.h"

namespace test {
namespace {

constexpr int kE = kRecorder - 'A';
constexpr auto kJobLimit = std::chrono::seconds(240);

class DriveFlows : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    GuiResponderReset(TRUE);
    ASSERT_TRUE(OpenWindow());
    Pump();
    ASSERT_EQ(kE, Dialog->CurrentDrive());
  }
  void TearDown() override {
    if (Dialog) {
      EXPECT_TRUE(WaitUntil([&] { return Dialog->RunningDrops() == 0 && DriveFree(); }, "the drive's jobs to end",
                            [] { Pump(); }, kJobLimit));
    }
    // A format job goes on after it gave the drive back (its wait for the mount, and a last
    // step that may eject a disc it no longer sees mounted): the next test's disc must not meet it.
    EXPECT_TRUE(WaitUntil([] { return disc::FormatRunning[kE].load() == 0; }, "the format job to end", [] { Pump(); },
                          kJobLimit));
    EXPECT_TRUE(RecorderSettles("the format job's last step"));
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    GuiResponderReset(FALSE);
    MainWindowTest::TearDown();
  }
  void Command(UINT Id) { SendMessageA(Dialog->m_hWnd, WM_COMMAND, Id, 0); }
  // Neither the window's job semaphore of E: nor its cross-session semaphore is held.
  bool DriveFree() {
    disc::JobWindow& jobs = Dialog->Jobs();
    if (!disc::TakeJobSemaphore(&jobs, kE, 0)) return false;
    const bool crossFree = disc::TryAcquireDrive(&jobs, kE, false);
    if (crossFree) disc::ReleaseDriveSemaphore(&jobs, kE);
    disc::ReleaseJobSemaphore(&jobs, kE);
    return crossFree;
  }
  static std::string Label() {
    char label[64] = "";
    if (!GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) return "(none)";
    return label;
  }
  static std::string Transcript() { return ResponderTranscript(); }
  ::testing::AssertionResult FormattedDiscMounts() {
    return WaitUntil([&] { return disc::IsDriveMounted(kE, nullptr, nullptr) == 1 && DriveFree(); },
                     "the formatted disc to mount and the drive to be given back", [] { Pump(); }, kJobLimit);
  }

  MachineDiscBack DiscBack_;
};

TEST_F(DriveFlows, ExitAsksFirstAndWaitsForBusyDrives) {
  GuiResponderQueueAnswer("messagebox", "*", "cancel", 0);
  Command(2800);
  EXPECT_FALSE(Dialog->Ended());
  EXPECT_NE(std::string::npos, Transcript().find("end Tovanel")) << Transcript();

  // A drive at work keeps the window up, however the user answers.
  ASSERT_TRUE(disc::TakeJobSemaphore(&Dialog->Jobs(), kE, 0));
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  Command(2800);
  EXPECT_FALSE(Dialog->Ended());
  EXPECT_NE(std::string::npos, Transcript().find("drive is busy")) << Transcript();
  disc::ReleaseJobSemaphore(&Dialog->Jobs(), kE);

  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  Command(2800);
  EXPECT_TRUE(Dialog->Ended());
}

TEST_F(DriveFlows, RenameSetsTheVolumeNameAndRefusesNamesTheDiscCannotHold) {
  InsertFormattedDisc("ui-rename");
  SendMessageA(Dialog->m_hWnd, WM_USER_REFRESH, 0, kE);
  ASSERT_EQ("DROPS", Dialog->VolumeName());
  // A name with a colon is refused and the dialog stays; cancelling keeps the old name.
  GuiResponderQueueAnswer("dialog", "id=180", "ok 1014=\"BAD:NAME\"", 0);
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  GuiResponderQueueAnswer("dialog", "id=180", "cancel", 0);
  Command(1900);
  EXPECT_EQ("DROPS", Dialog->VolumeName());
  EXPECT_NE(std::string::npos, Transcript().find("at most 30 characters")) << Transcript();

  GuiResponderQueueAnswer("dialog", "id=180", "ok 1014=\"RENAMED\"", 0);
  Command(1900);
  EXPECT_EQ("RENAMED", Dialog->VolumeName());
  EXPECT_TRUE(WaitUntil([] { return Label() == "RENAMED"; }, "the volume to carry the new name", [] { Pump(); },
                        kJobLimit))
      << Label();
}

TEST_F(DriveFlows, FormatRequestFromOutsideAsksFirstAndADeclineLeavesTheDisc) {
  InsertNewDisc("ui-decline", "DVD+RW");
  // The request says not to ask; the user is asked all the same.
  GuiResponderQueueAnswer("dialog", "id=140", "cancel", 0);
  EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, WM_USER_DISC_FORMAT, 0, kE));
  EXPECT_NE(std::string::npos, Transcript().find("dialog|140|")) << Transcript();
  EXPECT_EQ(1, disc::GetDriveState(kE, nullptr)) << "still blank";
  EXPECT_NE(1, disc::IsDriveMounted(kE, nullptr, nullptr));
  EXPECT_TRUE(DriveFree());
  EXPECT_EQ(-1, FormatDialogDrive.load());
  EXPECT_FALSE(App_->HoldsPopupMutex()) << "the system's insertion popups are not left blocked";
}

TEST_F(DriveFlows, BlankDvdPlusRwIsFormattedThroughTheFormatFlow) {
  InsertNewDisc("ui-format", "DVD+RW");
  GuiResponderQueueAnswer("dialog", "id=140", "ok 1035=\"UIFORMAT\"", 0);
  EXPECT_EQ(1, SendMessageA(Dialog->m_hWnd, WM_USER_DISC_FORMAT, 1, kE));
  EXPECT_TRUE(FormattedDiscMounts()) << Transcript();
  EXPECT_EQ("UIFORMAT", Label());
  EXPECT_EQ(std::string::npos, Transcript().find("messagebox|")) << Transcript();
}

// As users have it, a blank disc shows as an empty volume: the window's own Format command
// lets that volume go and formats the disc under the name chosen.
TEST_F(DriveFlows, FormatCommandFormatsABlankDiscShownAsAnEmptyVolume) {
  struct SwitchesBack {
    disc::DriverSwitches Before{};
    ~SwitchesBack() { EXPECT_EQ(1, disc::SetDriverSwitches(&Before)); }
  } back;
  ASSERT_EQ(1, disc::GetDriverSwitches(&back.Before));
  disc::DriverSwitches mounted = back.Before;
  mounted.NoBlankMount = FALSE;
  ASSERT_EQ(1, disc::SetDriverSwitches(&mounted));
  InsertNewDisc("ui-format-mounted", "DVD+RW");
  ASSERT_EQ("Blank Disc", Label());
  GuiResponderQueueAnswer("dialog", "id=140", "ok 1035=\"UIMOUNTED\"", 0);
  Command(1700);
  EXPECT_TRUE(FormattedDiscMounts()) << Transcript();
  EXPECT_EQ("UIMOUNTED", Label());
  EXPECT_EQ(std::string::npos, Transcript().find("messagebox|")) << Transcript();
}

// The format question refuses a name with a dot before anything is written; the name then
// accepted is the new disc's.
TEST_F(DriveFlows, FormatQuestionRefusesADotAndTheDiscTakesTheNextName) {
  InsertNewDisc("ui-dotname", "DVD+RW");
  GuiResponderQueueAnswer("dialog", "id=140", "set 1035 \"MY.DISC\"; click 1", 0);
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  GuiResponderQueueAnswer("dialog", "id=140", "set 1035 \"MY DISC\"; click 1", 0);
  EXPECT_EQ(1, SendMessageA(Dialog->m_hWnd, WM_USER_DISC_FORMAT, 1, kE));
  EXPECT_TRUE(FormattedDiscMounts()) << Transcript();
  EXPECT_EQ("MY DISC", Label());
  EXPECT_NE(std::string::npos, Transcript().find("messagebox|0|Tovanel|A volume name has at most 30")) << Transcript();
}

// A CD-RW holding files offers both formats, the quick one preselected (it would start at once).
// The full one chosen in the question is the one the flow goes on with: its longer estimate is
// announced, and a no there leaves the disc as it was.
TEST_F(DriveFlows, FullFormatChosenInTheQuestionIsTheOneAnnounced) {
  InsertFormattedDisc("ui-full");
  GuiResponderQueueAnswer("dialog", "id=140", "check 1037; set 1035 \"NOT WRITTEN\"; click 1", 0);
  GuiResponderQueueAnswer("messagebox", "*", "no", 0);
  EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, WM_USER_DISC_FORMAT, 1, kE));
  EXPECT_NE(std::string::npos, Transcript().find("between 4 and 8 minutes")) << Transcript();
  EXPECT_EQ("DROPS", Label());
  EXPECT_TRUE(DriveFree());
  EXPECT_FALSE(App_->HoldsPopupMutex());
}

// A drop waiting for the format it handed to the window stops waiting as soon as the window is
// destroyed, rather than for as long as a format may take.
TEST_F(DriveFlows, AFormatHandOverEndsWhenTheWindowGoes) {
  InsertNewDisc("ui-handover", "DVD+RW");
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "UseMRW", 0);
  Dialog->m_UseMRW = 0;
  GuiResponderQueueAnswer("dialog", "id=140", "ok 1035=\"HANDOVER\"", 0);
  ASSERT_TRUE(disc::TakeJobSemaphore(&Dialog->Jobs(), kE, 0));
  HANDLE done = nullptr;
  bool started = false;
  std::atomic<bool> asked{false};
  std::thread asker([&] {
    started = Dialog->BeginFormat(kE, &done, nullptr);
    asked = true;
  });
  const bool returned = WaitUntil([&] { return asked.load() && (!started || disc::FormatRunning[kE].load() == 1); },
                                  "the format to be handed over and run", [] { Pump(); }, kJobLimit);
  asker.join();
  ASSERT_TRUE(returned && started && done) << Transcript();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(done, 0)) << "the format still runs";

  // The window's going ends its session with the core, and with it the format running.
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  Dialog->DestroyWindow();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
  CloseHandle(done);
  // The format job goes on to its end without the window.
  EXPECT_TRUE(WaitUntil([] { return disc::FormatRunning[kE].load() == 0; }, "the format job to end", [] { Pump(); },
                        kJobLimit));
  // Its last step may eject the disc it no longer sees mounted: the drive settles before the
  // next test puts in its own.
  EXPECT_TRUE(RecorderSettles("the format job's last step"));
  CloseWindow();
}

TEST_F(DriveFlows, EraseRequestedFromOutsideAlwaysAsksFirst) {
  InsertFormattedDisc("ui-erase");
  // The request's "do not ask" form is asked about too, and a decline erases nothing.
  for (WPARAM form : {WPARAM(9), WPARAM(0)}) {
    GuiResponderQueueAnswer("dialog", "id=272", "click 2", 0);
    EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, disc::WM_USER_DISC_ERASE, form, kE)) << form;
  }
  const std::string transcript = Transcript();
  size_t asked = 0;
  for (size_t at = transcript.find("dialog|272|"); at != std::string::npos; at = transcript.find("dialog|272|", at + 1))
    ++asked;
  EXPECT_EQ(2u, asked) << transcript;
  EXPECT_EQ(1, disc::IsDriveMounted(kE, nullptr, nullptr));
  EXPECT_EQ("DROPS", Label());
  EXPECT_TRUE(DriveFree());
}

// An erase another program asked for marks only that erase: the user's next format of a long
// full format still asks whether to take that long.
TEST_F(DriveFlows, AnEraseAskedForFromOutsideLeavesTheNextFormatAsking) {
  InsertFormattedDisc("ui-after-erase");
  GuiResponderQueueAnswer("dialog", "id=272", "click 2", 0);
  EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, disc::WM_USER_DISC_ERASE, 9, kE));
  GuiResponderQueueAnswer("dialog", "id=140", "check 1037; click 1", 0);
  GuiResponderQueueAnswer("messagebox", "*", "no", 0);
  EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, WM_USER_DISC_FORMAT, 1, kE));
  EXPECT_NE(std::string::npos, Transcript().find("between 4 and 8 minutes")) << Transcript();
  EXPECT_EQ("DROPS", Label());
  EXPECT_TRUE(DriveFree());
}

// Defective areas reported by the verify pass of a running erase: the user's own erase asks
// the disc-errors notice and its answer decides; an erase another program asked for has no one
// to answer and is stopped without a question.
TEST_F(DriveFlows, DefectiveAreasStopAnEraseAskedForFromOutside) {
  const struct Case {
    const char* Why;
    WPARAM Form;
    const char* Answer;  // of the disc-errors notice; null: not asked
    bool GoOn;
    int Stop;
  } cases[] = {
      {"asked for from outside", 9, nullptr, false, 1},
      {"the user's, continued", 0, "click 1082", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    InsertFormattedDisc("ui-erase-verify");
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("dialog", "id=272", "click 1", 0);
    if (c.Answer) GuiResponderQueueAnswer("dialog", "id=216", c.Answer, 0);
    ASSERT_EQ(1, SendMessageA(Dialog->m_hWnd, disc::WM_USER_DISC_ERASE, c.Form, kE)) << Transcript();
    // The job's verify pass, as the recorder library calls it while the erase runs.
    int stop = 0;
    EXPECT_EQ(c.GoOn, disc::VerifyPassCallback(4, kE, &stop));
    EXPECT_EQ(c.Stop, stop);
    EXPECT_EQ(c.Answer != nullptr, Transcript().find("dialog|216|") != std::string::npos) << Transcript();
    EXPECT_TRUE(WaitUntil([&] { return DriveFree(); }, "the erase to end", [] { Pump(); }, kJobLimit));
  }
}

TEST_F(DriveFlows, FolderDroppedOnTheWindowIsCopiedOntoTheDisc) {
  InsertFormattedDisc("ui-drop");
  const std::filesystem::path folder = HostPath("C:\\ui_dropped");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "inner");
  std::ofstream(folder / "first.txt") << "first file";
  std::ofstream(folder / "inner" / "second.txt") << "second file";
  SendMessageA(Dialog->m_hWnd, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({"C:\\ui_dropped"})), 0);
  EXPECT_TRUE(WaitUntil([&] { return Dialog->RunningDrops() == 0; }, "the drop to end", [] { Pump(); }, kJobLimit));
  for (const char* file : {"E:\\ui_dropped\\first.txt", "E:\\ui_dropped\\inner\\second.txt"}) {
    HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << file << "\n" << Transcript();
    char text[64] = "";
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, text, sizeof text - 1, &read, nullptr));
    CloseHandle(h);
    EXPECT_NE(std::string::npos, std::string(text, read).find(" file")) << file;
  }
  std::filesystem::remove_all(folder);
}

// Every question and refusal of a drop has its text; those naming the drive take its letter.
TEST_F(MainWindowTest, EveryQuestionOfADropHasItsText) {
  const struct {
    UINT Id;
    bool NamesTheDrive;
  } rows[] = {{121, true},    {185, false},   {227, false},  {57384, false},
              {57388, false}, {57389, false}, {57439, true}, {57462, true}};
  for (const auto& row : rows) {
    const std::string text = disc::AppString(row.Id);
    EXPECT_FALSE(text.empty()) << row.Id;
    EXPECT_EQ(row.NamesTheDrive, text.find("%c") != std::string::npos) << row.Id << ": " << text;
  }
}

// The made name of a long name stays within the disc's limit even when its whole length is
// extension and the first choice is taken.
TEST(LongNames, MadeNamesStayWithinTheLimitWhenNumbered) {
  InstallApplication();
  const std::filesystem::path folder = HostPath("C:\\ui_long");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string name(200, 'x');
  std::ofstream(folder / std::string(kLongNameLimit, 'x')) << "taken";
  char result[kLongNameLimit + 1 + 8];
  std::memset(result, '#', sizeof result);
  LongNameRequest request = {name.c_str(), "C:\\ui_long\\", result};
  const std::string made = disc::MakeUniqueLongName(request);
  EXPECT_LE(made.size(), kLongNameLimit);
  EXPECT_EQ("(1)", made.substr(0, 3));
  EXPECT_EQ('#', result[kLongNameLimit + 1]);
  std::filesystem::remove_all(folder);
}

// The overwrite question shows the files' times as the user's clock reads them.
TEST(OverwriteQuestion, ShowsTimesInLocalTime) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  setenv("TZ", "XST-2", 1);
  tzset();
  // 2020-01-01 10:00:00 UTC.
  const uint64_t ticks = (1577872800ull + 11644473600ull) * 10000000ull;
  const FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const std::string shown = LocalTimeText(time);
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_NE(std::string::npos, shown.find("12:00")) << shown;
}

}  // namespace
}  // namespace test
