// The question what to do with dropped data another of the maker's applications serves: its
// texts from the hand-off's request, and the drop onto the main window that asks it, answered
// through its controls, with what each answer does to the drop and to the remembered choice.
#include <disc/file_rules.h>
#include <ui/data_choice_dlg.h>
#include <ui/private_messages.h>
#include <window_ui.h>

#include <filesystem>
#include <fstream>

#include "../disc/drop_block.h"
#include "../disc/handoff/hand_off_machine.h"
#include "machine_operator.h"
#include "main_window_fixture.h"
#include "responder_transcript.h"
#include "window_golden.h"

namespace test {
namespace {

constexpr auto kDropLimit = std::chrono::seconds(240);

class DataChoice : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    GuiResponderReset(TRUE);
    ASSERT_TRUE(OpenWindow());
    Pump();
  }
  void TearDown() override {
    if (Dialog) {
      EXPECT_TRUE(WaitUntil([&] { return Dialog->RunningDrops() == 0; }, "the drops to end", [] { Pump(); }, kDropLimit));
    }
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    GuiResponderReset(FALSE);
    disc::ClearFileRules();
    MainWindowTest::TearDown();
  }
  std::string ListEntries(HWND Question) {
    HWND list = GetDlgItem(Question, kChoiceList);
    std::string entries;
    const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      char text[256] = "";
      SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      entries += std::to_string(SendMessageA(list, CB_GETITEMDATA, i, 0)) + " " + text + "\n";
    }
    return entries;
  }
};

disc::DataChoiceRequest Request(uint32_t Message, uint32_t First, uint32_t Second, uint32_t Third, uint32_t Default,
                                const char* App, uint32_t Kind) {
  disc::DataChoiceRequest request = {};
  request.messageId = Message;
  request.choice1Id = First;
  request.choice2Id = Second;
  request.choice3Id = Third;
  request.defaultChoice = Default;
  std::snprintf(request.appName, sizeof request.appName, "%s", App);
  request.kind = Kind;
  return request;
}

TEST_F(DataChoice, QuestionShowsTheRequestsChoices) {
  // The MP3 question of a file rule's application: both its choices name the application.
  const disc::DataChoiceRequest mp3 = Request(57394, 57449, 57449, 57396, 1, "Fabrin Classic", 2);
  CDataChoiceDlg question;
  question.SetChoices(&mp3);
  ASSERT_TRUE(question.Create(229, Dialog.get()));
  question.ShowWindow(SW_SHOW);
  Pump();
  EXPECT_EQ(
      "  Static 1098 (17,13,440,45) \"The files you dropped are music. What do you want to do with them?\"\n"
      "  ComboBox 1109 (17,55,440,76) \"Use Fabrin Classic to make an MP3 disc\" focus selected=1 count=3\n"
      "  Button 1081 (17,91,440,107) \"&Do not ask again; do this every time\"\n"
      "  Button 1102 (161,133,248,155) \"OK\" default\n"
      "  Button 1021 (257,133,344,155) \"Cancel\"\n"
      "  Button 1103 (353,133,440,155) \"&Help\"\n",
      DialogControls(question.m_hWnd));
  EXPECT_EQ("0 Use Fabrin Classic to make a music CD\n1 Use Fabrin Classic to make an MP3 disc\n"
            "2 Copy the files to the disc\n",
            ListEntries(question.m_hWnd));
  ExpectWindowMatchesGolden(question.m_hWnd, "data_choice_question");
  question.DestroyWindow();

  // A default past the list's end starts at the first entry; a missing third choice is no entry.
  const disc::DataChoiceRequest video = Request(57400, 57401, 57402, 0, 7, "", 0);
  CDataChoiceDlg plain;
  plain.SetChoices(&video);
  ASSERT_TRUE(plain.Create(229, Dialog.get()));
  EXPECT_EQ("0 Make a video disc with Vidora\n1 Copy the files to the disc\n", ListEntries(plain.m_hWnd));
  EXPECT_EQ(0, SendDlgItemMessageA(plain.m_hWnd, kChoiceList, CB_GETCURSEL, 0, 0));
  plain.DestroyWindow();
}

// Audio dropped on a blank disc with the music application installed: the drop asks, and the
// answer decides. Only a choice is remembered; the cancel button and Escape
// leave the settings alone and start nothing.
TEST_F(DataChoice, AudioDroppedOnTheWindowIsHandedOnOrCopiedAsAnswered) {
  MakerApps apps;
  const std::string music = apps.Install("Cantrel9.exe");
  MachineDiscBack discBack;
  InsertNewDisc("ui-choice-blank", "CD-RW");
  const std::filesystem::path rules = HostPath("C:\\ui_rules");
  const std::filesystem::path tunes = HostPath("C:\\ui_tunes");
  std::filesystem::remove_all(rules);
  std::filesystem::remove_all(tunes);
  std::filesystem::create_directories(rules);
  std::filesystem::create_directories(tunes);
  std::ofstream(rules / "FileRules.XML") << "<RULES><EXTENSION name=\"WAV\" type=\"Audio\"/><ENABLE/></RULES>";
  std::ofstream(tunes / "a.wav") << "RIFF";
  ASSERT_TRUE(disc::LoadFileRules("C:\\ui_rules"));

  const struct Case {
    const char* Why;
    const char* Answer;
    bool Started;     // the music application got the drop
    bool Copying;     // the copy went on (a blank disc's room is not known: it offers to span)
    DWORD Ask, Choice;
  } cases[] = {
      {"its cancel button", "click 1021", false, false, 1, 0xDEADBEEF},
      {"Escape", "press IDCANCEL", false, false, 1, 0xDEADBEEF},
      {"copy", "select 1109 1; click 1102", false, true, 1, 1},
      {"the music application, not asked again", "select 1109 0; check 1081; click 1102", true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    RemoveTree(HKEY_CURRENT_USER, kSettingsKey);
    StoreDword(HKEY_CURRENT_USER, kSettingsKey, "ShowAudioChoices", 1);
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("dialog", "id=229", c.Answer, 0);
    if (c.Copying) GuiResponderQueueAnswer("messagebox", "*", "cancel", 0);
    SendMessageA(Dialog->m_hWnd, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({"C:\\ui_tunes"})), 0);
    ASSERT_TRUE(WaitUntil([&] { return Dialog->RunningDrops() == 0; }, "the drop to end", [] { Pump(); }, kDropLimit));
    const std::string shown = ResponderTranscript();
    EXPECT_NE(std::string::npos, shown.find("dialog|229|Dropped Files|")) << shown;
    EXPECT_EQ(c.Copying, shown.find(disc::AppString(57388)) != std::string::npos) << shown;
    if (c.Started) {
      const std::vector<std::string> arguments = MakerApps::ArgumentsOf(music);
      ASSERT_EQ(1u, arguments.size());
      EXPECT_EQ(0u, arguments[0].find("/InfoFile:")) << arguments[0];
    } else {
      EXPECT_FALSE(MakerApps::WasStarted(music));
    }
    EXPECT_EQ(c.Ask, StoredSetting("ShowAudioChoices"));
    EXPECT_EQ(c.Choice, StoredSetting("AudioDefaultChoice"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("E:\\ui_tunes")) << "nothing copied";
  }
  std::filesystem::remove_all(rules);
  std::filesystem::remove_all(tunes);
}

}  // namespace
}  // namespace test
