// The questions that must not outlive the user's session: each stands until a console or remote
// disconnect, a log-off or a lock, and then ends with its declined answer, starting nothing.
#include <disc/hand_off.h>
#include <disc/jobs/job_messages.h>
#include <ui/copy_prompts.h>
#include <ui/data_choice_dlg.h>
#include <ui/disc_info_dialogs.h>
#include <ui/notice_dialogs.h>
#include <ui/power_warning_dialog.h>

#include <functional>

#include "main_window_fixture.h"
#include "responder_transcript.h"

namespace test {
namespace {

// Raises each question through WhileDialogStands, which runs it modally on a second thread, waits
// until it is visible and posts one message to end it. The first test walks a table of dialogs and
// posts a session change, expecting the declined end code. The second sends changes that do not
// take the user away, then ends the dialog with OK.
class SessionEnd : public MainWindowTest {};

TEST_F(SessionEnd, QuestionsEndAsDeclinedWhenTheUserLeaves) {
  constexpr WPARAM kConsoleDisconnect = 2, kRemoteDisconnect = 4, kLogoff = 6, kLock = 7;
  const PowerWarningInfo power = {1, 0, 57360, 12, 40};
  OverwritePromptInfo overwrite = {};
  std::snprintf(overwrite.name, sizeof overwrite.name, "report.txt");
  char madeName[128] = "";
  const LongNameRequest longName = {"a name longer than the disc takes.txt", "C:\\", madeName};
  const disc::DataChoiceRequest choice = {57400, 57401, 57402, 0, 0, "", 0};
  CPropertiesDlg properties;
  // Drives count from zero at A:, so index 0 gives the caption "Properties of drive A:" that the
  // table looks for.
  properties.drive = 'A' - 'A';
  properties.label = "HOLIDAY";
  const struct Row {
    const char* Name;
    int Template;
    // Handed to FindWindowA, which compares the whole title: if the caption differs, the dialog is
    // not found and the wait fails.
    const char* Caption;
    std::function<INT_PTR()> Run;
    WPARAM Event;
    INT_PTR Declined;
  } rows[] = {
      {"erase question", 272, "Erase Disc", [] { return CEraseMessageDlg().DoModal(); }, kLock, 2},
      {"dual-layer warning", 274, "Dual-Layer Disc", [] { return CDLWarnDlg().DoModal(); }, kLogoff, IDNO},
      {"defective areas", 216, "Defective areas found: 3",
       [] {
         CDiscErrorsDlg dialog;
         dialog.SetInfo(4, 3);
         return dialog.DoModal();
       },
       kRemoteDisconnect, kVerifyStop},
      {"drive-letter access", 276, "Tovanel", [] { return CNotEnabledDlg().DoModal(); }, kConsoleDisconnect, 0},
      {"battery power", 217, "Battery Power",
       [&] {
         CPowerWarningDlg dialog;
         dialog.SetInfo(&power);
         return dialog.DoModal();
       },
       kLock, 0},
      {"overwrite", 221, "Replace File",
       [&] {
         COverwriteDlg dialog;
         dialog.SetFileInfo(&overwrite);
         return dialog.DoModal();
       },
       kLogoff, IDCANCEL},
      {"long name", 253, "File Name Too Long",
       [&] {
         CLongNameDlg dialog;
         dialog.m_request = &longName;
         return dialog.DoModal();
       },
       kLock, kLongNameSkip},
      {"data choice", 229, "Dropped Files",
       [&] {
         CDataChoiceDlg dialog;
         dialog.SetChoices(&choice);
         return dialog.DoModal();
       },
       kLock, disc::kChoiceClosed},
      {"properties", 200, "Properties of drive A:", [&] { return properties.DoModal(); }, kLock, IDCANCEL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    GuiResponderReset(TRUE);
    // A label typed into the properties is not written when the session ends under it.
    const auto type = [](HWND Dialog) { SetDlgItemTextA(Dialog, 1042, "NEW NAME"); };
    // The typing happens once the dialog is visible and before the event is posted, so the new
    // text is already in the control when the session ends. A dialog that does not end in time
    // gives -2 and a recorded failure.
    EXPECT_EQ(row.Declined, WhileDialogStands(row.Template, row.Caption, row.Run, type, WM_WTSSESSION_CHANGE, row.Event));
    EXPECT_EQ(std::string::npos, ResponderTranscript().find("messagebox")) << ResponderTranscript();
  }
  EXPECT_EQ("HOLIDAY", std::string(properties.label.GetString()));
  GuiResponderReset(FALSE);
}

// Other session events (a connect, a remote control) leave a question standing.
TEST_F(SessionEnd, OtherSessionEventsLeaveTheQuestion) {
  GuiResponderReset(FALSE);
  // 1 and 3 are the console and remote connects, 5 the logon and 8 the unlock.
  for (WPARAM event : {WPARAM(1), WPARAM(3), WPARAM(5), WPARAM(8)}) {
    SCOPED_TRACE(event);
    // The erase question gives 2 on a lock in the test above, so 1 shows that OK ended it and not
    // the event.
    EXPECT_EQ(1, WhileDialogStands(
                     272, "Erase Disc", [] { return CEraseMessageDlg().DoModal(); },
                     [&](HWND Dialog) {
                       // Sent, not posted: the call returns only after the dialog has handled the
                       // event, so the check below comes after it.
                       SendMessageA(Dialog, WM_WTSSESSION_CHANGE, event, 0);
                       EXPECT_TRUE(IsWindow(Dialog));
                     },
                     WM_COMMAND, IDOK));
  }
}

}  // namespace
}  // namespace test
