// Tovanel.exe ejecting the disc while another program browses E:: every open of the drive's
// root comes back in time, the eject ends with the disc out, and the disc put back in is served.
#include <disc/app_messages.h>
#include <disc/main_window.h>
#include <ui/private_messages.h>
#include <ui/start_state.h>
#include <ui/tovanel_app.h>
#include <wait_until.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "application_program.h"
#include "core_packets.h"
#include "drive_from_outside.h"
#include "machine_operator.h"
#include "root_prober.h"

namespace test {
namespace {

namespace fs = std::filesystem;

constexpr auto kAskAgain = std::chrono::seconds(5);

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

std::string Transcript() {
  std::ifstream in(fs::path(TestMachine()) / "gui_transcript", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class EjectWhileBrowsed : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallApplication();
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
    Answers_ = fs::path(TestMachine()) / "gui_answers";
    fs::remove(fs::path(TestMachine()) / "gui_transcript");
  }
  void TearDown() override {
    Programs_.EndAll();
    fs::remove(Answers_);
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
  }
  fs::path Answers_;
  ApplicationRuns Programs_;
};

TEST_F(EjectWhileBrowsed, OpensOfTheRootAreAnsweredWhileTheApplicationEjects) {
  MachineDiscBack back;
  OperateMachine("remove E:");
  ASSERT_TRUE(RecorderSettles("the recorder empty"));
  std::ofstream(Answers_) << "dialog|id=140|ok 1035=\"BROWSED\"\nmessagebox|*|no\n";
  ASSERT_NE(nullptr, Programs_.Start("/L5"));
  ASSERT_TRUE(ApplicationRuns::WindowShows());
  const HWND window = AppMainWindow();
  InsertNewDisc("browsed", "DVD+RW");
  ASSERT_TRUE(PostMessageA(window, WM_USER_DISC_FORMAT, 1, kE));
  ASSERT_TRUE(WaitUntil([] { return Label() == "BROWSED" && DriveFree(); }, "the formatted disc mounted", Pause,
                        kStepLimit))
      << Transcript();

  // Files just written, still in the cache when the eject comes.
  ASSERT_TRUE(CreateDirectoryA("E:\\inner", nullptr)) << GetLastError();
  for (const char* name : {"E:\\first.txt", "E:\\inner\\second.bin"}) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << name << " " << GetLastError();
    const std::string data(70000, 'x');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, data.data(), DWORD(data.size()), &written, nullptr));
    CloseHandle(file);
  }
  RootProber prober('E');
  ASSERT_TRUE(prober.AwaitMore(4));
  // The flow may find the drive busy at the moment a browse holds a handle (it says so and ends):
  // the user asks again.
  auto asked = std::chrono::steady_clock::now() - kAskAgain;
  const auto ejected = [&] {
    if (!MediumIn()) return DriveFree();
    if (DriveFree() && std::chrono::steady_clock::now() - asked >= kAskAgain) {
      asked = std::chrono::steady_clock::now();
      PostMessageA(window, WM_USER_DISC_EJECT, 0, kE);
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil(ejected, "the disc out", Pause, kStepLimit)) << Transcript();
  EXPECT_TRUE(prober.AwaitMore(4)) << "opens of the empty drive";
  ASSERT_TRUE(prober.Stop()) << "an open of E:\\ never came back";
  EXPECT_LT(prober.Longest(), kLongestRootOpen) << "errors seen: " << prober.Errors();

  OperateMachine("insert E: browsed.img");
  EXPECT_TRUE(WaitUntil([] { return Label() == "BROWSED"; }, "the disc back in and served", Pause, kStepLimit));
}

}  // namespace
}  // namespace test
