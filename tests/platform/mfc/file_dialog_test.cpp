// The framework's file dialog: its filter and default extension given the framework's way reach
// the common dialog, and the chosen path comes back in its parts.
#include <gtest/gtest.h>
#include <mfc/file_dialog.h>
#include <mfc/mfc.h>

namespace {

class FrameworkFileDialog : public ::testing::Test {
 protected:
  void SetUp() override { GuiResponderReset(FALSE); }
  void TearDown() override { GuiResponderReset(FALSE); }
};

TEST_F(FrameworkFileDialog, TheChoiceComesBackInItsParts) {
  CFileDialog dialog(FALSE, "TXT", "C:\\DUMP", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "Text|*.TXT|Logs|*.LOG||");
  ASSERT_TRUE(GuiResponderQueueAnswer("dialog", "id=1536", "select 1136 1; press IDOK", 0));
  ASSERT_EQ(IDOK, dialog.DoModal());
  EXPECT_STREQ("C:\\DUMP.TXT", dialog.GetPathName());
  EXPECT_STREQ("DUMP.TXT", dialog.GetFileName());
  EXPECT_STREQ("TXT", dialog.GetFileExt());
  EXPECT_STREQ("DUMP", dialog.GetFileTitle());
  EXPECT_EQ(2u, dialog.m_ofn.nFilterIndex);  // the second pair of the bar-separated filter
}

TEST_F(FrameworkFileDialog, CancelAnswersCancel) {
  CFileDialog dialog(TRUE, "EXE", "Tovanel", OFN_HIDEREADONLY, "Programs|*.EXE|All Files (*.*)|*.*||");
  ASSERT_TRUE(GuiResponderQueueAnswer("dialog", "id=1536", "press IDCANCEL", 0));
  EXPECT_EQ(IDCANCEL, dialog.DoModal());
  EXPECT_EQ(0u, CommDlgExtendedError());
}

}  // namespace
