// A user's session with Tovanel.exe from start to end, the program started as the user starts
// it and seen only from outside, as another program of the machine sees it: its window (tree and
// picture, which the program writes when asked), the discs the operator puts in and takes out
// with machine_host, a blank DVD+RW formatted through its flow with the responder answering,
// a folder the shell hands over copied onto the disc, the eject, and a second start handing its
// command line to the first. It runs with the null presenter and, under an X server of its own
// (Xvfb), with the X11 presenter; the pictures of each run stay in the build folder.
#include <disc/app_messages.h>
#include <disc/main_window.h>
#include <disc/shell_drop_data.h>
#include <ui/private_messages.h>
#include <ui/start_state.h>
#include <ui/tovanel_app.h>
#include <unistd.h>
#include <wait_until.h>
#include <win32/window_snapshot_api.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "application_program.h"
#include "core_packets.h"
#include "drive_from_outside.h"
#include "machine_operator.h"
#include "window_golden.h"
#include "x_server.h"
#include "xwd_picture.h"

namespace test {
namespace {

namespace fs = std::filesystem;

constexpr auto kPictureLimit = std::chrono::seconds(60);
constexpr DWORD kSendLimitMs = 30000;
constexpr char kDropFolder[] = "C:\\scenario_drop";

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// The folder of the test program, where the build keeps what it makes.
fs::path BuildFolder() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

std::string ReadText(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ApplicationScenario : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    InstallApplication();
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
    Pictures_ = BuildFolder() / "app_scenario" / GetParam();
    fs::remove_all(Pictures_);
    fs::create_directories(Pictures_);
    Answers_ = fs::path(TestMachine()) / "gui_answers";
    fs::remove(fs::path(TestMachine()) / "gui_transcript");
  }
  void TearDown() override {
    Programs_.EndAll();
    if (Mine_) DestroyWindow(Mine_);
    fs::remove(Answers_);
    fs::remove_all(HostPath(kDropFolder));
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
  }

  // The program started with this run's presenter, and asked for its window's pictures.
  HANDLE Start(const std::string& Switches) {
    ScopedVariable snapshots(kWindowSnapshotsVariable, Pictures_.string());
    std::optional<ScopedVariable> display, presenter;
    if (!Display_.empty()) {
      display.emplace("DISPLAY", Display_);
      presenter.emplace("ZEV_PRESENTER", "x11");
    }
    return Programs_.Start(Switches);
  }
  static DWORD EndOf(HANDLE Process) { return ApplicationRuns::EndOf(Process); }
  static std::string Transcript() { return ReadText(fs::path(TestMachine()) / "gui_transcript"); }

  // The window's tree as the program dumps it, its picture kept as Name.png; empty when the
  // program did not answer.
  std::string Snapshot(const std::string& Name) {
    DWORD_PTR answer = 0;
    const UINT_PTR number = ++Snapshots_;
    if (!SendMessageTimeoutA(disc::FindMainWindow(), WM_WINDOW_SNAPSHOT, number, 0, SMTO_NORMAL, kSendLimitMs,
                             &answer) ||
        answer != 1)
      return "";
    const fs::path base = Pictures_ / std::to_string(number);
    fs::rename(fs::path(base).concat(".png"), Pictures_ / (Name + ".png"));
    const std::string tree = ReadText(fs::path(base).concat(".txt"));
    fs::remove(fs::path(base).concat(".txt"));
    if (!Display_.empty()) KeepScreen(Name);
    return tree;
  }
  // The display's whole screen kept beside the window's own picture, as Name_screen.png.
  void KeepScreen(const std::string& Name) {
    const std::string shot = (Pictures_ / "screen.xwd").string();
    XwdPicture screen;
    std::string why;
    if (!RunOnDisplay(Display_, "xwd -root -silent -out " + shot) || !ReadXwd(shot, &screen, &why)) {
      ADD_FAILURE() << "no screenshot of the display: " << why;
      return;
    }
    fs::remove(shot);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = screen.Width;
    info.bmiHeader.biHeight = -screen.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, picture);
    std::memcpy(bits, screen.Pixels.data(), screen.Pixels.size() * 4);
    EXPECT_TRUE(GdiWritePng(picture, (Pictures_ / (Name + "_screen.png")).c_str()));
    DeleteObject(picture);
  }
  // The window shows the golden Name once it has drawn what the last step changed.
  void ExpectPicture(const std::string& Name) {
    if (std::getenv("ZEV_UPDATE_GOLDENS")) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      ASSERT_FALSE(Snapshot(Name).empty());
      fs::copy_file(Pictures_ / (Name + ".png"), fs::path(WINDOW_GOLDEN_FOLDER) / (Name + ".png"),
                    fs::copy_options::overwrite_existing);
      return;
    }
    std::string why = "the program did not answer";
    EXPECT_TRUE(WaitUntil(
        [&] { return !Snapshot(Name).empty() && PngMatchesGolden((Pictures_ / (Name + ".png")).string(), Name, &why); },
        "the window to show its golden picture", Pause, kPictureLimit))
        << why;
  }
  // A top-level window of the test's own, in front.
  void ComeForward() {
    Mine_ = CreateWindowExA(0, "STATIC", "the user's other program", WS_POPUP | WS_VISIBLE, 600, 600, 100, 40, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, Mine_);
    SetForegroundWindow(Mine_);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == Mine_; }, "the test's window in front", Pause,
                          kPictureLimit));
  }

  void RunScenario();

  fs::path Pictures_, Answers_;
  std::string Display_;
  UINT_PTR Snapshots_ = 0;
  HWND Mine_ = nullptr;
  ApplicationRuns Programs_;
};

void ApplicationScenario::RunScenario() {
  MachineDiscBack back;
  OperateMachine("remove E:");
  ASSERT_TRUE(RecorderSettles("the recorder empty"));
  // The user's answers: the format's dialog, then no to closing the disc at eject.
  std::ofstream(Answers_) << "dialog|id=140|ok 1035=\"SCENARIO\"\nmessagebox|*|no\n";

  HANDLE first = Start("/L5");
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(WaitUntil([] { return disc::FindMainWindow() != nullptr; }, "the main window shows", Pause, kStepLimit));
  const HWND window = disc::FindMainWindow();
  // The shaped window with its buttons, no drive job running.
  std::string tree;
  ASSERT_TRUE(WaitUntil([&] { return !(tree = Snapshot("started")).empty(); }, "the window's tree", Pause,
                        kPictureLimit));
  EXPECT_EQ(kMainWindowChildren,
      tree.substr(tree.find('\n') + 1))
      << tree;
  EXPECT_EQ(0u, tree.find("TovanelMainWindow 0 (")) << tree;
  EXPECT_NE(std::string::npos, tree.find("\"Tovanel\"")) << tree;
  ExpectPicture("scenario_started");

  // A blank DVD+RW: no volume comes, yet the window shows the blank disc.
  InsertNewDisc("scenario", "DVD+RW");
  ExpectPicture("scenario_blank");

  // Formatted through the window's flow, which asks first: the label and the space chart show.
  ASSERT_TRUE(PostMessageA(window, WM_USER_DISC_FORMAT, 1, kE));
  EXPECT_TRUE(WaitUntil([] { return Label() == "SCENARIO" && DriveFree(); }, "the formatted disc mounted", Pause,
                        kStepLimit))
      << Label() << "\n" << Transcript();
  EXPECT_NE(std::string::npos, Transcript().find("dialog|140|")) << Transcript();
  ExpectPicture("scenario_formatted");

  // A folder the shell hands over is copied onto the disc.
  const fs::path source = HostPath(kDropFolder);
  fs::remove_all(source);
  fs::create_directories(source / "inner");
  std::ofstream(source / "first.txt") << "the first file";
  std::ofstream(source / "inner" / "second.bin") << std::string(70000, 'x');
  std::vector<uint8_t> block = disc::BuildShellDropData({kDropFolder}, "E:\\");
  COPYDATASTRUCT data = {disc::kShellDropMarker, static_cast<DWORD>(block.size()), block.data()};
  DWORD_PTR taken = 0;
  ASSERT_TRUE(SendMessageTimeoutA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, kSendLimitMs,
                                  &taken));
  EXPECT_EQ(1u, taken);
  const auto copied = [] {
    WIN32_FILE_ATTRIBUTE_DATA a = {};
    return GetFileAttributesExA("E:\\scenario_drop\\inner\\second.bin", GetFileExInfoStandard, &a) &&
           a.nFileSizeLow == 70000 && DriveFree();
  };
  EXPECT_TRUE(WaitUntil(copied, "the folder copied onto E:", Pause, kStepLimit)) << Transcript();
  HANDLE f = CreateFileA("E:\\scenario_drop\\first.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  char text[64] = "";
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(f, text, sizeof text, &read, nullptr));
  CloseHandle(f);
  EXPECT_EQ("the first file", std::string(text, read));

  // Ejected through the window: the disc is out and the window shows the empty drive again.
  ASSERT_TRUE(PostMessageA(window, WM_USER_DISC_EJECT, 0, kE));
  EXPECT_TRUE(WaitUntil([] { return !MediumIn() && DriveFree(); }, "the disc out", Pause, kStepLimit))
      << Transcript();
  ASSERT_TRUE(RecorderSettles("the disc out"));
  EXPECT_EQ("(none)", Label());
  ExpectPicture("scenario_ejected");
  // The disc taken out, read by a UDF reader that is none of ours.
  const std::string image = (fs::path(TestMachine()) / "media" / "scenario.img").string();
  EXPECT_EQ("SCENARIO", testtools::UdfInfo(image).Label);
  if (const auto entries = testtools::UdfClientList(image)) {
    bool found = false;
    for (const auto& e : *entries) found = found || (e.Path.find("second.bin") != std::string::npos && e.Size == 70000);
    EXPECT_TRUE(found);
  }

  // Put back in, the disc's volume arrives and the window shows its label again.
  OperateMachine("insert E: scenario.img");
  EXPECT_TRUE(WaitUntil([] { return Label() == "SCENARIO"; }, "the disc back in", Pause, kStepLimit));
  ExpectPicture("scenario_reinserted");

  // A second start hands its command line to the first, which comes to the front, and ends.
  ComeForward();
  HANDLE second = Start("/D4");
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(0u, EndOf(second));
  EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }, "the first instance in front", Pause,
                        kPictureLimit));
  EXPECT_EQ(window, disc::FindMainWindow());

  PostMessageA(window, kAppQuitRequest, 0, 0);
  EXPECT_EQ(0u, EndOf(first));
  const std::string log = ReadText(HostPath(ui::ApplicationDataFolder() + "\\Tovanel.log"));
  EXPECT_NE(std::string::npos, log.find("Exitting Normally")) << log;
}

TEST_P(ApplicationScenario, UserSessionFromStartToEnd) {
  if (std::string(GetParam()) == "null") {
    RunScenario();
    return;
  }
#if !defined(X11_PRESENTER_BUILT)
  GTEST_SKIP() << "the X11 presenter was not built (the X headers were missing; scripts/setup.sh installs them)";
#endif
  for (const char* tool : {"Xvfb", "xwd"})
    if (OnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  XServer server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not say its display";
  Display_ = server.Display();
  RunScenario();
}

INSTANTIATE_TEST_SUITE_P(Presenters, ApplicationScenario, ::testing::Values("null", "x11"));

}  // namespace
}  // namespace test
