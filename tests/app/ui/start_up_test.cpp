// The application's start-up: its command line, the hand-over to a running instance, the
// cross-session drive semaphores and their holder, popup blocking and help.
#include <com/com.h>
#include <disc/main_window.h>
#include <outside/insertion_popups.h>
#include <ui/private_messages.h>

#include <filesystem>
#include <fstream>

#include "application_program.h"
#include "main_window_fixture.h"

namespace test {
namespace {

struct SwitchCase {
  const char* Line;
  bool Logging;
  int Level;
  bool Select;
  unsigned Drive;
};

TEST(CommandLine, SwitchesSetTheLogAndTheDrive) {
  const SwitchCase cases[] = {
      {"", false, 10, false, 0},          {"/l5 /d4", true, 5, true, 4},   {"/L", true, 10, false, 0},
      {"/L0", true, 10, false, 0},        {"/L11", true, 10, false, 0},    {"-D26", false, 10, false, 0},
      {"/D", false, 10, true, 0},         {"/D-1", false, 10, true, 0},   {"/X /D7 /D2", false, 10, true, 2},
      {"-l3-d25", true, 3, true, 25},
  };
  for (const SwitchCase& c : cases) {
    ui::CommandLineSwitches s;
    ui::ParseSwitches(c.Line, &s);
    EXPECT_EQ(c.Logging, s.LoggingOn) << c.Line;
    EXPECT_EQ(c.Level, s.LogLevel) << c.Line;
    EXPECT_EQ(c.Select, s.SelectDrive) << c.Line;
    EXPECT_EQ(c.Drive, s.SelectDriveIndex) << c.Line;
  }
}

TEST(CommandLine, OperatingSystemClasses) {
  EXPECT_EQ(ui::OS_WIN9X, ui::OsClassOfVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10));
  EXPECT_EQ(ui::OS_WINNT4, ui::OsClassOfVersion(VER_PLATFORM_WIN32_NT, 4, 0));
  EXPECT_EQ(ui::OS_WIN2000, ui::OsClassOfVersion(VER_PLATFORM_WIN32_NT, 5, 0));
  EXPECT_EQ(ui::OS_WINXP, ui::OsClassOfVersion(VER_PLATFORM_WIN32_NT, 5, 2));
  EXPECT_EQ(ui::OS_WINVISTA, ui::OsClassOfVersion(VER_PLATFORM_WIN32_NT, 6, 1));
}

using StartUp = MainWindowTest;

// The window of this process stands for the first instance; the program started second finds
// it, hands its drive over and ends without a window of its own.
TEST_F(StartUp, SecondStartHandsItsDriveToTheFirstAndEnds) {
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "Hidden", 1);
  ASSERT_TRUE(OpenWindow());
  Pump();
  ASSERT_FALSE(IsWindowVisible(Dialog->m_hWnd));
  // D: is taken for a capable drive beside the machine's recorder.
  Dialog->m_dwCurDrives |= 1u << 3;
  ASSERT_NE(3, Dialog->CurrentDrive());
  HANDLE running = CreateSemaphoreA(nullptr, 0, 1, kSingleInstanceName);
  ASSERT_NE(nullptr, running);
  std::string line = std::string("\"") + kAppProgram + "\" /D3";
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION second = {};
  ASSERT_TRUE(CreateProcessA(kAppProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &second));
  DWORD code = ~0u;
  EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(second.hProcess, 0) == WAIT_OBJECT_0; },
                        "the second instance ends", [] { Pump(); }, kAppWindowLimit));
  GetExitCodeProcess(second.hProcess, &code);
  EXPECT_EQ(0u, code);
  // What the second posted waits at the host until this process's receiving thread takes it,
  // which under a loaded machine may be after the second has ended: the same bound as for any
  // other program's word to a window here.
  EXPECT_TRUE(WaitUntil([&] { return Dialog->CurrentDrive() == 3; }, "the first window selects D:", [] { Pump(); },
                        kAppWindowLimit))
      << "found " << disc::FindMainWindow() << ", this window " << Dialog->m_hWnd << ", drives 0x" << std::hex
      << Dialog->m_dwCurDrives << ", shown " << IsWindowVisible(Dialog->m_hWnd);
  EXPECT_TRUE(IsWindowVisible(Dialog->m_hWnd));
  EXPECT_FALSE(Dialog->IsHidden());
  CloseHandle(second.hThread);
  CloseHandle(second.hProcess);
  CloseHandle(running);
}

// A first instance that has not made its window yet: the second looks three times and ends.
TEST_F(StartUp, SecondStartGivesUpWhenTheFirstShowsNoWindow) {
  HANDLE running = CreateSemaphoreA(nullptr, 0, 1, kSingleInstanceName);
  ASSERT_NE(nullptr, running);
  std::string line = std::string("\"") + kAppProgram + "\" /D3";
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION second = {};
  ASSERT_TRUE(CreateProcessA(kAppProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &second));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second.hProcess, 60000));
  DWORD code = ~0u;
  GetExitCodeProcess(second.hProcess, &code);
  EXPECT_EQ(0u, code);
  EXPECT_EQ(nullptr, disc::FindMainWindow());
  CloseHandle(second.hThread);
  CloseHandle(second.hProcess);
  CloseHandle(running);
}

TEST_F(StartUp, SelectDriveRequestOutOfRangeSelectsNothing) {
  ASSERT_TRUE(OpenWindow());
  const int before = Dialog->CurrentDrive();
  for (WPARAM drive : {WPARAM(26), WPARAM(1000), ~WPARAM(0)}) {
    EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, disc::WM_USER_SELECT_DRIVE, drive, 0));
    EXPECT_EQ(before, Dialog->CurrentDrive());
  }
}

class DriveSemaphores : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    App_->CloseDriveSemaphores();
    App_->m_osClass = ui::OS_WINXP;
    App_->OpenDriveSemaphores();
  }
};

TEST_F(DriveSemaphores, EveryReleaseMatchesAnAcquire) {
  constexpr int kDrive = 4;
  ASSERT_NE(nullptr, App_->DriveSemaphore(kDrive));
  ASSERT_TRUE(App_->TryAcquireDrive(kDrive, false));
  EXPECT_FALSE(App_->TryAcquireDrive(kDrive, false));
  // A release too many (a job that never took the drive) gives nothing back.
  App_->ReleaseDriveSemaphore(kDrive);
  App_->ReleaseDriveSemaphore(kDrive);
  ASSERT_TRUE(App_->TryAcquireDrive(kDrive, false));
  EXPECT_FALSE(App_->TryAcquireDrive(kDrive, false));
  App_->ReleaseDriveSemaphore(kDrive);
  // Out of range: nothing to take or give.
  EXPECT_TRUE(App_->TryAcquireDrive(-1, false));
  App_->ReleaseDriveSemaphore(26);
}

TEST_F(DriveSemaphores, RefusalNamesTheHolder) {
  constexpr int kDrive = 4;
  App_->WriteDriveUserName("operator", kDrive);
  ASSERT_TRUE(App_->TryAcquireDrive(kDrive, false));
  char user[514] = "";
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  std::string holder;
  App_->ReadDriveUserName(&holder, kDrive);
  EXPECT_EQ(user, holder);
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  EXPECT_FALSE(App_->TryAcquireDrive(kDrive, true));
  std::string transcript(GuiResponderTranscript(nullptr, 0), '\0');
  GuiResponderTranscript(transcript.data(), static_cast<DWORD>(transcript.size()));
  EXPECT_NE(std::string::npos, transcript.find(std::string("in use by ") + user)) << transcript;
  App_->ReleaseDriveSemaphore(kDrive);
}

TEST_F(DriveSemaphores, HolderFileIsReadWithABound) {
  constexpr int kDrive = 7;
  const std::string path = CTovanelApp::DriveUserNamePath(kDrive);
  ASSERT_FALSE(path.empty());
  {
    std::ofstream planted(HostPath(path), std::ios::binary);
    planted << "mallory\r\n" << std::string(100000, 'x');
  }
  std::string holder;
  App_->ReadDriveUserName(&holder, kDrive);
  EXPECT_EQ(kHolderNameLimit, holder.size());
  EXPECT_EQ(0u, holder.find("mallory  x"));
  std::filesystem::remove(HostPath(path));
  App_->ReadDriveUserName(&holder, kDrive);
  EXPECT_EQ(disc::AppString(IDS_UNKNOWN_USER), holder);
}

TEST_F(DriveSemaphores, OlderSystemsHaveNoneAndLetEveryJobThrough) {
  App_->CloseDriveSemaphores();
  App_->m_osClass = ui::OS_WIN2000;
  App_->OpenDriveSemaphores();
  EXPECT_EQ(nullptr, App_->DriveSemaphore(4));
  EXPECT_TRUE(App_->TryAcquireDrive(4, true));
  EXPECT_TRUE(App_->TryAcquireDrive(4, true));
}

TEST_F(StartUp, HelpOpensTheContextInTheSecondaryWindow) {
  App_->WinHelp(0x20000 + 216, 0);
  EXPECT_EQ(std::string(kAppFolder) + disc::AppString(IDS_HELP_FILE) + ">secondary", App_->m_lastHelpPath);
  EXPECT_EQ(216u, App_->m_lastHelpContext);
  App_->WinHelp(100, 0);
  EXPECT_EQ(std::string(kAppFolder) + disc::AppString(IDS_HELP_FILE), App_->m_lastHelpPath);
  EXPECT_EQ(0u, App_->m_lastHelpContext);
}

}  // namespace
}  // namespace test
