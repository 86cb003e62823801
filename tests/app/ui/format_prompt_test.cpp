// The format question on the main window: the volume name typed and checked, and quick or full
// format as the disc and the job's items allow.
#include <disc/app_strings.h>
#include <disc/jobs/job_window.h>
#include <ui/operation_prompts.h>

#include <cstdio>
#include <cstring>

#include "operation_prompts_fixture.h"
#include "window_golden.h"

namespace test {
namespace {

constexpr int kE = kRecorder - 'A';
constexpr int kName = 1035, kGroup = 1074, kQuick = 1036, kFull = 1037;
constexpr ULONG kRewritable = 0x20;
constexpr char kCaption[] = "Format Disc";

class FormatPrompt : public OperationPromptsTest {
 protected:
  // A job on E: with both items usable on a rewritable disc, the quick one preselected.
  void SetUp() override {
    OperationPromptsTest::SetUp();
    Quick.Type = 1;
    Full.Type = 0;
    Quick.MediaFlags = Full.MediaFlags = kRewritable;
    SetLabel("OLD NAME");
    Job.Drive = kE;
    Job.Quick = &Quick;
    Job.Full = &Full;
    Job.Chosen = &Quick;
    Job.CompressionAllowed = 1;
  }
  void SetLabel(const char* Label) {
    std::snprintf(Quick.Label, sizeof Quick.Label, "%s", Label);
    std::snprintf(Full.Label, sizeof Full.Label, "%s", Label);
  }
  INT_PTR Ask() {
    CFormatDlg question;
    question.SetChoice(&Job);
    return question.DoModal();
  }

  disc::FormatItem Quick = {}, Full = {};
  disc::FormatJobRecord Job = {};
};

TEST_F(FormatPrompt, ShowsTheNameCutToThirtyAndTheQuickChoice) {
  SetLabel("A NAME OF THIRTY-FIVE CHARACTERS 35");
  int openDrive = -2;
  const INT_PTR result = WhileOpen(140, kCaption, [&] { return Ask(); }, [&](HWND Dialog) {
    openDrive = FormatDialogDrive.load();
    EXPECT_EQ(
        "#32770 0 (550,433,962,658) \"Format Disc\"\n"
        "  Static 65535 (17,17,118,33) \"&Volume name:\"\n"
        "  Edit 1035 (122,14,388,33) \"A NAME OF THIRTY-FIVE CHARACTE\"\n"
        "  Button 1074 (17,48,388,126) \"Format\"\n"
        "  Button 1036 (31,71,374,87) \"&Quick format\" checked\n"
        "  Button 1037 (31,97,374,113) \"&Full format: every block of the disc is checked\"\n"
        "  Button 1007 (17,162,104,184) \"&Help\"\n"
        "  Button 1 (203,162,290,184) \"Format\" default\n"
        "  Button 2 (301,162,388,184) \"Cancel\"\n",
        TreeOf(Dialog));
    ExpectWindowMatchesGolden(Dialog, "format_prompt");
    Click(Dialog, IDCANCEL);
  });
  EXPECT_EQ(0, result);
  EXPECT_EQ(kE, openDrive) << "the power and session handlers see the open question";
  EXPECT_EQ(-1, FormatDialogDrive.load());
  EXPECT_STREQ("A NAME OF THIRTY-FIVE CHARACTERS 35", Quick.Label) << "a cancel changes nothing";
}

// What the user may choose follows the disc and the items; OK formats with what is checked.
TEST_F(FormatPrompt, TheChoiceFollowsTheDiscAndTheItems) {
  const struct {
    const char* Name;
    ULONG MediaFlags;
    bool QuickChosen;
    int FullType, FullQuickKind;
    bool GroupOn, QuickOn, FullOn, QuickChecked;
  } rows[] = {
      {"rewritable, quick chosen", kRewritable, true, 0, 0, true, true, true, true},
      {"rewritable, full chosen", kRewritable, false, 0, 0, true, false, true, false},
      {"no full format", kRewritable, true, disc::kFormatNone, 0, true, true, false, true},
      {"Mount Rainier full item", kRewritable, true, 0, disc::kQuickMountRainier, true, true, false, true},
      {"write-once disc", 0, true, 0, 0, false, false, false, true},
      {"write-once disc, full chosen", 0, false, 0, 0, false, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    GuiResponderReset(TRUE);
    Quick.MediaFlags = Full.MediaFlags = row.MediaFlags;
    Full.Type = row.FullType;
    Full.QuickKind = row.FullQuickKind;
    disc::FormatItem* preselected = row.QuickChosen ? &Quick : &Full;
    Job.Chosen = preselected;
    const INT_PTR result = WhileOpen(140, kCaption, [&] { return Ask(); }, [&](HWND Dialog) {
      EXPECT_EQ(row.GroupOn, Enabled(Dialog, kGroup));
      EXPECT_EQ(row.QuickOn, Enabled(Dialog, kQuick));
      EXPECT_EQ(row.FullOn, Enabled(Dialog, kFull));
      EXPECT_EQ(row.QuickChecked, Checked(Dialog, kQuick));
      EXPECT_EQ(!row.QuickChecked, Checked(Dialog, kFull));
      Click(Dialog, IDOK);
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(preselected, Job.Chosen);
  }
}

// Names with a refused character (the dot among them) are refused before anything is written,
// and the question stays open for another name.
TEST_F(FormatPrompt, RefusedNamesKeepTheQuestionOpen) {
  for (const char* name : {"MY.DISC", "DISC.", ".", "A:B", "IT'S", "X[1]", "ONE,TWO"}) {
    SCOPED_TRACE(name);
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("dialog", "id=140", (std::string("set 1035 \"") + name + "\"; check 1037; click 1").c_str(), 0);
    GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
    GuiResponderQueueAnswer("dialog", "id=140", "cancel", 0);
    EXPECT_EQ(0, Ask());
    // The transcript keeps the text short of its list of characters.
    EXPECT_NE(std::string::npos, ResponderTranscript().find("messagebox|0|Tovanel|" + disc::AppString(57350).substr(0, 40)))
        << ResponderTranscript();
    EXPECT_STREQ("OLD NAME", Quick.Label);
    EXPECT_STREQ("OLD NAME", Full.Label);
  }
}

// The name typed goes into the item the user picked, the other item keeps its own.
TEST_F(FormatPrompt, TheNameGoesIntoTheChosenFormat) {
  const struct {
    const char* Answer;
    bool Full;
    const char* Label;
  } rows[] = {
      {"set 1035 \"HOLIDAY 2026\"; click 1", false, "HOLIDAY 2026"},
      {"set 1035 \"FULL ONE\"; check 1037; click 1", true, "FULL ONE"},
      {"check 1037; check 1036; set 1035 \"BACK TO QUICK\"; click 1", false, "BACK TO QUICK"},
      // Typing stops at 30 characters; the framework's form sets the text whole and is cut.
      {"set 1035 \"THIRTY-FIVE CHARACTERS TYPED IN 35\"; click 1", false,
       "THIRTY-FIVE CHARACTERS TYPED I"},
      {"ok 1035=\"THIRTY-FIVE CHARACTERS GIVEN AT 35\"", false, "THIRTY-FIVE CHARACTERS GIVEN A"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Answer);
    GuiResponderReset(TRUE);
    SetLabel("OLD NAME");
    Job.Chosen = &Quick;
    GuiResponderQueueAnswer("dialog", "id=140", row.Answer, 0);
    EXPECT_EQ(1, Ask()) << ResponderTranscript();
    disc::FormatItem& chosen = row.Full ? Full : Quick;
    disc::FormatItem& other = &chosen == &Quick ? Full : Quick;
    EXPECT_EQ(&chosen, Job.Chosen);
    EXPECT_STREQ(row.Label, chosen.Label);
    EXPECT_STREQ("OLD NAME", other.Label);
  }
}

// Leaving the session, a suspend and the end of the session end the question as a cancel; the
// end of the session lends the flow's hold on the drive, which the flow settles on its way out.
TEST_F(FormatPrompt, EndsAsCancelledWhenTheUserLeavesOrTheMachineSleeps) {
  ASSERT_TRUE(disc::TakeJobSemaphore(&Dialog->Jobs(), kE, 0)) << "held as the flow holds it";
  const SystemEvent rows[] = {
      {WM_WTSSESSION_CHANGE, 2, true},  {WM_WTSSESSION_CHANGE, 4, true},  {WM_WTSSESSION_CHANGE, 6, true},
      {WM_WTSSESSION_CHANGE, 7, true},  {WM_WTSSESSION_CHANGE, 8, false}, {WM_WTSSESSION_CHANGE, 1, false},
      {WM_POWERBROADCAST, 0, true},     {WM_POWERBROADCAST, 1, true},     {WM_POWERBROADCAST, 4, true},
      {WM_POWERBROADCAST, 5, true},     {WM_POWERBROADCAST, 7, false},    {WM_QUERYENDSESSION, 0, true},
  };
  ExpectEndsOn(140, kCaption, [&] { return Ask(); }, rows, 0);
  // The loan of the end of the session is settled by the flow's own release; then it is free.
  EXPECT_TRUE(disc::ReleaseJobSemaphore(&Dialog->Jobs(), kE));
  EXPECT_TRUE(disc::TakeJobSemaphore(&Dialog->Jobs(), kE, 0));
  EXPECT_TRUE(disc::ReleaseJobSemaphore(&Dialog->Jobs(), kE));
  EXPECT_FALSE(disc::ReleaseJobSemaphore(&Dialog->Jobs(), kE)) << "nothing more was lent";
}

}  // namespace
}  // namespace test
