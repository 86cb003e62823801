// Modal framework dialogs with no one at the screen: the scripted responder's answer fills the
// dialog's controls and clicks its button, the dialog's own handlers end it, and its data
// exchange brings the values into the members; every dialog goes to the transcript.
#include <gtest/gtest.h>
#include <mfc/mfc.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine_environment.h"
#include "program_runs.h"
#include "responder_transcript.h"

namespace {

// Runs modal dialogs from queued answers and checks how each one ended. LabelDialog logs its
// handlers in Calls in the order they run, so a test can compare the path taken as well as the
// result and the members. Answers and flags must be set before DoModal, which returns only once
// the dialog is over. The responder keeps its state between calls, so the fixture resets it around
// each test. The last test takes the same path in a separate program, with the answers in the
// machine's file.
constexpr UINT kDialogId = 140;
constexpr int kLabelEdit = 1035, kDontAskCheck = 1133, kQuickButton = 1074;
constexpr UINT kQuit = WM_USER + 0x11;
// Differs from IDOK and IDCANCEL, so the result alone shows that OnQuick ended the dialog.
constexpr int kQuickResult = 7;

class LabelDialog : public CDialog {
 public:
  explicit LabelDialog(CWnd* Parent = nullptr) : CDialog(kDialogId, Parent) {}
  CString m_label = "Old";
  int m_dontAsk = 0;
  std::vector<std::string> Calls;
  bool OwnerDisabledWhileUp = false;
  // Set by a test before DoModal and read in OnInitDialog: the first posts kQuit to the dialog's
  // window, the second posts WM_QUIT to the thread.
  bool QuitWhileUp = false, PostQuitWhileUp = false;

  BOOL OnInitDialog() override {
    Calls.push_back("init");
    // The base class loads the members into the controls here, which is why "load" follows "init"
    // in every log.
    CDialog::OnInitDialog();
    SetWindowText("Disc Label");
    if (CWnd* owner = GetOwner()) OwnerDisabledWhileUp = !owner->IsWindowEnabled();
    // Posted and not sent, so the message waits until initialisation is over and the modal loop
    // fetches it.
    if (QuitWhileUp) PostMessage(kQuit);
    if (PostQuitWhileUp) PostQuitMessage(5);
    return TRUE;
  }
  // Runs in both directions, load and save. The length check follows the exchange of the same
  // control, so on a save it judges the text just brought in.
  void DoDataExchange(CDataExchange* pDX) override {
    Calls.push_back(pDX->m_bSaveAndValidate ? "save" : "load");
    DDX_Text(pDX, kLabelEdit, m_label);
    DDV_MaxChars(pDX, m_label, 30);
    DDX_Check(pDX, kDontAskCheck, m_dontAsk);
  }
  // Logged before the base class saves, so "ok" precedes "save". A save that is refused leaves the
  // dialog open, and the next answer logs the pair again.
  void OnOK() override {
    Calls.push_back("ok");
    CDialog::OnOK();
  }
  // The base class ends the dialog without a save, so the members keep their old values.
  void OnCancel() override {
    Calls.push_back("cancel");
    CDialog::OnCancel();
  }

 protected:
  // Ends the dialog directly, with no data exchange; a label typed before this would not reach
  // m_label.
  void OnQuick() {
    Calls.push_back("quick");
    EndDialog(kQuickResult);
  }
  LRESULT OnQuitMessage(WPARAM, LPARAM) {
    Calls.push_back("quit message");
    // Gives the same result as the cancel button but bypasses OnCancel, so the log tells the two
    // apart.
    EndDialog(IDCANCEL);
    return 1;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(LabelDialog, CDialog)
  ON_BN_CLICKED(kQuickButton, OnQuick)
  ON_MESSAGE(kQuit, OnQuitMessage)
END_MESSAGE_MAP()

class FrameworkDialog : public ::testing::Test {
 protected:
  void SetUp() override { GuiResponderReset(FALSE); }
  void TearDown() override { GuiResponderReset(FALSE); }
};

// How a dialog ends by the answers it gets, and what its members hold then.
TEST_F(FrameworkDialog, TheAnswerSetsTheControlsAndClicksTheButton) {
  // One character over the limit of 30 in DoDataExchange.
  const std::string longLabel(31, 'x');
  struct Case {
    const char* What;
    std::vector<std::string> Answers;
    BOOL Strict;
    INT_PTR Result;
    const char* Label;
    int DontAsk;
    std::vector<std::string> Calls;
    std::string Transcript;
  };
  // An answer names the button first, then id=value pairs for the controls, with quotes around a
  // value that holds a space. "ok 1035" has a pair without a value: it is accepted into the queue,
  // but the dialog then goes on as if unanswered.
  const Case cases[] = {
      {"ok with values",
       {"ok 1035=\"Disc 1\" 1133=1"},
       FALSE,
       IDOK,
       "Disc 1",
       1,
       {"init", "load", "ok", "save"},
       "dialog|140|Disc Label||ok 1035=\"Disc 1\" 1133=1\n"},
      {"cancel drops what was typed",
       {"cancel 1035=Typed"},
       FALSE,
       IDCANCEL,
       "Old",
       0,
       {"init", "load", "cancel"},
       "dialog|140|Disc Label||cancel 1035=Typed\n"},
      {"a button of the dialog's map by its id",
       {"1074"},
       FALSE,
       kQuickResult,
       "Old",
       0,
       {"init", "load", "quick"},
       "dialog|140|Disc Label||1074\n"},
      {"unanswered: Enter",
       {},
       FALSE,
       IDOK,
       "Old",
       0,
       {"init", "load", "ok", "save"},
       "dialog|140|Disc Label||ok (unanswered: default)\n"},
      {"unanswered in strict mode: cancelled",
       {},
       TRUE,
       IDCANCEL,
       "Old",
       0,
       {"init", "load", "cancel"},
       "dialog|140|Disc Label||cancel (unanswered: cancelled)\n"},
      {"an answer that is none is taken as none",
       {"ok 1035"},
       FALSE,
       IDOK,
       "Old",
       0,
       {"init", "load", "ok", "save"},
       "dialog|140|Disc Label||ok (unanswered: default)\n"},
      {"a refused value keeps the dialog up for the next answer",
       {"ok 1035=" + longLabel, "ok 1035=Short"},
       FALSE,
       IDOK,
       "Short",
       0,
       {"init", "load", "ok", "save", "ok", "save"},
       "dialog|140|Disc Label||ok 1035=" + longLabel +
           "\nmessagebox|0|Disc Tools|Enter no more than 30 characters.|ok\n"
           "dialog|140|Disc Label||ok 1035=Short\n"},
  };
  CWinApp app("Disc Tools");  // the message boxes' caption
  for (const Case& c : cases) {
    // The transcript is compared whole, so each case must start with an empty one.
    GuiResponderReset(c.Strict);
    for (const std::string& answer : c.Answers)
      ASSERT_TRUE(GuiResponderQueueAnswer("dialog", "id=140", answer.c_str(), 0));
    // Only the refused value brings up a message box; in the other cases this answer stays unused.
    GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
    LabelDialog dialog;
    EXPECT_EQ(c.Result, dialog.DoModal()) << c.What;
    EXPECT_STREQ(c.Label, dialog.m_label) << c.What;
    EXPECT_EQ(c.DontAsk, dialog.m_dontAsk) << c.What;
    EXPECT_EQ(c.Calls, dialog.Calls) << c.What;
    EXPECT_EQ(c.Transcript, test::ResponderTranscript()) << c.What;
    // Only the strict case counts as unanswered; a dialog that took the default outside strict
    // mode adds nothing.
    EXPECT_EQ(DWORD(c.Strict ? 1 : 0), GuiResponderUnanswered()) << c.What;
    EXPECT_EQ(nullptr, dialog.m_hWnd) << c.What << ": the window goes with the dialog";
  }
}

class OwnerWindow : public CWnd {};

TEST_F(FrameworkDialog, TheOwnerIsDisabledWhileTheDialogStands) {
  OwnerWindow owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
  // The caption is matched without regard to case: "disc*" finds "Disc Label", the title set in
  // OnInitDialog.
  GuiResponderQueueAnswer("dialog", "caption=disc*", "ok", 0);
  LabelDialog dialog(&owner);
  EXPECT_EQ(IDOK, dialog.DoModal());
  // Recorded during OnInitDialog, so the owner must be disabled before the dialog initialises, and
  // enabled again by the time DoModal returns.
  EXPECT_TRUE(dialog.OwnerDisabledWhileUp);
  EXPECT_TRUE(owner.IsWindowEnabled());
}

// The answer waits on the one clock; what the dialog's window gets meanwhile may end it first.
TEST_F(FrameworkDialog, AMessageThatEndsTheDialogComesBeforeALateAnswer) {
  // The long delay keeps this answer from coming due before the posted message; if it came first,
  // the label would be "Late" and the result IDOK.
  GuiResponderQueueAnswer("dialog", "id=140", "ok 1035=Late", 60000);
  LabelDialog dialog;
  dialog.QuitWhileUp = true;
  EXPECT_EQ(IDCANCEL, dialog.DoModal());
  EXPECT_EQ((std::vector<std::string>{"init", "load", "quit message"}), dialog.Calls);
  EXPECT_STREQ("Old", dialog.m_label);
}

TEST_F(FrameworkDialog, WmQuitEndsTheDialogAndIsLeftForTheProgramsLoop) {
  GuiResponderQueueAnswer("dialog", "id=140", "ok", 60000);
  LabelDialog dialog;
  dialog.PostQuitWhileUp = true;
  // No handler called EndDialog, so the result is -1 and neither IDOK nor IDCANCEL.
  EXPECT_EQ(-1, dialog.DoModal());
  EXPECT_EQ(nullptr, dialog.m_hWnd);
  MSG quit;
  // Finds the WM_QUIT the modal loop left, with the 5 given to PostQuitMessage, and removes it so
  // that it cannot end a later loop on this thread.
  ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(5u, quit.wParam);
}

}  // namespace

// The path a framework program takes: its main dialog run from InitInstance, answered from the
// machine's gui_answers. An answer's command that no map of the dialog handles reaches the
// application's map (its help); the dialog stays up for the next answer.
TEST_F(FrameworkDialog, AProgramsMainDialogTakesItsAnswerFromTheMachinesFile) {
  const std::filesystem::path machine = test::TestMachine();
  const std::filesystem::path result = machine / "drive_c" / "dialog_result.txt";
  // A result left by an earlier run would otherwise pass for this one's.
  std::filesystem::remove(result);
  {
    // The inner block closes the stream, so the answers are on disk before the program starts.
    std::ofstream answers(machine / "gui_answers");
    // The first answer is a command that leaves the dialog up, so the second is needed to end it.
    // One finds the dialog by caption, the other by id.
    answers << "dialog | caption=volume name | 57670\n"
               "dialog | id=100 | ok 1014=\"Disc 1\" 1004=1 | after=20\n";
  }
  const DWORD code = RunToEnd(MFC_DIALOG_PROGRAM_PATH, "mfc_dialog_program");
  // Removed once the program has ended, so that later programs on this machine do not pick up
  // these answers.
  std::filesystem::remove(machine / "gui_answers");
  EXPECT_EQ(DWORD(IDOK), code);
  std::ifstream members(result);
  std::string line;
  std::getline(members, line);
  // The label, the check box and the mark of the help command, which shows that the first answer
  // was handled and not just logged.
  EXPECT_EQ("Disc 1|1|help", line);
  std::ifstream transcript(machine / "gui_transcript");
  std::stringstream lines;
  lines << transcript.rdbuf();
  // Both lines are searched for as one string, so they must stand next to each other and in this
  // order.
  EXPECT_NE(std::string::npos, lines.str().find("dialog|100|Volume Name||57670\n"
                                                "dialog|100|Volume Name||ok 1014=\"Disc 1\" 1004=1\n"))
      << lines.str();
}
