// Message boxes as programs show them with no one at the screen: the scripted responder
// answers them (from the test's queue, or the machine's gui_answers file for a program of its
// own), every box goes to the transcript, and an unanswered box fails in strict mode.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "handle_closer.h"
#include "machine_environment.h"
#include "program_runs.h"
#include "responder_transcript.h"

namespace {

constexpr DWORD kLimitMs = 30000;

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { GuiResponderReset(FALSE); }
  void TearDown() override { GuiResponderReset(FALSE); }
};

struct BoxJob {
  std::atomic<int> Answer{0};
};

DWORD ShowTopMostBox(LPVOID Parameter) {
  static_cast<BoxJob*>(Parameter)->Answer =
      MessageBoxA(nullptr, "The disc is full.", "Recorder", MB_RETRYCANCEL | MB_ICONERROR | MB_TOPMOST);
  return 0;
}

TEST_F(MessageBoxTest, AWorkerThreadsTopMostBoxIsAnsweredByTheResponderAndTranscribed) {
  // A window of the test's own stands in front before the box comes.
  WNDCLASSA c = {};
  c.lpfnWndProc = DefWindowProcA;
  c.lpszClassName = "ZevBoxBackdrop";
  RegisterClassA(&c);
  HWND backdrop = CreateWindowExA(0, "ZevBoxBackdrop", "Backdrop", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600,
                                  nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, backdrop);
  // The box stays up a while, so that the test sees it standing.
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "caption=rec*", "retry", 1000));
  BoxJob job;
  HANDLE worker = CreateThread(nullptr, 0, ShowTopMostBox, &job, 0, nullptr);
  test::Closer closer{worker};
  HWND box = nullptr;
  for (DWORD waited = 0; !box && waited < kLimitMs; waited += 5) {
    box = FindWindowA("#32770", "Recorder");
    if (!box) Sleep(5);
  }
  ASSERT_NE(nullptr, box) << "the box never stood";
  EXPECT_TRUE(GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(nullptr, GetWindow(box, GW_OWNER));
  EXPECT_EQ(box, GetWindow(backdrop, GW_HWNDFIRST)) << "the box stands in front of the test's window";
  // Even a window brought to the top stays behind the top-most box.
  BringWindowToTop(backdrop);
  EXPECT_EQ(box, GetWindow(backdrop, GW_HWNDFIRST));

  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, kLimitMs));
  EXPECT_EQ(IDRETRY, job.Answer.load());
  EXPECT_FALSE(IsWindow(box)) << "the box goes with its answer";
  EXPECT_EQ("messagebox|0|Recorder|The disc is full.|retry\n", test::ResponderTranscript());
  DestroyWindow(backdrop);
  UnregisterClassA("ZevBoxBackdrop", nullptr);
}

// How the responder picks an answer for a box: queued lines by kind and caption or text,
// by name or number, each used once; without one, the default button or, strict, cancel.
TEST_F(MessageBoxTest, TheResponderMatchesByCaptionOrTextAndFallsBackByMode) {
  struct Case {
    const char* Match;  // null: nothing queued
    const char* Answer;
    UINT Type;
    BOOL Strict;
    int Expected;
    const char* Said;
  };
  const Case cases[] = {
      {"caption=Format*", "yes", MB_YESNO, FALSE, IDYES, "yes"},
      {"text=*ERASE*", "7", MB_YESNO, FALSE, IDNO, "no"},
      {"*", "Retry", MB_ABORTRETRYIGNORE, FALSE, IDRETRY, "retry"},
      // An answer that names no button of the box is no answer.
      {"*", "retry", MB_YESNO | MB_DEFBUTTON2, FALSE, IDNO, "no (unanswered: default)"},
      {"caption=Other", "yes", MB_OKCANCEL, FALSE, IDOK, "ok (unanswered: default)"},
      {nullptr, nullptr, MB_YESNOCANCEL, TRUE, IDCANCEL, "cancel (unanswered: cancelled)"},
      {nullptr, nullptr, MB_YESNO, TRUE, IDNO, "no (unanswered: cancelled)"},
  };
  for (const Case& k : cases) {
    GuiResponderReset(k.Strict);
    if (k.Match) {
      ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", k.Match, k.Answer, 0));
    }
    SCOPED_TRACE(k.Said);
    EXPECT_EQ(k.Expected, MessageBoxA(nullptr, "Erase the disc?", "Format Disc", k.Type));
    EXPECT_EQ(std::string("messagebox|0|Format Disc|Erase the disc?|") + k.Said + "\n", test::ResponderTranscript());
    EXPECT_EQ(k.Strict ? 1u : 0u, GuiResponderUnanswered());
  }
  // A line answers one box only; a kind of modal matches its own kind only.
  GuiResponderReset(TRUE);
  GuiResponderQueueAnswer("dialog", "*", "yes", 0);
  GuiResponderQueueAnswer("messagebox", "*", "yes", 0);
  EXPECT_EQ(IDYES, MessageBoxA(nullptr, "", "One", MB_YESNO));
  EXPECT_EQ(IDNO, MessageBoxA(nullptr, "", "Two", MB_YESNO));
  EXPECT_EQ(1u, GuiResponderUnanswered());
}

TEST_F(MessageBoxTest, TheOwnerIsDisabledWhileTheBoxStands) {
  WNDCLASSA c = {};
  c.lpfnWndProc = DefWindowProcA;
  c.lpszClassName = "ZevBoxOwner";
  RegisterClassA(&c);
  HWND owner = CreateWindowExA(0, "ZevBoxOwner", "Owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(nullptr, owner);
  // A timer of the owner's thread looks while the box's modal loop runs it.
  static std::atomic<int> enabledDuringBox{-1};
  enabledDuringBox = -1;
  SetTimer(owner, 1, 10, [](HWND Window, UINT, UINT_PTR, DWORD) {
    enabledDuringBox = IsWindowEnabled(Window);
    KillTimer(Window, 1);
  });
  GuiResponderQueueAnswer("messagebox", "*", "ok", 200);
  EXPECT_EQ(IDOK, MessageBoxA(owner, "Done.", "Owner", MB_OK));
  EXPECT_EQ(0, enabledDuringBox.load()) << "the owner was disabled while the box stood (-1: not looked)";
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
  UnregisterClassA("ZevBoxOwner", nullptr);
}

// A program of its own reads the machine's gui_answers and adds to the machine's transcript.
TEST_F(MessageBoxTest, AProgramTakesItsAnswerFromTheMachinesFile) {
  const std::filesystem::path machine = test::TestMachine();
  {
    std::ofstream answers(machine / "gui_answers");
    answers << "# answers for the program's boxes\n"
               "messagebox | caption=Nobody | no\n"
               "not a line of answers\n"
               "messagebox | text=*second* | yes | after=10\n";
  }
  const DWORD answer = RunToEnd(TEST_PROGRAM_PATH, "test_program message-box \"From File\" \"A second box\"");
  std::filesystem::remove(machine / "gui_answers");
  EXPECT_EQ(DWORD(IDYES), answer);
  std::ifstream transcript(machine / "gui_transcript");
  std::stringstream lines;
  lines << transcript.rdbuf();
  EXPECT_NE(std::string::npos, lines.str().find("messagebox|0|From File|A second box|yes\n")) << lines.str();
}

}  // namespace
