// The main window's eject flows on the machine's recorder: the eject button with the close
// question answered, a drive held by another job, and requests for drives that are none.
#include <disc/storage_sequences.h>
#include <outside/kq_storage.h>
#include <ui/private_messages.h>
#include <ui/resource_ids.h>

#include <algorithm>
#include <filesystem>

#include "main_window_events_fixture.h"

namespace test {
namespace {

class EjectFlows : public MainWindowEvents {
 protected:
  void SetUp() override {
    MainWindowEvents::SetUp();
    ASSERT_TRUE(OpenWindow());
    Pump();
  }
  void PressEject() { SendMessageA(Dialog->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_EJECT, BN_CLICKED), 0); }
  // The storage library's calls since the last clear, one a line.
  static std::string StorageCalls() {
    std::string text(KQ_StandIn_Calls(nullptr, 0) + 1, '\0');
    text.resize(std::min<size_t>(KQ_StandIn_Calls(text.data(), static_cast<uint32_t>(text.size())), text.size() - 1));
    return text;
  }
};

// An appendable CD-R with a UDF volume on it, in E: and mounted.
void InsertWriteOnceDisc(const std::string& Name) {
  const std::filesystem::path media = std::filesystem::path(TestMachine()) / "media";
  const std::string image = (media / (Name + ".img")).string();
  std::error_code ignored;
  std::filesystem::remove(image, ignored);
  std::filesystem::remove(media / (Name + ".state"), ignored);
  ASSERT_TRUE(testtools::RunTool("truncate -s " + std::to_string(8192 * 2048) + " " + testtools::ShellQuoted(image)) &&
              testtools::RunTool("mkudffs --blocksize=2048 --media-type=cdr --udfrev=2.01 --label=ONCE " +
                                 testtools::ShellQuoted(image) + " 8192"));
  OperateMachine("insert E: " + Name + ".img --as CD-R --appendable");
  ASSERT_TRUE(RecorderSettles("the written CD-R in E:"));
}

// The button on a mounted disc shows the eject dialog first (the eject options say ask, and
// close a CD for writing once); the eject thread then takes the drive over and gives both
// semaphores back when the disc is out. A write-once disc left on its close choice is closed; a
// rewritable one is only ejected, and unticking "ask" there is saved in both words.
TEST_F(EjectFlows, EjectButtonAsksAboutClosingThenEjectsAndGivesTheDriveBack) {
  MachineDiscBack back;
  const struct {
    const char* Name;
    bool WriteOnce;
    const char* Answer;
    bool Closed;
    DWORD AskAfter;
  } cases[] = {{"ui-eject-cdr", true, "click 1", true, 0x1}, {"ui-eject-cdrw", false, "check 1004 0; click 1", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StoreDword(HKEY_CURRENT_USER, kSettingsKey, "eject_options", 0x1 | 0x10 | (disc::CLOSE_OPTION_WRITE_ONCE << 16));
    StoreDword(HKEY_CURRENT_USER, kSettingsKey, "eject_optionsRW", 0x1);
    if (c.WriteOnce)
      ASSERT_NO_FATAL_FAILURE(InsertWriteOnceDisc(c.Name));
    else
      ASSERT_NO_FATAL_FAILURE(InsertFormattedDisc(c.Name));
    ASSERT_TRUE(PumpUntil([] { return disc::IsDriveMounted(kRecorderDrive, nullptr, nullptr) == 1; }, "the mount"));
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("dialog", "id=130", c.Answer, 0);
    KQ_StandIn_ClearCalls();

    PressEject();
    EXPECT_TRUE(PumpUntil([] { return !disc::IsMediaPresent(kRecorderDrive); }, "the disc out"));
    // The thread gives the drive back as its last step.
    EXPECT_TRUE(PumpUntil([&] { return Dialog->m_jobs.Ejecting == 0 && DriveIsFree(); }, "the drive back"));
    const std::string shown = ResponderTranscript();
    EXPECT_NE(std::string::npos, shown.find("dialog|130|")) << shown;
    EXPECT_EQ(c.AskAfter, StoredSetting("eject_options") & 0xF);
    EXPECT_EQ(c.AskAfter, StoredSetting("eject_optionsRW") & 0xF);
    EXPECT_EQ(c.Closed, StorageCalls().find("KQ_Volume_CloseSession") != std::string::npos) << StorageCalls();
    EXPECT_EQ(kNoDrive, EjectDialogDrive.load());
  }
}

// While another job holds the drive the button waits its bounded time, says the drive is busy
// and gives back nothing it did not take: the job still holds its semaphore.
TEST_F(EjectFlows, BusyDriveIsReportedAndItsHolderKeepsIt) {
  ASSERT_TRUE(disc::IsMediaPresent(kRecorderDrive));
  ASSERT_TRUE(disc::TakeJobSemaphore(&Dialog->m_jobs, kRecorderDrive, 0));
  GuiResponderReset(TRUE);
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  PressEject();
  EXPECT_NE(std::string::npos, ResponderTranscript().find(disc::AppString(146))) << ResponderTranscript();
  EXPECT_TRUE(disc::IsMediaPresent(kRecorderDrive));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(JobSemaphore(), 0)) << "still the job's";
  EXPECT_TRUE(disc::ReleaseJobSemaphore(&Dialog->m_jobs, kRecorderDrive));
  EXPECT_TRUE(DriveIsFree());
}

// Requests for drives that are none (the -1 of "no drive", numbers past Z:, a drive that is no
// recorder) say so and touch nothing; the driver's eject button for such a number does nothing.
TEST_F(EjectFlows, RequestsForNoDriveSaySoAndTouchNothing) {
  GuiResponderReset(TRUE);
  for (LPARAM drive : {LPARAM(-1), LPARAM(26), LPARAM(1000), LPARAM(2)}) {
    SCOPED_TRACE(drive);
    GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
    EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, WM_USER_DISC_EJECT, 0, drive));
  }
  EXPECT_EQ(1, SendMessageA(Dialog->m_hWnd, disc::WM_USER_FSD_NOTIFICATION, 0x1FF, 0));
  const std::string shown = ResponderTranscript();
  size_t count = 0;
  for (size_t at = shown.find(disc::AppString(183)); at != std::string::npos; at = shown.find(disc::AppString(183), at + 1))
    ++count;
  EXPECT_EQ(4u, count) << shown;
  EXPECT_TRUE(disc::IsMediaPresent(kRecorderDrive));
  EXPECT_TRUE(DriveIsFree());
}

}  // namespace
}  // namespace test
