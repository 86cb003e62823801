// Tovanel.exe started on the machine as the user starts it.
#include <disc/main_window.h>
#include <disc/shell_drop_data.h>
#include <ui/start_state.h>
#include <wait_until.h>

#include <filesystem>
#include <fstream>

#include "application_program.h"

namespace test {
namespace {

class ApplicationProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallApplication();
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
  }
  void TearDown() override {
    App.EndAll();
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
  }
  HANDLE Start(const std::string& Switches) { return App.Start(Switches); }
  static DWORD EndOf(HANDLE Process) { return ApplicationRuns::EndOf(Process); }
  ApplicationRuns App;
};

TEST_F(ApplicationProgram, StartsShowingItsWindowAndEndsOnTheQuitRequest) {
  HANDLE first = Start("");
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(ApplicationRuns::WindowShows());
  PostMessageA(disc::FindMainWindow(), kAppQuitRequest, 0, 0);
  EXPECT_EQ(0u, EndOf(first));
  EXPECT_EQ(nullptr, disc::FindMainWindow());
}

// With /L the log is in the user's own application-data folder.
TEST_F(ApplicationProgram, LogGoesToTheUsersOwnFolder) {
  const std::string log = ui::ApplicationDataFolder() + "\\Tovanel.log";
  ASSERT_EQ(0u, log.find("C:\\")) << log;
  std::error_code ignored;
  std::filesystem::remove(HostPath(log), ignored);
  HANDLE first = Start("/L5");
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(ApplicationRuns::WindowShows());
  PostMessageA(disc::FindMainWindow(), kAppQuitRequest, 0, 0);
  EXPECT_EQ(0u, EndOf(first));
  std::ifstream read(HostPath(log));
  const std::string text((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("Pyrelle, OS = ")) << log;
  EXPECT_NE(std::string::npos, text.find("Exitting Normally")) << text;
  EXPECT_FALSE(std::filesystem::exists(HostPath("C:\\Tovanel.log")));
  std::filesystem::remove(HostPath(log), ignored);
}

// The shell extension's hand-over from another program of the same user: a whole block for the
// recorder is taken, one for a drive that is no recorder is refused.
TEST_F(ApplicationProgram, TakesShellDropDataFromAnotherProgramOfTheUser) {
  HANDLE first = Start("");
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(ApplicationRuns::WindowShows());
  const auto send = [](const std::string& Target) {
    std::vector<uint8_t> block = disc::BuildShellDropData({}, Target);
    COPYDATASTRUCT data = {disc::kShellDropMarker, static_cast<DWORD>(block.size()), block.data()};
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(disc::FindMainWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 30000,
                        &answer);
    return answer;
  };
  EXPECT_EQ(1u, send("E:\\"));
  EXPECT_EQ(0u, send("Q:\\"));
}

}  // namespace
}  // namespace test
