// The operation prompts over the application's main window: a prompt is opened on the window's
// thread, as its flows open it, while a second thread looks at it (window tree, picture) and
// ends it through its controls.
#pragma once
#include <window_ui.h>
#include <window_ui/window_dump.h>

#include <atomic>
#include <string>
#include <thread>

#include "main_window_fixture.h"
#include "responder_transcript.h"

namespace test {

class OperationPromptsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    GuiResponderReset(TRUE);
    // An erase requested from outside makes the window answer some prompts itself.
    CMainDlg::s_eraseRequested = false;
    ASSERT_TRUE(OpenWindow());
    Pump();
  }
  void TearDown() override {
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    GuiResponderReset(FALSE);
    MainWindowTest::TearDown();
  }

  static std::string TreeOf(HWND Window) {
    std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
    WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
    tree.pop_back();
    return tree;
  }
  // The shown top-level dialog window with the caption, null when there is none.
  static HWND ShownDialog(const std::string& Caption) {
    struct Search {
      std::string Caption;
      HWND Found;
    } search = {Caption, nullptr};
    EnumWindows(
        [](HWND Window, LPARAM Data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(Data);
          char kind[32] = "", caption[256] = "";
          GetClassNameA(Window, kind, sizeof kind);
          GetWindowTextA(Window, caption, sizeof caption);
          if (std::string(kind) != "#32770" || s->Caption != caption || !IsWindowVisible(Window)) return TRUE;
          s->Found = Window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
  }
  static void Click(HWND Dialog, int Id) { SendMessageA(GetDlgItem(Dialog, Id), BM_CLICK, 0, 0); }
  static bool Checked(HWND Dialog, int Id) { return IsDlgButtonChecked(Dialog, Id) == BST_CHECKED; }
  static bool Enabled(HWND Dialog, int Id) { return IsWindowEnabled(GetDlgItem(Dialog, Id)); }
  static bool Shown(HWND Dialog, int Id) { return IsWindowVisible(GetDlgItem(Dialog, Id)); }

  // Opens the prompt of template Id with Show on this thread and answers its end code. Another
  // thread waits for the prompt titled Caption and hands it to Look, which must end it; the
  // responder's own answer (Esc) would end it only after the wait's limit.
  template <typename ShowPrompt, typename LookAndEnd>
  INT_PTR WhileOpen(int Id, const std::string& Caption, ShowPrompt Show, LookAndEnd Look) {
    const std::string match = "id=" + std::to_string(Id), asked = "dialog|" + std::to_string(Id) + "|";
    const DWORD keepUpMs = static_cast<DWORD>(std::chrono::milliseconds(kWaitLimit).count());
    GuiResponderQueueAnswer("dialog", match.c_str(), "press IDCANCEL", keepUpMs);
    std::atomic<bool> seen{false};
    std::thread looker([&] {
      HWND dialog = nullptr;
      if (WaitUntil(
              [&] {
                dialog = ShownDialog(Caption);
                return dialog && ResponderTranscript().find(asked) != std::string::npos;
              },
              "the prompt")) {
        seen = true;
        Look(dialog);
      }
    });
    const INT_PTR result = Show();
    looker.join();
    EXPECT_TRUE(seen) << Caption << "\n" << ResponderTranscript();
    return result;
  }

  // A session or power message sent to an open prompt, and whether it ends the prompt.
  struct SystemEvent {
    UINT Message;
    WPARAM Event;
    bool Ends;
  };
  // Sends each event to a prompt Ask opens: it ends by itself as Declined where the row says so;
  // otherwise it stays and Cancel ends it. The power and end-of-session messages answer TRUE.
  template <typename AskFn, size_t Count>
  void ExpectEndsOn(int Id, const std::string& Caption, AskFn Ask, const SystemEvent (&Rows)[Count],
                    INT_PTR Declined) {
    for (const SystemEvent& row : Rows) {
      SCOPED_TRACE(testing::Message() << row.Message << " " << row.Event);
      GuiResponderReset(TRUE);
      LRESULT answer = 0;
      bool stillOpen = false;
      const INT_PTR result = WhileOpen(Id, Caption, Ask, [&](HWND Dialog) {
        answer = SendMessageA(Dialog, row.Message, row.Event, 0);
        stillOpen = IsWindow(Dialog) && IsWindowVisible(Dialog);
        if (stillOpen) Click(Dialog, IDCANCEL);
      });
      EXPECT_EQ(Declined, result);
      EXPECT_EQ(!row.Ends, stillOpen);
      if (row.Message != WM_WTSSESSION_CHANGE) {
        EXPECT_EQ(TRUE, answer);
      }
    }
  }
};

}  // namespace test
