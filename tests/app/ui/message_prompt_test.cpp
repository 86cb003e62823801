// The general message on the main window: its buttons by mode, its end when the user leaves or
// the machine sleeps, and the drive-letter access commands that ask through it.
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <ui/operation_prompts.h>

#include "operation_prompts_fixture.h"
#include "window_golden.h"

namespace test {
namespace {

constexpr int kE = kRecorder - 'A';
constexpr int kText = 1022, kOnly = 1087;
constexpr UINT kDisableQuestion = 249;

class MessagePrompt : public OperationPromptsTest {
 protected:
  static INT_PTR Ask(UINT Mode) {
    CMessageDlg message;
    message.SetMessage(kDisableQuestion, kE, Mode);
    return message.DoModal();
  }
  static std::string Text(HWND Dialog, int Id) {
    char text[512] = "";
    GetDlgItemTextA(Dialog, Id, text, sizeof text);
    return text;
  }
};

TEST_F(MessagePrompt, YesAndNoInModeFour) {
  int openDrive = -2;
  const INT_PTR result = WhileOpen(218, "Tovanel", [] { return Ask(4); }, [&](HWND Dialog) {
    openDrive = MessageDialogDrive.load();
    EXPECT_EQ(
        "#32770 0 (554,511,962,658) \"Tovanel\"\n"
        "  Button 2 (297,87,384,109) \"&No\"\n"
        "  Button 1 (199,87,286,109) \"&Yes\" default\n"
        "  Static 1022 (17,16,384,71) \"Turn drive-letter access off for this drive? Files can then no longer be "
        "dropped onto its discs.\"\n"
        "  Button 1087 (157,87,244,109) \"OK\" hidden\n",
        TreeOf(Dialog));
    ExpectWindowMatchesGolden(Dialog, "message_prompt");
    Click(Dialog, IDOK);
  });
  EXPECT_EQ(1, result);
  EXPECT_EQ(kE, openDrive);
  EXPECT_EQ(-1, MessageDialogDrive.load());
}

TEST_F(MessagePrompt, TheModeNamesTheButtons) {
  const struct {
    UINT Mode;
    bool Pair;
    const char *Yes, *No;
    int Press;
    INT_PTR Result;
  } rows[] = {
      {4, true, "&Yes", "&No", IDCANCEL, 2},
      {1, true, "OK", "Cancel", IDOK, 1},
      {1, true, "OK", "Cancel", IDCANCEL, 2},
      {0, false, "", "", kOnly, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.Mode << " " << row.Press);
    GuiResponderReset(TRUE);
    const INT_PTR result = WhileOpen(218, "Tovanel", [&] { return Ask(row.Mode); }, [&](HWND Dialog) {
      EXPECT_EQ(disc::AppString(kDisableQuestion), Text(Dialog, kText));
      EXPECT_EQ(row.Pair, Shown(Dialog, IDOK));
      EXPECT_EQ(row.Pair, Shown(Dialog, IDCANCEL));
      EXPECT_EQ(!row.Pair, Shown(Dialog, kOnly));
      if (row.Pair) {
        EXPECT_EQ(row.Yes, Text(Dialog, IDOK));
        EXPECT_EQ(row.No, Text(Dialog, IDCANCEL));
      }
      Click(Dialog, row.Press);
    });
    EXPECT_EQ(row.Result, result);
  }
}

// Leaving the session, a suspend and every resume end the message as declined.
TEST_F(MessagePrompt, EndsAsDeclinedWhenTheUserLeavesOrThePowerChanges) {
  const SystemEvent rows[] = {
      {WM_WTSSESSION_CHANGE, 2, true}, {WM_WTSSESSION_CHANGE, 4, true}, {WM_WTSSESSION_CHANGE, 6, true},
      {WM_WTSSESSION_CHANGE, 7, true}, {WM_WTSSESSION_CHANGE, 8, false}, {WM_WTSSESSION_CHANGE, 5, false},
      {WM_POWERBROADCAST, 0, true},    {WM_POWERBROADCAST, 1, true},     {WM_POWERBROADCAST, 4, true},
      {WM_POWERBROADCAST, 5, true},    {WM_POWERBROADCAST, 6, true},     {WM_POWERBROADCAST, 7, true},
      {WM_POWERBROADCAST, 8, true},    {WM_POWERBROADCAST, 18, true},    {WM_POWERBROADCAST, 10, false},
  };
  ExpectEndsOn(218, "Tovanel", [] { return Ask(4); }, rows, 2);
  EXPECT_EQ(-1, MessageDialogDrive.load());
}

// The drive commands ask through the message; the answer decides what happens to the drive.
TEST_F(MessagePrompt, DriveLetterAccessChangesOnlyWhenTheUserSaysYes) {
  ASSERT_TRUE(disc::IsDriveEnabled(kE));
  struct Restore {
    ~Restore() {
      if (!disc::IsDriveEnabled(kE)) disc::EnableDriveAccess(kE);
    }
  } restore;
  const struct {
    UINT Command;
    const char* Answer;
    bool EnabledAfter;
  } rows[] = {
      {3300, "click 2", true},
      {3300, "click 1", false},
      {3200, "press IDCANCEL", false},
      {3200, "click 1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.Command << " " << row.Answer);
    GuiResponderQueueAnswer("dialog", "id=218", row.Answer, 0);
    SendMessageA(Dialog->m_hWnd, WM_COMMAND, row.Command, 0);
    EXPECT_EQ(row.EnabledAfter, disc::IsDriveEnabled(kE)) << ResponderTranscript();
    EXPECT_EQ(-1, MessageDialogDrive.load());
  }
}

}  // namespace
}  // namespace test
