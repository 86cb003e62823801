// What the common dialogs' tests share: the responder reset around each test, answers queued
// for a dialog by its template id, and the transcript.
#pragma once
#include <commdlg.h>
#include <common_dialogs/dialog_ids.h>
#include <gtest/gtest.h>

#include <string>

class CommonDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { GuiResponderReset(FALSE); }
  void TearDown() override { GuiResponderReset(FALSE); }
  static void Answer(int TemplateId, const std::string& Said) {
    ASSERT_TRUE(GuiResponderQueueAnswer("dialog", ("id=" + std::to_string(TemplateId)).c_str(), Said.c_str(), 0));
  }
  static std::string Transcript() {
    std::string t(GuiResponderTranscript(nullptr, 0), '\0');
    GuiResponderTranscript(t.data(), static_cast<DWORD>(t.size()));
    t.pop_back();
    return t;
  }
};
