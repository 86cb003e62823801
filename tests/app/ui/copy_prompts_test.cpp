// The questions the copy asks, on the main window of the test's process: the overwrite question
// for dropped files already on the disc, and the offer of a drop no disc holds to the
// disc-authoring application. Each is driven through its controls by the responder.
#include <disc/drive_status.h>
#include <disc/file_rules.h>
#include <disc/jobs/job_messages.h>
#include <disc/span/span_copy.h>
#include <ui/copy_prompts.h>
#include <ui/data_choice_dlg.h>
#include <ui/private_messages.h>
#include <window_ui.h>
#include <window_ui/window_dump.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../disc/drop_block.h"
#include "../disc/handoff/hand_off_machine.h"
#include "machine_operator.h"
#include "main_window_fixture.h"
#include "responder_transcript.h"
#include "window_golden.h"

namespace test {
namespace {

constexpr int kE = kRecorder - 'A';
constexpr auto kJobLimit = std::chrono::seconds(240);

std::string ChildrenOf(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.resize(tree.find('\0'));
  return tree.substr(tree.find('\n') + 1);
}

// A file's text as the machine reads it; "<missing>" when it cannot be opened.
std::string ReadOnMachine(const std::string& Path) {
  HANDLE h = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char text[256];
  DWORD read = 0;
  const bool ok = ReadFile(h, text, sizeof text, &read, nullptr);
  CloseHandle(h);
  return ok ? std::string(text, read) : "<unreadable>";
}

size_t CountOf(const std::string& Text, const std::string& Part) {
  size_t count = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++count;
  return count;
}

// A time zone two hours east of UTC for the test's length.
class EastOfUtc {
 public:
  EastOfUtc() {
    const char* saved = std::getenv("TZ");
    had_ = saved != nullptr;
    if (had_) before_ = saved;
    setenv("TZ", "XST-2", 1);
    tzset();
  }
  ~EastOfUtc() {
    if (had_)
      setenv("TZ", before_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string before_;
};

FILETIME FileTimeOf(uint64_t UnixSeconds) {
  const uint64_t ticks = (UnixSeconds + 11644473600ull) * 10000000ull;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

class CopyPrompts : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    GuiResponderReset(TRUE);
    ASSERT_TRUE(OpenWindow());
    Pump();
  }
  void TearDown() override {
    if (Dialog) {
      EXPECT_TRUE(WaitUntil([&] { return Dialog->RunningDrops() == 0; }, "the drops to end", [] { Pump(); }, kJobLimit));
    }
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    GuiResponderReset(FALSE);
    MainWindowTest::TearDown();
  }
  // Drops the machine paths on the window and waits for the drop to end.
  void DropAndWait(const std::vector<std::string>& Names) {
    SendMessageA(Dialog->m_hWnd, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(Names)), 0);
    EXPECT_TRUE(WaitUntil([&] { return Dialog->RunningDrops() == 0; }, "the drop to end", [] { Pump(); }, kJobLimit));
  }
  // The spanning copy of a drop of Path onto E:, on a thread of its own as the drop runs it, with
  // the main window answering its questions; false when it did not end in time.
  bool SpanWhilePumping(const std::string& Path) {
    Drop drop({Path});
    disc::SpanJob job;
    job.Drive = kE;
    job.Drop = drop.Handle;
    job.TotalKB = 1;
    job.Main = Dialog->m_hWnd;
    return WhilePumping([&] { disc::Span(job, Dialog->Spanning()); });
  }
  // Work on a thread of its own while the window's messages are served; false when it did not
  // end in time.
  static bool WhilePumping(const std::function<void()>& Work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      Work();
      done = true;
    });
    const bool ended = WaitUntil([&] { return done.load(); }, "the work to end", [] { Pump(); }, kJobLimit);
    worker.join();
    return ended;
  }
  // The next-disc request of a span's thread in Mode: the prompt's choice once the user has
  // answered (0 when no answer came in time), after AtPrompt ran; the prompt is then dismissed.
  int AskForNextDisc(uint32_t Mode, const std::function<void()>& AtPrompt = {}) {
    int choice = -1;
    EXPECT_TRUE(WhilePumping([&] {
      SpanPromptRequest request = {};
      request.Drive = kE;
      request.Mode = Mode;
      request.DoneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (SendMessageA(Dialog->m_hWnd, WM_USER_DO_MESSAGE, 0, reinterpret_cast<LPARAM>(&request)) && request.Dialog) {
        if (AtPrompt) AtPrompt();
        choice = WaitForSingleObject(request.DoneEvent, 60000) == WAIT_OBJECT_0 ? request.Dialog->GetChoice() : 0;
        request.Dialog->Dismiss();
      }
      CloseHandle(request.DoneEvent);
    }));
    return choice;
  }
  // Shows Prompt modeless over the main window, as its modal run shows it.
  void Show(CDialog& Prompt, UINT Template) {
    ASSERT_TRUE(Prompt.Create(Template, Dialog.get()));
    Prompt.ShowWindow(SW_SHOW);
    Pump();
  }
};

TEST_F(CopyPrompts, OverwriteQuestionShowsBothFilesWithLocalTimes) {
  EastOfUtc zone;
  OverwritePromptInfo info = {};
  std::snprintf(info.name, sizeof info.name, "report.txt");
  std::snprintf(info.path, sizeof info.path, "E:\\docs\\report.txt");
  info.sourceSizeKB = 12;
  info.sourceTime = FileTimeOf(1577872800);  // 2020-01-01 10:00 UTC
  info.targetSizeKB = 3;
  info.targetTime = FileTimeOf(1561937400);  // 2019-06-30 23:30 UTC, the next day in the zone
  COverwriteDlg prompt;
  prompt.SetFileInfo(&info);
  Show(prompt, 221);
  EXPECT_EQ(
      "  Static 1092 (12,11,47,43) \"\"\n"
      "  Static 1090 (59,11,445,43) \"A file named report.txt is already on the disc. Do you want to replace it?\"\n"
      "  Static 65535 (59,52,445,65) \"Replace the file on the disc\"\n"
      "  Static 1097 (77,71,112,103) \"\"\n"
      "  Static 1095 (122,73,445,86) \"3 KB\"\n"
      "  Static 1096 (122,89,445,102) \"7/1/2019 1:30:00 AM\"\n"
      "  Static 65535 (59,113,445,126) \"with the file being copied?\"\n"
      "  Static 1093 (77,133,112,165) \"\"\n"
      "  Static 1091 (122,134,445,147) \"12 KB\"\n"
      "  Static 1094 (122,151,445,164) \"1/1/2020 12:00:00 PM\"\n"
      "  Button 1 (59,186,146,208) \"&Yes\" focus default\n"
      "  Button 1089 (155,186,242,208) \"Yes to &All\"\n"
      "  Button 1088 (252,186,339,208) \"&No\"\n"
      "  Button 2 (348,186,435,208) \"Cancel\"\n",
      ChildrenOf(prompt.m_hWnd));
  ExpectWindowMatchesGolden(prompt.m_hWnd, "overwrite_question");
  prompt.DestroyWindow();
}

TEST_F(CopyPrompts, AuthoringOfferShowsItsQuestion) {
  CFabrinSpanDlg prompt;
  Show(prompt, 231);
  EXPECT_EQ(
      "  Static 65535 (80,13,424,68) \"At least one of the files is larger than a whole disc, so Tovanel cannot copy "
      "them. The disc-authoring application Fabrin can split them over several discs.\"\n"
      "  Static 65535 (80,74,424,100) \"Do you want to hand these files to Fabrin?\"\n"
      "  Button 1 (80,113,185,135) \"Use &Fabrin\" focus default\n"
      "  Button 2 (194,113,299,135) \"Cancel\"\n"
      "  Button 1127 (308,113,413,135) \"&Help\"\n",
      ChildrenOf(prompt.m_hWnd));
  char title[64] = "";
  GetWindowTextA(prompt.m_hWnd, title, sizeof title);
  EXPECT_STREQ("Tovanel", title);
  ExpectWindowMatchesGolden(prompt.m_hWnd, "authoring_offer");
  prompt.DestroyWindow();
}

TEST_F(CopyPrompts, LongNameQuestionShowsTheMadeName) {
  const std::filesystem::path folder = HostPath("C:\\ui_long_shown");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / (std::string(123, 'L') + ".txt")) << "taken";
  const std::string name = std::string(130, 'L') + ".txt";
  char result[kLongNameLimit + 1] = "";
  const LongNameRequest request = {name.c_str(), "C:\\ui_long_shown\\", result};
  CLongNameDlg prompt;
  prompt.m_request = &request;
  Show(prompt, 253);
  const std::string made = std::string(120, 'L') + "(1).txt";
  EXPECT_EQ(made, result) << "the made name is free in the folder";
  EXPECT_EQ(
      "  Static 1190 (12,11,44,43) \"\"\n"
      "  Static 65535 (59,11,445,24) \"This file name is too long for the disc:\"\n"
      "  Static 1189 (59,29,445,71) \"" + name + "\"\n"
      "  Static 65535 (59,81,445,94) \"The file will be copied under this name:\"\n"
      "  Edit 1188 (59,99,445,118) \"" + made + "\" focus\n"
      "  Button 1 (59,143,181,165) \"&Use This Name\" default\n"
      "  Button 1127 (190,143,347,165) \"Use Made Names for &All\"\n"
      "  Button 1191 (357,143,446,165) \"&Skip\"\n",
      ChildrenOf(prompt.m_hWnd));
  ExpectWindowMatchesGolden(prompt.m_hWnd, "long_name_question");
  prompt.DestroyWindow();
  std::filesystem::remove_all(folder);
}

// Long names in a drop: the answer decides under which name, or whether, each file is copied;
// "for all" is asked once, and closing the question skips like its skip button.
TEST_F(CopyPrompts, LongNamesAreCopiedUnderMadeNamesOnlyAsAnswered) {
  MachineDiscBack discBack;
  InsertFormattedDisc("ui-long-names");
  const std::filesystem::path folder = HostPath("C:\\ui_long");
  const std::string made = std::string(123, 'L') + ".txt", madeB = std::string(123, 'M') + ".txt";
  struct Case {
    const char* Answer;
    bool Copied;
    size_t Asked;
  };
  const Case cases[] = {{"press IDCANCEL", false, 1}, {"click 1191", false, 1}, {"click 1", true, 2}, {"click 1127", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::string(130, 'L') + ".txt")) << "long L";
    std::ofstream(folder / (std::string(130, 'M') + ".txt")) << "long M";
    const size_t askedBefore = CountOf(ResponderTranscript(), "dialog|253|");
    for (size_t i = 0; i < c.Asked; ++i) GuiResponderQueueAnswer("dialog", "id=253", c.Answer, 0);
    ASSERT_TRUE(SpanWhilePumping("C:\\ui_long"));
    EXPECT_EQ(c.Asked, CountOf(ResponderTranscript(), "dialog|253|") - askedBefore) << ResponderTranscript();
    EXPECT_EQ(c.Copied ? "long L" : "<missing>", ReadOnMachine("E:\\ui_long\\" + made));
    EXPECT_EQ(c.Copied ? "long M" : "<missing>", ReadOnMachine("E:\\ui_long\\" + madeB));
    if (c.Copied) {
      // The next case's copies find these names taken.
      ASSERT_TRUE(DeleteFileA(("E:\\ui_long\\" + made).c_str()));
      ASSERT_TRUE(DeleteFileA(("E:\\ui_long\\" + madeB).c_str()));
    }
  }
  std::filesystem::remove_all(folder);
}

TEST_F(CopyPrompts, NextDiscPromptShowsTheDriveAndGoesWithItsWindow) {
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SpanPromptRequest request = {0, 0, static_cast<uint32_t>(kE), 0, done, nullptr, nullptr};
  ASSERT_EQ(1, SendMessageA(Dialog->m_hWnd, WM_USER_DO_MESSAGE, 0, reinterpret_cast<LPARAM>(&request)));
  auto* prompt = dynamic_cast<CSpanDlg*>(request.Dialog);
  ASSERT_NE(nullptr, prompt);
  Pump();
  EXPECT_TRUE(GetWindowLongA(prompt->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(
      "  Static 1000 (17,16,367,58) \"Insert a blank disc into drive E: to go on with the copy.\"\n"
      "  Button 1186 (96,74,183,96) \"C&ontinue\" focus default\n"
      "  Button 2 (201,74,288,96) \"Cancel\"\n",
      ChildrenOf(prompt->m_hWnd));
  ExpectWindowMatchesGolden(prompt->m_hWnd, "next_disc_prompt");
  // Outside mode 1 "Continue" answers at once.
  const HWND window = prompt->m_hWnd;
  SendMessageA(window, WM_COMMAND, kSpanContinueButton, 0);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
  EXPECT_EQ(kSpanContinue, prompt->GetChoice());
  prompt->Dismiss();
  Pump();
  EXPECT_FALSE(IsWindow(window));
  CloseHandle(done);
}

// Waiting for a disc: the prompt ends by itself once one is in the drive, ignores "Continue"
// while there is none, and stops the copy only when the user confirms the cancel.
TEST_F(CopyPrompts, NextDiscPromptWaitsForADiscOrAConfirmedCancel) {
  MachineDiscBack discBack;
  EXPECT_EQ(kSpanContinue, AskForNextDisc(kSpanPromptAwaitDisc)) << "a disc is in the drive: no answer needed";

  ASSERT_TRUE(WhilePumping([] { OperateMachine("remove E:"); }));
  ASSERT_TRUE(WaitUntil([] { return !disc::IsMediaPresent(kE); }, "the drive to be empty", [] { Pump(); }));
  GuiResponderQueueAnswer("dialog", "id=228", "click 1186; click 2", 0);
  GuiResponderQueueAnswer("messagebox", "text=*stop copying*", "yes", 0);
  EXPECT_EQ(kSpanCancel, AskForNextDisc(kSpanPromptAwaitDisc)) << ResponderTranscript();

  // A cancel the user takes back: the prompt stays until the disc comes.
  GuiResponderQueueAnswer("dialog", "id=228", "click 2", 0);
  GuiResponderQueueAnswer("messagebox", "text=*stop copying*", "no", 0);
  const size_t askedBefore = CountOf(ResponderTranscript(), "stop copying");
  EXPECT_EQ(kSpanContinue, AskForNextDisc(kSpanPromptAwaitDisc, [&] {
              WaitUntil([&] { return CountOf(ResponderTranscript(), "stop copying") > askedBefore; },
                        "the cancel to be asked about", [] { Sleep(20); });
              OperateMachine("insert E: E.img");
            }));
  EXPECT_EQ(askedBefore + 1, CountOf(ResponderTranscript(), "stop copying"));
}

// An ISO 9660 directory record whose identifier is Id as is.
void AddRecord(std::vector<BYTE>* Records, const std::string& Id) {
  std::vector<BYTE> record(33 + Id.size() + (Id.size() % 2 == 0 ? 1 : 0), 0);
  record[0] = static_cast<BYTE>(record.size());
  record[32] = static_cast<BYTE>(Id.size());
  std::copy(Id.begin(), Id.end(), record.begin() + 33);
  Records->insert(Records->end(), record.begin(), record.end());
}

// Id as a Joliet identifier: big-endian UTF-16.
std::string Joliet(const std::string& Id) {
  std::string wide;
  for (char c : Id) wide += std::string{'\0', c};
  return wide;
}

TEST_F(CopyPrompts, RenameQuestionShowsWhereTheFileIs) {
  CRenameFileDlg prompt;
  prompt.m_parent = Dialog.get();
  prompt.m_folder = "E:\\photos";
  prompt.m_detail = "holiday.jpeg";
  prompt.m_name = "holiday.jpeg";
  ASSERT_TRUE(prompt.Create());
  prompt.ShowWindow(SW_SHOW);
  Pump();
  char title[64] = "";
  GetWindowTextA(prompt.m_hWnd, title, sizeof title);
  EXPECT_STREQ("File Name Too Long", title);
  EXPECT_EQ(
      "  Static 1081 (12,11,446,40) \"This file name is too long for the disc. Please type a shorter one.\"\n"
      "  Static 1077 (12,45,446,58) \"E:\\photos\"\n"
      "  Static 1078 (12,65,446,78) \"holiday.jpeg\"\n"
      "  Static 65535 (12,91,446,104) \"New name:\"\n"
      "  Edit 1079 (12,108,446,127) \"holiday.jpeg\" focus\n"
      "  Button 1 (12,156,108,178) \"OK\" default\n"
      "  Button 1080 (117,156,213,178) \"OK for &All\"\n"
      "  Button 2 (222,156,318,178) \"Cancel\"\n"
      "  Button 1085 (350,156,446,178) \"&Help\"\n",
      ChildrenOf(prompt.m_hWnd));
  ExpectWindowMatchesGolden(prompt.m_hWnd, "rename_question");
  prompt.DestroyWindow();
}

// A closing disc's rename request, as its thread sends it: in wide mode an empty name, refused
// characters and a name already in the folder or among the disc's records are reported and
// the question stays; narrow mode takes any name that is not empty.
TEST_F(CopyPrompts, RenameQuestionChecksTheNameBeforeItIsTaken) {
  const std::filesystem::path folder = HostPath("C:\\ui_rename");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "here.txt") << "taken";
  std::vector<BYTE> records;
  AddRecord(&records, std::string(1, '\0'));
  AddRecord(&records, std::string(1, '\1'));
  AddRecord(&records, Joliet("taken.txt"));
  struct Case {
    uintptr_t Wide;
    uintptr_t Drive;
    const char* Script;
    LRESULT Answer;
    const char* Name;
    size_t Refusals;
  };
  const Case cases[] = {
      {0, kE, "set 1079 \"  new[1]=x\"; click 1", 1, "new[1]=x", 0},
      {1, kE,
       "set 1079 \"  \"; click 1; set 1079 \"a[1]\"; click 1; set 1079 \"here.txt\"; click 1; "
       "set 1079 \"taken.txt\"; click 1; set 1079 \"fine.txt\"; click 1080",
       3, "fine.txt", 4},
      {1, kE, "click 2", 2, "", 0},
      {1, 25, "", 0, "", 0},  // a drive without drive-letter access is not asked about
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    GuiResponderReset(TRUE);
    if (*c.Script) GuiResponderQueueAnswer("dialog", "id=210", c.Script, 0);
    for (size_t i = 0; i < c.Refusals; ++i) GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
    char16_t wide[261] = u"";
    char narrow[261] = "";
    void* result = c.Wide ? static_cast<void*>(wide) : static_cast<void*>(narrow);
    RenameFileRequest request = {c.Drive,
                                 reinterpret_cast<uintptr_t>("C:\\ui_rename"),
                                 reinterpret_cast<uintptr_t>("detail"),
                                 reinterpret_cast<uintptr_t>("old name"),
                                 reinterpret_cast<uintptr_t>(result),
                                 0,
                                 reinterpret_cast<uintptr_t>(records.data()),
                                 records.size(),
                                 c.Wide,
                                 0};
    LRESULT answer = -1;
    ASSERT_TRUE(WhilePumping([&] {
      answer = SendMessageA(Dialog->m_hWnd, WM_USER_RENAME_FILE, 0, reinterpret_cast<LPARAM>(&request));
    }));
    EXPECT_EQ(c.Answer, answer) << ResponderTranscript();
    std::string got = narrow;
    for (const char16_t* w = wide; *w; ++w) got += static_cast<char>(*w);
    EXPECT_EQ(c.Name, got);
    EXPECT_EQ(c.Refusals, CountOf(ResponderTranscript(), "messagebox|")) << ResponderTranscript();
  }
  std::filesystem::remove_all(folder);
}

// Dropped files already on the disc, copied by the spanning copy with the main window answering
// its questions: each answer does what it says to the files on the disc, and "Yes to All" is
// asked once for the rest of the copy.
TEST_F(CopyPrompts, DroppedFilesAlreadyOnTheDiscAreReplacedOnlyAsAnswered) {
  MachineDiscBack discBack;
  InsertFormattedDisc("ui-overwrite");
  const std::filesystem::path folder = HostPath("C:\\ui_over");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto put = [&](const std::string& Text) {
    for (const char* name : {"f.txt", "g.txt"}) std::ofstream(folder / name) << name << " " << Text;
  };
  put("v0");
  DropAndWait({"C:\\ui_over"});
  ASSERT_EQ("f.txt v0", ReadOnMachine("E:\\ui_over\\f.txt")) << ResponderTranscript();

  struct Case {
    const char* Answer;
    const char* Version;
    const char* F;
    const char* G;
  };
  const Case cases[] = {
      {"click 1088", "v1", "f.txt v0", "g.txt v0"},      // No: both kept
      {"press IDCANCEL", "v2", "f.txt v0", "g.txt v0"},  // closed: kept
      {"click 1", "v3", "f.txt v3", "g.txt v3"},         // Yes: replaced
      {"click 1089", "v4", "f.txt v4", "g.txt v4"},      // Yes to All: asked once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    const size_t askedBefore = CountOf(ResponderTranscript(), "dialog|221|");
    put(c.Version);
    const bool all = std::string(c.Answer) == "click 1089";
    for (int file = 0; file < (all ? 1 : 2); ++file) GuiResponderQueueAnswer("dialog", "id=221", c.Answer, 0);
    ASSERT_TRUE(SpanWhilePumping("C:\\ui_over"));
    EXPECT_EQ(c.F, ReadOnMachine("E:\\ui_over\\f.txt"));
    EXPECT_EQ(c.G, ReadOnMachine("E:\\ui_over\\g.txt"));
    EXPECT_EQ(all ? 1u : 2u, CountOf(ResponderTranscript(), "dialog|221|") - askedBefore) << ResponderTranscript();
  }
  EXPECT_NE(std::string::npos, ResponderTranscript().find("dialog|221|Replace File|")) << ResponderTranscript();
  std::filesystem::remove_all(folder);
}

// A file no disc holds: with the authoring application installed the drop is offered to it;
// declined or ended by a session lock, nothing is started and nothing copied.
TEST_F(CopyPrompts, ADropNoDiscHoldsIsOfferedToTheAuthoringApplication) {
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Fabrin9.exe";
  const std::string program = "C:\\Program Files\\Maker Apps\\Fabrin9.exe";
  const std::filesystem::path host = HostPath(program);
  std::filesystem::create_directories(host.parent_path());
  std::filesystem::copy_file(ARGUMENT_RECORDER_PATH, host, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(host.string() + ".args");
  StoreText(HKEY_LOCAL_MACHINE, key, "", program);
  const std::filesystem::path folder = HostPath("C:\\ui_huge");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  MachineDiscBack discBack;
  InsertFormattedDisc("ui-authoring");  // 16 MB
  std::ofstream(folder / "film.bin").close();
  std::filesystem::resize_file(folder / "film.bin", uint64_t(100) << 20);

  // Declined.
  GuiResponderQueueAnswer("dialog", "id=231", "press IDCANCEL", 0);
  DropAndWait({"C:\\ui_huge"});
  EXPECT_NE(std::string::npos, ResponderTranscript().find("dialog|231|Tovanel|")) << ResponderTranscript();
  EXPECT_FALSE(std::filesystem::exists(host.string() + ".args"));

  // The session locked while the offer stands: it ends as declined before its answer comes.
  GuiResponderQueueAnswer("dialog", "id=231", "click 1", 20000);
  std::atomic<bool> locked{false};
  std::thread locker([&] {
    HWND offer = nullptr;
    WaitUntil([&] { return (offer = FindWindowA(nullptr, "Tovanel")) != nullptr && offer != Dialog->m_hWnd; },
              "the offer to stand", [] { Sleep(20); }, std::chrono::seconds(60));
    if (offer && offer != Dialog->m_hWnd) locked = SendMessageA(offer, WM_WTSSESSION_CHANGE, 7, 0) == 0;
  });
  DropAndWait({"C:\\ui_huge"});
  locker.join();
  EXPECT_TRUE(locked.load());
  // Had the offer waited for its answer, the application would have been started.
  EXPECT_FALSE(std::filesystem::exists(host.string() + ".args")) << "ended by the lock";

  // Taken: the application is started with the drop's file list.
  GuiResponderQueueAnswer("dialog", "id=231", "click 1", 0);
  DropAndWait({"C:\\ui_huge"});
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(host.string() + ".args"); }, "the application to start",
                        [] { Sleep(20); }))
      << ResponderTranscript();
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("E:\\ui_huge")) << "nothing copied";
  RemoveTree(HKEY_LOCAL_MACHINE, key);
  std::filesystem::remove_all(folder);
  std::error_code ignored;
  std::filesystem::remove_all(host.parent_path(), ignored);
}

// The entries of the data choice's list: each one's item data and text, a line each.
std::string ListEntries(HWND Question) {
  HWND list = GetDlgItem(Question, kChoiceList);
  std::string entries;
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char text[256] = "";
    SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    entries += std::to_string(SendMessageA(list, CB_GETITEMDATA, i, 0)) + " " + text + "\n";
  }
  return entries;
}

disc::DataChoiceRequest Request(uint32_t Message, uint32_t First, uint32_t Second, uint32_t Third, uint32_t Default,
                                const char* App, uint32_t Kind) {
  disc::DataChoiceRequest request = {};
  request.messageId = Message;
  request.choice1Id = First;
  request.choice2Id = Second;
  request.choice3Id = Third;
  request.defaultChoice = Default;
  std::snprintf(request.appName, sizeof request.appName, "%s", App);
  request.kind = Kind;
  return request;
}

TEST_F(CopyPrompts, DataChoiceQuestionShowsTheRequestsChoices) {
  // The MP3 question of a file rule's application: both its choices name the application.
  const disc::DataChoiceRequest mp3 = Request(57394, 57449, 57449, 57396, 1, "Fabrin Classic", 2);
  CDataChoiceDlg question;
  question.SetChoices(&mp3);
  Show(question, 229);
  EXPECT_EQ(
      "  Static 1098 (17,13,440,45) \"The files you dropped are music. What do you want to do with them?\"\n"
      "  ComboBox 1109 (17,55,440,76) \"Use Fabrin Classic to make an MP3 disc\" focus selected=1 count=3\n"
      "  Button 1081 (17,91,440,107) \"&Do not ask again; do this every time\"\n"
      "  Button 1102 (161,133,248,155) \"OK\" default\n"
      "  Button 1021 (257,133,344,155) \"Cancel\"\n"
      "  Button 1103 (353,133,440,155) \"&Help\"\n",
      ChildrenOf(question.m_hWnd));
  EXPECT_EQ("0 Use Fabrin Classic to make a music CD\n1 Use Fabrin Classic to make an MP3 disc\n"
            "2 Copy the files to the disc\n",
            ListEntries(question.m_hWnd));
  ExpectWindowMatchesGolden(question.m_hWnd, "data_choice_question");
  question.DestroyWindow();

  // A default past the list's end starts at the first entry; a missing third choice is no entry.
  const disc::DataChoiceRequest video = Request(57400, 57401, 57402, 0, 7, "", 0);
  CDataChoiceDlg plain;
  plain.SetChoices(&video);
  ASSERT_TRUE(plain.Create(229, Dialog.get()));
  EXPECT_EQ("0 Make a video disc with Vidora\n1 Copy the files to the disc\n", ListEntries(plain.m_hWnd));
  EXPECT_EQ(0, SendDlgItemMessageA(plain.m_hWnd, kChoiceList, CB_GETCURSEL, 0, 0));
  plain.DestroyWindow();
}

// Audio dropped on a blank disc with the music application installed: the drop asks, and the
// answer decides. Only a choice is remembered; the cancel button and Escape
// leave the settings alone and start nothing.
TEST_F(CopyPrompts, AudioDroppedOnABlankDiscIsHandedOnOrCopiedAsAnswered) {
  MakerApps apps;
  const std::string music = apps.Install("Cantrel9.exe");
  MachineDiscBack discBack;
  InsertNewDisc("ui-choice-blank", "CD-RW");
  const std::filesystem::path rules = HostPath("C:\\ui_rules");
  const std::filesystem::path tunes = HostPath("C:\\ui_tunes");
  std::filesystem::remove_all(rules);
  std::filesystem::remove_all(tunes);
  std::filesystem::create_directories(rules);
  std::filesystem::create_directories(tunes);
  std::ofstream(rules / "FileRules.XML") << "<RULES><EXTENSION name=\"WAV\" type=\"Audio\"/><ENABLE/></RULES>";
  std::ofstream(tunes / "a.wav") << "RIFF";
  ASSERT_TRUE(disc::LoadFileRules("C:\\ui_rules"));
  struct RulesCleared {
    ~RulesCleared() { disc::ClearFileRules(); }
  } rulesCleared;

  const struct Case {
    const char* Why;
    const char* Answer;
    bool Started;     // the music application got the drop
    bool Copying;     // the copy went on (a blank disc's room is not known: it offers to span)
    DWORD Ask, Choice;
  } cases[] = {
      {"its cancel button", "click 1021", false, false, 1, 0xDEADBEEF},
      {"Escape", "press IDCANCEL", false, false, 1, 0xDEADBEEF},
      {"copy", "select 1109 1; click 1102", false, true, 1, 1},
      {"the music application, not asked again", "select 1109 0; check 1081; click 1102", true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    RemoveTree(HKEY_CURRENT_USER, kSettingsKey);
    StoreDword(HKEY_CURRENT_USER, kSettingsKey, "ShowAudioChoices", 1);
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("dialog", "id=229", c.Answer, 0);
    if (c.Copying) GuiResponderQueueAnswer("messagebox", "*", "cancel", 0);
    DropAndWait({"C:\\ui_tunes"});
    const std::string shown = ResponderTranscript();
    EXPECT_NE(std::string::npos, shown.find("dialog|229|Dropped Files|")) << shown;
    EXPECT_EQ(c.Copying, shown.find(disc::AppString(57388)) != std::string::npos) << shown;
    if (c.Started) {
      const std::vector<std::string> arguments = MakerApps::ArgumentsOf(music);
      ASSERT_EQ(1u, arguments.size());
      EXPECT_EQ(0u, arguments[0].find("/InfoFile:")) << arguments[0];
    } else {
      EXPECT_FALSE(MakerApps::WasStarted(music));
    }
    EXPECT_EQ(c.Ask, StoredSetting("ShowAudioChoices"));
    EXPECT_EQ(c.Choice, StoredSetting("AudioDefaultChoice"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("E:\\ui_tunes")) << "nothing copied";
  }
  std::filesystem::remove_all(rules);
  std::filesystem::remove_all(tunes);
}

}  // namespace
}  // namespace test
