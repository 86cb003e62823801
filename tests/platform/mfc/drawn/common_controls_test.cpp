// The common controls' wrappers on a framework dialog: a tab control class of its own taking
// its notices reflected from the dialog (and refusing a change), a clip opened from the
// framework's resource module, and tools of a tooltip named alike when added and taken away.
#include <gtest/gtest.h>
#include <mfc/common_controls.h>
#include <mfc/mfc.h>

#include <string>
#include <vector>

#include "../framework_dialog_ids.h"

namespace {

// Drives three wrapped controls on one dialog with simulated clicks and direct calls. The dialog
// creates them in OnInitDialog, so they are ready once Create returns. A click on a tab becomes
// notices to the parent, which come back to this class; it logs them in Notices, and KeepTab
// decides its answer to the first of them.
class PagesTabCtrl : public CTabCtrl {
 public:
  std::vector<std::string> Notices;
  bool KeepTab = false;

 protected:
  // A nonzero result for TCN_SELCHANGING makes the control keep its current tab, so KeepTab goes
  // straight into the result.
  void OnSelChanging(NMHDR*, LRESULT* pResult) {
    Notices.push_back("changing");
    *pResult = KeepTab;
  }
  // By TCN_SELCHANGE the selection has already moved, so GetCurSel names the new tab: a click on
  // index 2 logs "change 2".
  void OnSelChange(NMHDR*, LRESULT*) { Notices.push_back("change " + std::to_string(GetCurSel())); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PagesTabCtrl, CTabCtrl)
ON_NOTIFY_REFLECT(TCN_SELCHANGING, OnSelChanging)
ON_NOTIFY_REFLECT(TCN_SELCHANGE, OnSelChange)
END_MESSAGE_MAP()

class ControlsDialog : public CDialog {
 public:
  ControlsDialog() : CDialog(IDD_TEMPLATE_LABEL) {}
  PagesTabCtrl Tabs;
  CAnimateCtrl Busy;
  CToolTipCtrl Tips;

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    Tabs.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, {150, 5, 340, 60}, this, IDC_TEMPLATE_TABS);
    for (const char* text : {"Display", "Eject", "Administration"}) Tabs.InsertItem(Tabs.GetItemCount(), text);
    Busy.Create(WS_CHILD, {0, 0, 20, 20}, this, 1024);
    Tips.Create(this, TTS_ALWAYSTIP);
    return TRUE;
  }
};

void Pump(HWND Dialog) {
  MSG msg;
  // The count keeps a window that posts without end from hanging the test. A message
  // IsDialogMessageA has handled must not be dispatched again.
  for (int n = 0; n < 10000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n)
    if (!IsDialogMessageA(Dialog, &msg)) DispatchMessageA(&msg);
}

// Aims at the middle of the tab, turned from client to screen coordinates for the input call. A
// failed ASSERT leaves only this helper, not the calling test.
void ClickTab(CTabCtrl& Tabs, int Index) {
  RECT r;
  ASSERT_TRUE(Tabs.GetItemRect(Index, &r));
  POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(Tabs.m_hWnd, &p);
  InputMouseButton(p, VK_LBUTTON, TRUE);
  InputMouseButton(p, VK_LBUTTON, FALSE);
  Pump(GetParent(Tabs.m_hWnd));
}

TEST(FrameworkCommonControls, ATabControlClassTakesItsOwnNoticesAndTheWrappersNameTheirTargets) {
  GuiResponderReset(FALSE);
  ControlsDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_TEMPLATE_LABEL));
  dialog.ShowWindow(SW_SHOW);
  Pump(dialog.m_hWnd);

  ClickTab(dialog.Tabs, 2);
  EXPECT_EQ((std::vector<std::string>{"changing", "change 2"}), dialog.Tabs.Notices);
  dialog.Tabs.KeepTab = true;
  ClickTab(dialog.Tabs, 0);
  EXPECT_EQ(2, dialog.Tabs.GetCurSel()) << "the class's answer reached the control and kept the tab";

  EXPECT_TRUE(dialog.Busy.Open(IDA_TEMPLATE_BUSY)) << "from the framework's resource module";
  // Plays from the first frame to the last and repeats until stopped.
  EXPECT_TRUE(dialog.Busy.Play(0, 0xFFFF, static_cast<UINT>(-1)));
  EXPECT_TRUE(dialog.Busy.Stop());
  EXPECT_TRUE(dialog.Busy.Close());
  EXPECT_FALSE(dialog.Busy.Open(4242));

  CWnd* ok = dialog.GetDlgItem(IDOK);
  EXPECT_TRUE(dialog.Tips.AddTool(ok, "Accept"));
  // This tool is known by its window and id 7, so DelTool below must pass the same 7.
  EXPECT_TRUE(dialog.Tips.AddTool(&dialog, "Whole window", nullptr, 7));
  EXPECT_EQ(2, dialog.Tips.GetToolCount());
  dialog.Tips.DelTool(ok);
  dialog.Tips.DelTool(&dialog, 7);
  EXPECT_EQ(0, dialog.Tips.GetToolCount()) << "each tool named as it was added";
  dialog.Tips.DestroyWindow();
  dialog.DestroyWindow();
}

}  // namespace
