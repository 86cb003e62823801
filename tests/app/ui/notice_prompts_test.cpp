// The short questions and notices around the disc operations, as their callers
// open them: the erase question, the dual-layer warning, defective areas
// (through the window's relay), drive- letter access not on, the eject a
// setting needs and the battery warning (through its relay).
#include <disc/jobs/job_messages.h>
#include <ui/operation_prompts.h>

#include "operation_prompts_fixture.h"
#include "window_golden.h"

namespace test {
namespace {

constexpr int kE = kRecorder - 'A';

class NoticePrompts : public OperationPromptsTest {
 protected:
  template <typename Prompt>
  static INT_PTR Ask() {
    Prompt prompt;
    return prompt.DoModal();
  }
  // Answers each row's script to a fresh prompt; Ask opens it.
  template <typename Row, typename AskFn>
  static void ExpectAnswers(const char *Match, const Row &Rows, AskFn Ask) {
    for (const auto &row : Rows) {
      SCOPED_TRACE(row.Answer);
      GuiResponderReset(TRUE);
      GuiResponderQueueAnswer("dialog", Match, row.Answer, 0);
      EXPECT_EQ(row.Result, Ask()) << ResponderTranscript();
    }
  }
  // Opens the prompt, checks its tree and picture, and ends it with the button
  // End.
  template <typename AskFn>
  INT_PTR Look(int Id, const std::string &Caption, AskFn Ask, const std::string &Tree, const std::string &Golden,
               int End) {
    return WhileOpen(Id, Caption, Ask, [&](HWND Dialog) {
      EXPECT_EQ(Tree, TreeOf(Dialog));
      ExpectWindowMatchesGolden(Dialog, Golden);
      Click(Dialog, End);
    });
  }
  static LRESULT VerifyErrors(int Count) {
    CWnd *main = AfxGetMainWnd();
    return SendMessageA(main->m_hWnd, WM_USER_VERIFY_ERRORS, Count, kE);
  }
  static LRESULT PowerWarning(PowerWarningInfo Info) {
    CWnd *main = AfxGetMainWnd();
    return SendMessageA(main->m_hWnd, WM_USER_POWER_WARNING, 0, reinterpret_cast<LPARAM>(&Info));
  }
};

struct Answered {
  const char *Answer;
  INT_PTR Result;
};

TEST_F(NoticePrompts, EraseQuestion) {
  EXPECT_EQ(1, Look(272, "Erase Disc", Ask<CEraseMessageDlg>,
                    "#32770 0 (571,508,962,658) \"Erase Disc\"\n"
                    "  Static 65535 (17,16,367,48) \"Erasing deletes "
                    "everything on the disc. Do you"
                    " want to erase it?\"\n"
                    "  Static 65535 (17,52,367,68) \"The files cannot be "
                    "brought back afterwards.\"\n"
                    "  Button 1 (182,87,269,109) \"&Erase\"\n"
                    "  Button 2 (280,87,367,109) \"Cancel\" default\n",
                    "erase_prompt", IDOK));
  // Enter answers Cancel: nothing is erased by a key pressed in passing.
  const Answered rows[] = {{"click 1", 1}, {"click 2", 2}, {"press IDOK", 2}, {"press IDCANCEL", 2}};
  ExpectAnswers("id=272", rows, Ask<CEraseMessageDlg>);
}

TEST_F(NoticePrompts, DualLayerWarning) {
  EXPECT_EQ(7, Look(274, "Dual-Layer Disc", Ask<CDLWarnDlg>,
                    "#32770 0 (759,572,1167,745) \"Dual-Layer Disc\"\n"
                    "  Static 65535 (17,16,384,64) \"This is a dual-layer "
                    "disc. Some drives and"
                    " players cannot read dual-layer discs written here. Do "
                    "you want to go on?\"\n"
                    "  Button 1004 (17,74,384,90) \"&Do not warn me again\"\n"
                    "  Button 1 (199,110,286,132) \"&Yes\" default\n"
                    "  Button 2 (297,110,384,132) \"&No\"\n",
                    "dual_layer_prompt", IDCANCEL));
  const Answered rows[] = {
      {"click 1", 6}, {"click 2", 7}, {"check 1004; click 1", 14}, {"check 1004; click 2", 15}, {"ok 1004=1", 14}};
  ExpectAnswers("id=274", rows, Ask<CDLWarnDlg>);
}

TEST_F(NoticePrompts, DefectiveAreasAskThroughTheWindow) {
  EXPECT_EQ(3, Look(
                   216, "Defective areas found: 12", [] { return VerifyErrors(12); },
                   "#32770 0 (536,504,962,658) \"Defective areas found: 12\"\n"
                   "  Static 1022 (17,16,402,68) \"Checking the disc in drive "
                   "E: found areas that"
                   " cannot be written. Continue uses the disc without them, "
                   "Try again checks it once more, Stop ends the format.\"\n"
                   "  Button 1082 (115,91,206,113) \"&Continue\" default\n"
                   "  Button 1083 (217,91,308,113) \"&Try again\"\n"
                   "  Button 1084 (318,91,402,113) \"&Stop\"\n",
                   "disc_errors_prompt", 1084));
  const Answered rows[] = {{"click 1082", 1}, {"click 1083", 2}, {"click 1084", 3}};
  ExpectAnswers("id=216", rows, [] { return VerifyErrors(3); });
  // While an erase asked from outside runs, the window answers for the user.
  CMainDlg::s_eraseRequested = true;
  GuiResponderReset(TRUE);
  EXPECT_EQ(3, VerifyErrors(3));
  EXPECT_EQ("", ResponderTranscript());
}

TEST_F(NoticePrompts, DriveLetterAccessNotOn) {
  EXPECT_EQ(2, Look(276, "Tovanel", Ask<CNotEnabledDlg>,
                    "#32770 0 (759,579,1167,739) \"Tovanel\"\n"
                    "  Static 65535 (17,16,384,58) \"Drive-letter access is "
                    "not on for this drive,"
                    " so files cannot be dropped onto its discs. Do you want "
                    "to turn it on?\"\n"
                    "  Button 1133 (17,65,384,81) \"&Do not ask me again\"\n"
                    "  Button 1 (199,100,286,122) \"&Yes\" default\n"
                    "  Button 2 (297,100,384,122) \"&No\"\n",
                    "not_enabled_prompt", IDOK));
  const Answered rows[] = {{"click 1", 2}, {"click 2", 0}, {"check 1133; click 1", 3}, {"check 1133; click 2", 1}};
  ExpectAnswers("id=276", rows, Ask<CNotEnabledDlg>);
}

TEST_F(NoticePrompts, NeedEject) {
  EXPECT_EQ(0, Look(280, "Tovanel", Ask<CNeedEjectDlg>,
                    "#32770 0 (554,511,962,658) \"Tovanel\"\n"
                    "  Static 65535 (17,16,384,48) \"The changed setting takes effect "
                    "once the disc"
                    " has been ejected and inserted again.\"\n"
                    "  Button 1133 (17,55,384,71) \"&Do not show this message again\"\n"
                    "  Button 1 (297,87,384,109) \"OK\" default\n",
                    "need_eject_prompt", IDOK));
  const Answered rows[] = {{"click 1", 0}, {"check 1133; click 1", 1}};
  ExpectAnswers("id=280", rows, Ask<CNeedEjectDlg>);
}

TEST_F(NoticePrompts, BatteryQuestionWithItsMinutes) {
  const PowerWarningInfo format = {1, 0, 57360, 12, 40};
  EXPECT_EQ(1, Look(
                   217, "Battery Power", [&] { return PowerWarning(format); },
                   "#32770 0 (536,488,962,658) \"Battery Power\"\n"
                   "  Button 1081 (70,81,402,97) \"&Do not show this warning again\"\n"
                   "  Button 2 (315,110,402,132) \"Cancel\"\n"
                   "  Button 1085 (217,110,304,132) \"&Go on\"\n"
                   "  Static 1086 (17,16,49,48) \"\"\n"
                   "  Static 1022 (70,16,402,74) \"The battery may not last for the "
                   "format, which"
                   " takes between 12 and 40 minutes. If the power fails meanwhile, the "
                   "disc may be damaged. Do you want to format it?\"\n"
                   "  Button 1 (315,110,402,132) \"OK\" hidden default\n",
                   "power_warning_prompt", 1085));
  EXPECT_EQ(1u, StoredSetting("ShowPowerWarning", 1)) << "the box was not ticked";
}

// Which buttons and whether the box show follow the warning; only the box read
// on Go on or Cancel turns the warning off, and it is stored at once.
TEST_F(NoticePrompts, BatteryWarningButtonsAndBox) {
  const struct {
    int32_t Question, MessageId;
    bool Box;
    const char *Answer;
    LRESULT Result;
    DWORD StoredAfter;
  } rows[] = {
      {1, 57354, false, "click 1085", 1, 1},         {1, 57353, true, "click 2", 0, 1},
      {1, 57357, true, "check 1081; click 2", 0, 0}, {1, 57359, true, "check 1081; click 1085", 1, 0},
      {0, 57360, true, "check 1081; click 1", 0, 1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << row.MessageId << " " << row.Answer);
    GuiResponderReset(TRUE);
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
    Dialog->m_ShowPowerWarning = 1;
    const PowerWarningInfo info = {row.Question, 0, row.MessageId, 5, 9};
    bool box = false, ok = false, goOn = false, cancel = false;
    WhileOpen(
        217, "Battery Power", [&] { return PowerWarning(info); },
        [&](HWND Dialog) {
          box = Shown(Dialog, 1081);
          ok = Shown(Dialog, IDOK);
          goOn = Shown(Dialog, 1085);
          cancel = Shown(Dialog, IDCANCEL);
          Click(Dialog, row.Question ? IDCANCEL : IDOK);
        });
    EXPECT_EQ(row.Box, box);
    EXPECT_EQ(!row.Question, ok);
    EXPECT_EQ(bool(row.Question), goOn);
    EXPECT_EQ(bool(row.Question), cancel);
    GuiResponderQueueAnswer("dialog", "id=217", row.Answer, 0);
    EXPECT_EQ(row.Result, PowerWarning(info)) << ResponderTranscript();
    EXPECT_EQ(row.StoredAfter, StoredSetting("ShowPowerWarning", 1));
    EXPECT_EQ(int(row.StoredAfter), Dialog->m_ShowPowerWarning);
  }
}

}  // namespace
}  // namespace test
