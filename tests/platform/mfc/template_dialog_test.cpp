// A framework dialog made from its template: the responder's answer acts through the real
// controls, the dialog's own handlers run, and its data exchange reads the controls.
#include <gtest/gtest.h>
#include <mfc/mfc.h>

#include <string>
#include <vector>

#include "framework_dialog_ids.h"
#include "responder_transcript.h"

namespace {

// Runs one template dialog both modally and modeless, logging its overrides in Calls so that their
// order can be checked. Members go to the controls at init; queued answers or posted keys then
// work the controls, and OK brings the values back into the members, while cancel leaves them
// alone. The modal test compares end code, members and log against a table of cases.
class TemplateLabelDialog : public CDialog {
 public:
  TemplateLabelDialog() : CDialog(IDD_TEMPLATE_LABEL) {}
  CString m_label = "Old";
  int m_dontAsk = 0, m_mode = 0;
  std::vector<std::string> Calls;

  BOOL OnInitDialog() override {
    Calls.push_back("init");
    return CDialog::OnInitDialog();
  }
  void DoDataExchange(CDataExchange* pDX) override {
    Calls.push_back(pDX->m_bSaveAndValidate ? "save" : "load");
    // The order matters: the text is stored in m_label before its length is checked, so a refused
    // 31-character label still ends up in the member.
    DDX_Text(pDX, IDC_TEMPLATE_LABEL, m_label);
    DDV_MaxChars(pDX, m_label, 30);
    DDX_Check(pDX, IDC_TEMPLATE_DONT_ASK, m_dontAsk);
    // Holds the index of the chosen button within the group that starts at this id, not a control
    // id: choosing 1141, the second button, gives 1.
    DDX_Radio(pDX, IDC_TEMPLATE_FAST, m_mode);
  }
  // Reads the control before the base class runs the exchange, so the log shows the typed text
  // ahead of "save". The base call is what saves and closes; if the exchange refuses a value, the
  // dialog stays open.
  void OnOK() override {
    char shown[64] = "";
    ::GetWindowTextA(::GetDlgItem(m_hWnd, IDC_TEMPLATE_LABEL), shown, sizeof shown);
    Calls.push_back(std::string("ok ") + shown);
    CDialog::OnOK();
  }
};

class FrameworkTemplateDialog : public ::testing::Test {
 protected:
  void SetUp() override { GuiResponderReset(FALSE); }
  void TearDown() override { GuiResponderReset(FALSE); }
};

TEST_F(FrameworkTemplateDialog, TheAnswerActsThroughTheControlsAndTheExchangeReadsThem) {
  // One character over the limit of 30 set in DoDataExchange.
  const std::string tooLong(31, 'x');
  struct Case {
    const char* What;
    std::vector<std::string> Answers;
    INT_PTR Result;
    std::string Label;
    int DontAsk, Mode;
    std::vector<std::string> Calls;
  };
  const Case cases[] = {
      {"typed, ticked, chosen and OK pressed",
       {"set 1035 \"Disc 1\"; check 1133; click 1141; press IDOK"},
       IDOK,
       "Disc 1",
       1,
       1,
       {"init", "load", "ok Disc 1", "save"}},
      {"the framework's form",
       {"ok 1035=\"Disc 2\" 1133=1 1140=1"},
       IDOK,
       "Disc 2",
       1,
       1,
       {"init", "load", "ok Disc 2", "save"}},
      {"the members shown, then cancelled", {"click IDCANCEL"}, IDCANCEL, "Old", 0, 0, {"init", "load"}},
      {"a value refused keeps the dialog up for the next answer",
       {"set 1035 \"" + tooLong + "\"; press IDOK", "press IDCANCEL"},
       IDCANCEL,
       tooLong,  // taken before the length was refused, as the exchange does
       0,
       0,
       {"init", "load", "ok " + tooLong, "save"}},
  };
  for (const Case& c : cases) {
    GuiResponderReset(FALSE);
    // Answers are used in order: in the refused case the first leaves the dialog open and the
    // second cancels it.
    for (const std::string& a : c.Answers) GuiResponderQueueAnswer("dialog", "id=150", a.c_str(), 0);
    TemplateLabelDialog dialog;
    EXPECT_EQ(c.Result, dialog.DoModal()) << c.What;
    EXPECT_EQ(c.Label, std::string(dialog.m_label)) << c.What;
    EXPECT_EQ(c.DontAsk, dialog.m_dontAsk) << c.What;
    EXPECT_EQ(c.Mode, dialog.m_mode) << c.What;
    EXPECT_EQ(c.Calls, dialog.Calls) << c.What;
    EXPECT_EQ(nullptr, dialog.m_hWnd) << c.What << ": the window went with the dialog";
  }
  // The refusal was told in a message box, answered by its default.
  EXPECT_NE(std::string::npos, test::ResponderTranscript().find("Enter no more than 30 characters."));
}

TEST_F(FrameworkTemplateDialog, AModelessDialogTakesItsKeyboardInTheProgramsLoop) {
  TemplateLabelDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_TEMPLATE_LABEL));
  dialog.ShowWindow(SW_SHOW);
  EXPECT_EQ(IDC_TEMPLATE_LABEL, ::GetDlgCtrlID(::GetFocus())) << "the first tab stop";
  // Create has already run OnInitDialog, whose base version loads the controls.
  EXPECT_EQ((std::vector<std::string>{"init", "load"}), dialog.Calls);
  // Posts the key to whichever control has the focus, then empties the queue through the
  // framework's own translation, where Tab and Esc get their dialog meaning. The focus is looked
  // up anew on each call, since a key may move it.
  auto press = [](UINT Key) {
    ::PostMessageA(::GetFocus(), WM_KEYDOWN, Key, 1);
    MSG msg;
    for (int n = 0; n < 1000 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) AfxTranslateAndDispatch(&msg);
  };
  press(VK_TAB);
  EXPECT_EQ(IDC_TEMPLATE_DONT_ASK, ::GetDlgCtrlID(::GetFocus()));
  press(VK_ESCAPE);
  EXPECT_FALSE(::IsWindowVisible(dialog.m_hWnd)) << "Esc cancels: a modeless dialog is hidden";
  // Cancelling only hid the window, so it still has to be destroyed here.
  dialog.DestroyWindow();
}

}  // namespace
