// The stand-in shell with the extension registered and Tovanel.exe itself running on the
// machine: right-drags onto E: and the drive's menu verbs are carried out by the application, its
// questions answered by the responder in its own process.
#include <gtest/gtest.h>
#include <win32/window_snapshot_api.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../platform/shell32/machine_files.h"
#include "../ui/application_program.h"
#include "core_packets.h"
#include "machine_operator.h"
#include "shell_with_extension.h"

namespace test {
namespace {

constexpr char kSource[] = "C:\\ShellToApp";
constexpr auto kDiscJobLimit = std::chrono::seconds(240);
constexpr char kFormattedLabel[] = "SHELLFMT";
constexpr DWORD kSnapshotLimitMs = 30000;

// The application's answers to its questions, read by the program from the machine's
// gui_answers: the format question names the volume, the erase question is confirmed.
const char* const kApplicationAnswers =
    "dialog | id=140 | ok 1035=\"SHELLFMT\"\n"
    "dialog | id=272 | ok\n";

// The recorder's first status word as the core reports it, 0 when the core does not answer.
ULONGLONG RecorderStatus1() {
  HANDLE core = OpenCore();
  DriveStatus status{};
  const bool answered = core != INVALID_HANDLE_VALUE && DriveStatusOf(core, kRecorder, &status);
  if (core != INVALID_HANDLE_VALUE) CloseHandle(core);
  return answered ? status.Status1 : 0;
}

std::string VolumeLabel() {
  char label[64] = "";
  if (!GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) return "(none)";
  return label;
}

// Blank discs put in from now on are mounted as empty volumes, as users have them, until the
// guard goes: the user's configuration switch the options page sets, put back after.
class BlankDiscsMounted {
 public:
  BlankDiscsMounted() {
    CommandPacket p = Packet(core::MekGetCurrentConfigValues);
    Set_ = SendToCore(&p);
    Before_ = p.Payload.Config;
    p = Packet(core::MekSetUserConfigValues);
    p.Payload.Config = Before_;
    p.Payload.Config.Flags0 |= CONFIG_F0_BLANKMOUNT;
    Set_ = Set_ && SendToCore(&p);
  }
  ~BlankDiscsMounted() {
    CommandPacket p = Packet(core::MekSetUserConfigValues);
    p.Payload.Config = Before_;
    EXPECT_TRUE(SendToCore(&p)) << "the configuration put back";
  }
  BlankDiscsMounted(const BlankDiscsMounted&) = delete;
  BlankDiscsMounted& operator=(const BlankDiscsMounted&) = delete;
  bool Set() const { return Set_; }

 private:
  static bool SendToCore(CommandPacket* P) {
    HANDLE core = OpenCore();
    if (core == INVALID_HANDLE_VALUE) return false;
    const bool answered = Send(core, P) == COMMAND_PACKET_SIZE && P->Result;
    CloseHandle(core);
    return answered;
  }
  ConfigValues Before_{};
  bool Set_ = false;
};

class ShellWithApplication : public ShellWithTovShell {
 protected:
  void SetUp() override {
    InstallApplication();
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
    std::ofstream(Machine() / "gui_answers") << kApplicationAnswers;
    std::error_code ignored;
    TranscriptFrom_ = std::filesystem::file_size(Machine() / "gui_transcript", ignored);
    if (ignored) TranscriptFrom_ = 0;
    ASSERT_TRUE(CreateDirectoryA(kSource, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ShellWithTovShell::SetUp();
  }
  void TearDown() override {
    ShellWithTovShell::TearDown();
    EndApplication();
    DriveFinishesWriting();
    std::filesystem::remove(Machine() / "gui_answers");
    for (const std::string& n : Names) DeleteFileA(n.c_str());
    RemoveDirectoryA(kSource);
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
    if (!Snapshots.empty()) std::filesystem::remove_all(Snapshots);
  }
  static std::filesystem::path Machine() { return TestMachine(); }
  // Every copy of the application ends: those the test started and one the shell started.
  void EndApplication() {
    App.EndAll();
    if (HWND window = AppMainWindow()) PostMessageA(window, kAppQuitRequest, 0, 0);
    EXPECT_TRUE(WaitUntil([] { return AppMainWindow() == nullptr; }, "the application to end",
                          [] { Sleep(50); }, std::chrono::milliseconds(kAppEndLimitMs)));
  }
  // The drive writes what it holds and closes the volume, as it does a moment after writing
  // stops: the disc the fixture then takes out takes nothing unwritten with it. An empty drive
  // has nothing to do.
  static void DriveFinishesWriting() {
    HANDLE core = OpenCore();
    if (core == INVALID_HANDLE_VALUE) return;
    if (RecorderStatus1() & S1_MEDIAPRESENT) {
      RunOperation(core, kRecorder, OP_FLUSH);
      RunOperation(core, kRecorder, OP_REWIND);
    }
    CloseHandle(core);
  }
  // The modals the machine's programs showed since the test began.
  std::string Transcript() const {
    std::ifstream in(Machine() / "gui_transcript");
    std::stringstream text;
    text << in.rdbuf();
    return text.str().substr(std::min<size_t>(TranscriptFrom_, text.str().size()));
  }
  void StartApplication() {
    ASSERT_NE(nullptr, App.Start(""));
    ASSERT_TRUE(ApplicationRuns::WindowShows());
  }
  // The application started as the user set it to start: hidden in the tray, its window tree
  // written on request into Snapshots.
  void StartApplicationHidden() {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &key, nullptr));
    const DWORD hidden = 1;
    RegSetValueExA(key, "Hidden", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&hidden), sizeof hidden);
    RegCloseKey(key);
    Snapshots = std::filesystem::temp_directory_path() / ("tovshell_windows_" + std::to_string(getpid()));
    std::filesystem::remove_all(Snapshots);
    std::filesystem::create_directories(Snapshots);
    ScopedVariable snapshots(kWindowSnapshotsVariable, Snapshots.string());
    StartApplication();
  }
  // The first line of the main window's tree as the application itself writes it: the window,
  // with " hidden" when it is not shown; empty when the application did not write it.
  std::string MainWindowLine() {
    const UINT_PTR number = ++SnapshotCount;
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(AppMainWindow(), WM_WINDOW_SNAPSHOT, number, 0, SMTO_NORMAL, kSnapshotLimitMs, &answer);
    const std::filesystem::path base = Snapshots / std::to_string(number);
    std::ifstream tree(std::filesystem::path(base).concat(".txt"));
    std::string line;
    std::getline(tree, line);
    return line;
  }
  void MakeSourceFiles() {
    for (const char* f : {"a.txt", "b.txt"}) {
      Names.push_back(std::string(kSource) + "\\" + f);
      ASSERT_TRUE(WriteText(Names.back(), std::string("contents of ") + f));
    }
  }
  // Right-drags the source files onto E:\ with the shell's Copy Here.
  std::string DropOntoE() {
    EXPECT_EQ("ok\n", Ask("answer popupmenu|*|Copy Here"));
    return Ask("drop E:\\|" + Names[0] + "|" + Names[1]);
  }
  ::testing::AssertionResult FilesOnTheDisc() {
    return WaitUntil(
        [&] { return ReadText("E:\\a.txt") == "contents of a.txt" && ReadText("E:\\b.txt") == "contents of b.txt"; },
        "the application's copy to put the files on the disc", [] { Sleep(100); }, kDiscJobLimit);
  }
  // A new blank DVD+RW put in, the application started and "Format Disc" picked from E:'s menu:
  // the format question is asked and the disc mounts with the label given.
  void FormatANewDvdPlusRwThroughTheVerb(const char* Name) {
    InsertNewDisc(Name, "DVD+RW");
    StartApplication();
    const std::string said = PickFromMenuOfE("Format Disc");
    EXPECT_NE(std::string::npos, said.find("invoked 0x00000000\nok\n")) << said;
    EXPECT_TRUE(WaitUntil([] { return VolumeLabel() == kFormattedLabel; }, "the formatted disc to mount",
                          [] { Sleep(100); }, kDiscJobLimit))
        << VolumeLabel() << "\n" << Transcript();
    EXPECT_NE(std::string::npos, Transcript().find("dialog|140|")) << Transcript();
  }
  // Picks the item of E:'s context menu; the shell's answer.
  std::string PickFromMenuOfE(const std::string& Item) {
    EXPECT_EQ("ok\n", Ask("answer popupmenu|*|" + Item));
    return Ask("menu E:\\");
  }

  ApplicationRuns App;
  std::vector<std::string> Names;
  MachineDiscBack DiscBack;
  size_t TranscriptFrom_ = 0;
  std::filesystem::path Snapshots;
  UINT_PTR SnapshotCount = 0;
};

TEST_F(ShellWithApplication, RightDragOntoAFormattedDiscIsCopiedByTheApplication) {
  InsertFormattedDisc("shell-app-drop");
  MakeSourceFiles();
  StartApplication();
  const std::string said = DropOntoE();
  EXPECT_NE(std::string::npos, said.find("some held back by a copy hook")) << said;
  EXPECT_FALSE(Exists("E:\\~KRVTMP")) << "the shell copied nothing";
  EXPECT_TRUE(FilesOnTheDisc()) << said << Transcript();
}

// An unformatted disc is not recognised: the drop is handed over at once, and the application
// formats the disc before it copies.
TEST_F(ShellWithApplication, RightDragOntoABlankDiscIsFormattedAndCopiedByTheApplication) {
  InsertNewDisc("shell-app-blank", "DVD+RW");
  MakeSourceFiles();
  StartApplication();
  const std::string said = DropOntoE();
  EXPECT_TRUE(FilesOnTheDisc()) << said << Transcript();
  EXPECT_EQ(kFormattedLabel, VolumeLabel());
  EXPECT_NE(std::string::npos, Transcript().find("dialog|140|")) << Transcript();
}

TEST_F(ShellWithApplication, FormatVerbFormatsABlankDvdPlusRw) { FormatANewDvdPlusRwThroughTheVerb("shell-app-format"); }

// As users have it, the blank disc shows as an empty volume; the shell's first look at it
// mounts that volume while the request goes to the application, which must not take the
// moment the new volume is settled for a busy drive.
TEST_F(ShellWithApplication, FormatVerbFormatsABlankDiscShownAsAnEmptyVolume) {
  BlankDiscsMounted mounted;
  ASSERT_TRUE(mounted.Set());
  FormatANewDvdPlusRwThroughTheVerb("shell-app-format-mounted");
  EXPECT_EQ(std::string::npos, Transcript().find("messagebox|")) << Transcript();
}

// The application erases the disc quickly and hands it out; put back, it is blank.
TEST_F(ShellWithApplication, EraseVerbErasesAFormattedCdRw) {
  InsertFormattedDisc("shell-app-erase");
  ASSERT_TRUE(WriteText("E:\\kept.txt", "to be erased"));
  StartApplication();
  const std::string said = PickFromMenuOfE("Erase Disc");
  EXPECT_NE(std::string::npos, said.find("invoked 0x00000000\nok\n")) << said;
  // The erase takes the drive from the system while it runs and ejects the disc at its end;
  // meanwhile the drive is looked at as the shell does, which must not wait on the erase.
  EXPECT_TRUE(WaitUntil(
      [] {
        VolumeLabel();
        const ULONGLONG status = RecorderStatus1();
        return (status & S1_ENABLED) && !(status & S1_MEDIAPRESENT);
      },
      "the erased disc to come out", [] { Sleep(100); }, kDiscJobLimit))
      << Transcript();
  EXPECT_NE(std::string::npos, Transcript().find("dialog|272|")) << Transcript();
  OperateMachine("insert E: shell-app-erase.img");
  ASSERT_TRUE(RecorderSettles("the erased disc back in E:"));
  EXPECT_TRUE(RecorderStatus1() & S1_BLANK);
  EXPECT_FALSE(Exists("E:\\kept.txt"));
}

TEST_F(ShellWithApplication, StartVerbStartsTheApplicationOnceOnly) {
  ASSERT_EQ(nullptr, AppMainWindow());
  EXPECT_NE(std::string::npos, PickFromMenuOfE("Start Tovanel").find("invoked 0x00000000\nok\n"));
  ASSERT_TRUE(ApplicationRuns::WindowShows());
  const HWND first = AppMainWindow();

  // Picked again, the program started finds the running one and leaves: one window, the first.
  EXPECT_NE(std::string::npos, PickFromMenuOfE("Start Tovanel").find("invoked 0x00000000\nok\n"));
  Sleep(3000);
  EXPECT_EQ(first, AppMainWindow());
}

// Started again from the menu, the application that runs hidden in the tray shows its window.
TEST_F(ShellWithApplication, StartVerbBringsTheHiddenApplicationForward) {
  StartApplicationHidden();
  const std::string before = MainWindowLine();
  ASSERT_NE(std::string::npos, before.find("\"Tovanel\"")) << before;
  EXPECT_NE(std::string::npos, before.find(" hidden")) << before;
  EXPECT_NE(std::string::npos, PickFromMenuOfE("Start Tovanel").find("invoked 0x00000000\nok\n"));
  std::string now;
  EXPECT_TRUE(WaitUntil(
      [&] {
        now = MainWindowLine();
        return !now.empty() && now.find(" hidden") == std::string::npos;
      },
      "the window to show", [] { Sleep(200); }, kAppWindowLimit))
      << now;
  EXPECT_EQ(1u, App.StartedCount());
}

}  // namespace
}  // namespace test
