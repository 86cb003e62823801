// The error dialog as a job thread shows it: ErrorObj::ShowError without a message box runs
// CErrorDlg on the application's resource library, and the responder and the window tree show
// what the user sees.
#include <disc/app_strings.h>
#include <disc/error_dialog.h>
#include <disc/error_obj.h>
#include <gtest/gtest.h>
#include <wait_until.h>
#include <window_ui.h>

#include <chrono>
#include <future>
#include <string>

#include "machine_environment.h"
#include "responder_transcript.h"

namespace {

using disc::ErrorObj;

constexpr char kDialogClass[] = "#32770";

std::string TreeOf(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.pop_back();
  return tree;
}

std::string TextOf(HWND Dialog, int Id) {
  char text[512] = "";
  GetDlgItemTextA(Dialog, Id, text, sizeof text);
  return text;
}

class ErrorDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    GuiResponderReset(TRUE);
    // As the application does at start: the resource library gives the texts and the templates.
    Library = LoadLibraryA(TVLRES_PATH);
    ASSERT_NE(nullptr, Library) << TVLRES_PATH;
    disc::SetAppStringModule(Library);
    AfxSetResourceHandle(Library);
  }
  void TearDown() override {
    disc::SetAppStringModule(nullptr);
    AfxSetResourceHandle(nullptr);
    if (Library) FreeLibrary(Library);
    GuiResponderReset(FALSE);
  }

  // Shows Error on a thread of its own, as a job does; while the dialog stands, Look sees it,
  // then OK is clicked. The responder's own answer would end it only after the wait's limit.
  template <typename Looker>
  void ShowOnJobThread(ErrorObj& Error, Looker Look) {
    const DWORD keepUpMs = static_cast<DWORD>(std::chrono::milliseconds(kWaitLimit).count());
    GuiResponderQueueAnswer("dialog", "id=30000", "click 1", keepUpMs);
    auto job = std::async(std::launch::async, [&Error] { Error.ShowError(false, true, false); });
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          dialog = FindWindowA(kDialogClass, disc::kAppCaption);
          return dialog && test::ResponderTranscript().find("dialog|") != std::string::npos;
        },
        "the error dialog"));
    Look(dialog);
    SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    ASSERT_EQ(std::future_status::ready, job.wait_for(kWaitLimit)) << "OK did not end the dialog";
  }

  HMODULE Library = nullptr;
};

TEST_F(ErrorDialog, AJobsErrorShowsItsHeadingAndMessageInTheDialog) {
  ErrorObj error(1, 4, nullptr);
  error.SetErrorWord(0x02110000);
  error.SetDetail("IMG_0001.JPG");
  std::string tree;
  HWND owner = nullptr;
  LONG exStyle = 0;
  ShowOnJobThread(error, [&](HWND Dialog) {
    tree = TreeOf(Dialog);
    owner = GetWindow(Dialog, GW_OWNER);
    exStyle = GetWindowLongA(Dialog, GWL_EXSTYLE);
  });
  EXPECT_EQ(
      "#32770 0 (299,294,725,474) \"Tovanel\"\n"
      "  Static 31001 (17,13,402,42) \"The disc in drive E: could not be prepared.\"\n"
      "  Static 31002 (17,48,402,109) \"The file IMG_0001.JPG could not be read.\"\n"
      "  Button 1 (166,120,253,142) \"OK\" default\n",
      tree);
  // A job's error stands above every window, owned by none.
  EXPECT_EQ(nullptr, owner);
  EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
  EXPECT_EQ("dialog|30000|Tovanel||click 1\n", test::ResponderTranscript());
  EXPECT_EQ(0u, GuiResponderUnanswered());
  EXPECT_EQ(0u, error.ErrorWord()) << "cleared as asked";
}

TEST_F(ErrorDialog, TheTextsFollowTheErrorAsTheMessageBoxsDo) {
  const struct {
    int Type, Drive;
    DWORD Word;
    const char* Detail;
    const char* Heading;
    const char* Message;
  } rows[] = {
      {0, disc::kNoDrive, 0x0000002A, "", "An error occurred.", "The operation failed with error code 42."},
      {6, 4, 0x06000000, "", "", "The operation was cancelled."},
      // Variant 0: the detail is not the message's argument.
      {3, 3, 0x03200000, "notes.txt", "The disc in drive D: could not be formatted.", "The disc is write-protected."},
  };
  for (const auto& row : rows) {
    GuiResponderReset(TRUE);
    ErrorObj error(row.Type, row.Drive, nullptr);
    error.SetErrorWord(row.Word);
    error.SetDetail(row.Detail);
    ErrorObj boxed = error;
    std::string heading, message;
    ShowOnJobThread(error, [&](HWND Dialog) {
      heading = TextOf(Dialog, IDC_ERROR_HEADING);
      message = TextOf(Dialog, IDC_ERROR_MESSAGE);
    });
    EXPECT_EQ(row.Heading, heading) << std::hex << row.Word;
    EXPECT_EQ(row.Message, message) << std::hex << row.Word;
    EXPECT_EQ(std::string(row.Heading) + "   " + row.Message, boxed.ShownText()) << "the box shows the same";
  }
}

}  // namespace
