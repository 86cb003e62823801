// The options dialog as the settings command opens it: its pages (window tree and picture), the
// values each page carries into the settings, the administration page's switches in the core,
// and what holds once the application starts again.
#include <disc/driver_options.h>
#include <disc/file_rules.h>
#include <ui/options_dialog.h>
#include <ui/skin_bitmaps.h>
#include <window_ui.h>
#include <window_ui/window_dump.h>

#include <string>

#include "../disc/registry_keys.h"
#include "../../platform/shell32/machine_files.h"
#include "main_window_fixture.h"
#include "responder_transcript.h"
#include "window_golden.h"

namespace test {
namespace {

// Tests reach the dialog in two ways. The settings command and DoModal block the thread until the
// dialog ends, so the responder's answers must be queued first and they work the controls. Open
// makes the dialog modeless instead, so a test can inspect pages and send messages itself, and
// then destroys the window. Outcomes are read from the OptionsRecord, the stored settings or the
// core's driver switches. The switches outlive the window, so the fixture saves them before each
// test and writes them back afterwards.
constexpr char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr char kRulesFolder[] = "C:\\Program Files\\Tovanel Rules";
constexpr char kCantrel[] = "C:\\Program Files\\Tovanel Rules\\Cantrel9.exe";
constexpr UINT kSettingsCommand = 1500;

// The first call, without a buffer, only gives the size, and the second fills the text. Cutting at
// the first terminator keeps padding out of the searches.
std::string TreeOf(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.resize(tree.find('\0'));
  return tree;
}

// The final 0 asks for no delay before the answer. The answer has to be queued before the dialog
// it matches opens.
void Answer(const char* Kind, const char* Match, const std::string& Text) {
  GuiResponderQueueAnswer(Kind, Match, Text.c_str(), 0);
}

// A failed read marks the test as failed but does not stop it, so the caller still receives a
// structure that began as zeros.
disc::DriverSwitches Switches() {
  disc::DriverSwitches s = {};
  EXPECT_EQ(1, disc::GetDriverSwitches(&s));
  return s;
}

class OptionsDialog : public MainWindowTest {
 protected:
  // The file rules are cleared before the window opens, so a test has the file types page only if
  // it calls OfferFileTypes. The switches are read last because they need an open API session.
  void SetUp() override {
    MainWindowTest::SetUp();
    GuiResponderReset(TRUE);
    disc::ClearFileRules();
    ASSERT_TRUE(OpenWindow());
    Pump();
    ASSERT_EQ(1, disc::GetDriverSwitches(&Saved_));
  }
  // The unanswered count is taken before the responder is reset. Tests that never called
  // OfferFileTypes have no key or files here, so failed deletions are ignored.
  void TearDown() override {
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    GuiResponderReset(FALSE);
    disc::SetDriverSwitches(&Saved_);
    disc::ClearFileRules();
    RemoveTree(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "Cantrel9.exe");
    DeleteFileA(kCantrel);
    DeleteFileA((std::string(kRulesFolder) + "\\FileRules.XML").c_str());
    // Windows removes only an empty folder, so both files have to go first.
    RemoveDirectoryA(kRulesFolder);
    MainWindowTest::TearDown();
  }
  // SendMessageA returns only once the modal dialog has ended, so a test can check the results
  // straight after this call.
  void Settings() {
    SendMessageA(Dialog->m_hWnd, WM_COMMAND, kSettingsCommand, 0);
    Pump();
  }
  // The music application installed and the hand-off switched on with two audio extensions.
  static void OfferFileTypes() {
    // The result is ignored because the folder may already exist; the writes below fail if it is
    // really absent.
    CreateDirectoryA(kRulesFolder, nullptr);
    ASSERT_TRUE(WriteText(kCantrel, "program"));
    StoreText(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "Cantrel9.exe", "", kCantrel);
    // WAV and AIF share the type Audio while MP3 has its own, which gives the two row labels
    // "(WAV, AIF)" and "(MP3)" that the golden test looks for.
    ASSERT_TRUE(WriteText(std::string(kRulesFolder) + "\\FileRules.XML",
                          "<RULES><EXTENSION name=\"WAV\" type=\"Audio\"/><EXTENSION name=\"AIF\" type=\"Audio\"/>"
                          "<EXTENSION name=\"MP3\" type=\"MP3\"/><ENABLE/></RULES>"));
    // A failed ASSERT here only leaves this helper; the calling test goes on.
    ASSERT_TRUE(disc::LoadFileRules(kRulesFolder));
  }
  // The dialog made modeless on the record, as the settings command makes it modal.
  std::unique_ptr<COptionsDlg> Open(OptionsRecord* Record) {
    // The dialog works on the caller's record through this pointer, so the record must outlive it.
    // Tests declare the record first and call DestroyWindow before the returned object goes away.
    auto options = std::make_unique<COptionsDlg>(Dialog.get());
    options->SetRecord(Record);
    EXPECT_TRUE(options->Create(IDD_OPTIONS, Dialog.get()));
    options->ShowWindow(SW_SHOW);
    Pump();
    return options;
  }
  // The switches as found before the test, written back by TearDown.
  disc::DriverSwitches Saved_ = {};
};

// The rules are loaded before Open because the fourth page exists only with them. The page count
// is asserted, since the loop uses the number both as page index and as index into the golden
// names.
TEST_F(OptionsDialog, GoldenEachPageUnderItsTab) {
  OptionsRecord record = {};
  record.bPopUp = record.bSysTray = record.showWindow = 1;
  // Close and ask are both set: 1 in bits 4-7 and 1 in the low nibble.
  record.WriteOnceOptions = 0x11;
  OfferFileTypes();
  auto options = Open(&record);
  COptionsTabCtrl& tabs = options->Tabs();
  ASSERT_EQ(4, tabs.PageCount());
  const char* names[] = {"options_display", "options_eject", "options_admin", "options_file_types"};
  for (int page = 0; page < 4; ++page) {
    tabs.ShowPage(page);
    Pump();
    ExpectWindowMatchesGolden(options->m_hWnd, names[page]);
  }
  // One dump is enough for all four pages: the tree also lists the controls of pages that are
  // hidden at that moment.
  const std::string tree = TreeOf(options->m_hWnd);
  for (const char* line : {"SysTabControl32 1206", "Button 1199", "Button 1027", "Button 1029", "Button 1178",
                           "Button 1171", "ComboBox 1112", "\"(WAV, AIF)\"", "\"(MP3)\"", "\"()\""})
    EXPECT_NE(std::string::npos, tree.find(line)) << line << "\n" << tree;
  options->DestroyWindow();
}

// 7 and 9 are marker values: they survive an OK only if nothing writes the file type fields when
// that page is absent.
TEST_F(OptionsDialog, ThreeTabsWithoutCompanionsAndOkLeavesFileTypesAlone) {
  OptionsRecord record = {};
  record.AskFlags[0] = 7;
  record.Choices[0] = 9;
  record.Compress = 1;  // not allowed: the dialog holds 0
  GuiResponderQueueAnswer("dialog", "id=110", "ok", 0);
  COptionsDlg options(Dialog.get());
  options.SetRecord(&record);
  EXPECT_EQ(1, options.DoModal());
  EXPECT_EQ(7u, record.AskFlags[0]);
  EXPECT_EQ(9u, record.Choices[0]);
  EXPECT_EQ(0u, record.Compress);
}

// The eject page's choices reach both words: close in bits 4-7 of each, "ask" in the write-once
// word's low nibble; the rewritable word's low nibble stays.
TEST_F(OptionsDialog, EjectChoicesReachBothWords) {
  // In the first row, choice 1178 sets the close nibble to 1, so 0x00 becomes 0x10 and 0x02
  // becomes 0x12. In the second, choice 1177 leaves that nibble 0 and the ask box sets only the
  // write-once word, giving 0x01 and 0x02.
  struct Case {
    const char* Answer;
    uint32_t WriteOnce, Rewritable;
  } cases[] = {
      {"tab 1; click 1178; check 1029 0; click 1", 0x10, 0x12},
      {"tab 1; click 1177; check 1029 1; click 1", 0x01, 0x02},
  };
  for (const Case& c : cases) {
    OptionsRecord record = {};
    record.WriteOnceOptions = 0x00;
    // Starting at 2, unlike the write-once word, shows that the low nibble is kept and not copied
    // from the other word.
    record.RewritableOptions = 0x02;
    GuiResponderQueueAnswer("dialog", "id=110", c.Answer, 0);
    COptionsDlg options(Dialog.get());
    options.SetRecord(&record);
    ASSERT_EQ(1, options.DoModal()) << ResponderTranscript();
    EXPECT_EQ(c.WriteOnce, record.WriteOnceOptions) << c.Answer;
    EXPECT_EQ(c.Rewritable, record.RewritableOptions) << c.Answer;
  }
}

// Opened from the options button's menu, as the user opens it.
TEST_F(OptionsDialog, MenuOpensItAndItsChoicesHoldAfterRestart) {
  // Both values start as the opposite of what the answers choose, so the stored results can only
  // come from the dialog. GetRegValues then brings them into the running window.
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "OnTop", 0);
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "Anchor", 1);
  Dialog->GetRegValues();
  GuiResponderQueueAnswer("popupmenu", "caption=Tovanel", "Options...", 0);
  GuiResponderQueueAnswer("dialog", "id=110", "check 1031 1; check 1032 0; tab 1; click 1178; click 1", 0);
  SendMessageA(Dialog->m_hWnd, WM_COMMAND, skin::kButtonIds[skin::kOptions], 0);
  Pump();
  Pump();
  EXPECT_NE(std::string::npos, ResponderTranscript().find("dialog|110|")) << ResponderTranscript();
  EXPECT_EQ(1u, StoredSetting("OnTop"));
  EXPECT_EQ(0u, StoredSetting("Anchor"));
  // Only the close nibble is compared, because this test does not set the ask choice.
  EXPECT_EQ(0x10u, StoredSetting("eject_options") & 0xF0);
  // A new window has to read its members back from the stored settings, which shows that the
  // choices were saved and not just held in memory.
  CloseWindow();
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(1, Dialog->m_OnTop);
  EXPECT_EQ(0, Dialog->m_Anchor);
  EXPECT_EQ(0x10u, ui::eject_options & 0xF0);
}

TEST_F(OptionsDialog, CancelChangesNothing) {
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "OnTop", 0);
  Dialog->GetRegValues();
  const disc::DriverSwitches before = Switches();
  // The verify box is set to the opposite of its current state, so a switch written despite the
  // cancel would show: with VerifyAfterFormat on, the answer is "check 1171 0".
  Answer("dialog", "id=110",
         std::string("check 1031 1; tab 2; check 1171 ") + (before.VerifyAfterFormat ? "0" : "1") + "; click 2");
  Settings();
  EXPECT_EQ(0u, StoredSetting("OnTop"));
  EXPECT_EQ(before.VerifyAfterFormat, Switches().VerifyAfterFormat);
}

// The administration page writes the driver switches to the core at once; changing only the
// verify switch never asks for an eject.
TEST_F(OptionsDialog, AdminPageWritesTheCoreSwitchesAndTheSettings) {
  disc::DriverSwitches start = Switches();
  // Both switches start off, so each of the two box changes below must turn one on.
  start.VerifyAfterFormat = FALSE;
  start.NoEasyWrite = FALSE;
  ASSERT_EQ(1, disc::SetDriverSwitches(&start));
  // Box 1168 works the other way round from its switch: clearing it turns NoEasyWrite on and
  // stores UseMRW as 0.
  GuiResponderQueueAnswer("dialog", "id=110", "tab 2; check 1171 1; check 1168 0; click 1", 0);
  Settings();
  const disc::DriverSwitches after = Switches();
  EXPECT_TRUE(after.VerifyAfterFormat);
  EXPECT_TRUE(after.NoEasyWrite);
  EXPECT_EQ(start.NoBlankMount, after.NoBlankMount);
  EXPECT_EQ(start.DefectManagement, after.DefectManagement);
  EXPECT_EQ(1u, StoredSetting("VerifyRW"));
  EXPECT_EQ(0u, StoredSetting("UseMRW"));
  // 280 is the eject notice's template; no answer is queued for it here.
  EXPECT_EQ(std::string::npos, ResponderTranscript().find("dialog|280|")) << ResponderTranscript();
  // The core keeps them for the application's next start.
  CloseWindow();
  ASSERT_TRUE(OpenWindow());
  EXPECT_TRUE(Switches().VerifyAfterFormat);
  EXPECT_EQ(1, Dialog->m_VerifyRW);
}

// Changing the blank-disc mount with a disc in the drive shows the notice once, until the user
// ticks its box.
TEST_F(OptionsDialog, BlankMountChangeShowsTheEjectNoticeUntilTurnedOff) {
  // The loop value is the state given to the notice's box 1133. The first pass leaves it clear, so
  // the notice must return; the second ticks it.
  for (const char* mount : {"0", "1"}) {
    const disc::DriverSwitches before = Switches();
    // Box 1172 is the inverse of NoBlankMount, so giving it the switch's present value flips the
    // switch: with NoBlankMount on, "check 1172 1" turns it off.
    const std::string state = before.NoBlankMount ? "1" : "0";
    Answer("dialog", "id=110", "tab 2; check 1172 " + state + "; click 1");
    Answer("dialog", "id=280", std::string("ok 1133=") + mount);
    Settings();
    EXPECT_NE(before.NoBlankMount, Switches().NoBlankMount);
  }
  EXPECT_EQ(1u, StoredSetting("DontShowNeedEject"));
  const std::string transcript = ResponderTranscript();
  const size_t first = transcript.find("dialog|280|");
  ASSERT_NE(std::string::npos, first) << transcript;
  EXPECT_NE(std::string::npos, transcript.find("dialog|280|", first + 1)) << transcript;
  // Once turned off it stays quiet.
  GuiResponderReset(TRUE);
  // The transcript was emptied just above, so a notice found below can only come from this third
  // change.
  const std::string back = Switches().NoBlankMount ? "1" : "0";
  Answer("dialog", "id=110", "tab 2; check 1172 " + back + "; click 1");
  Settings();
  EXPECT_EQ(std::string::npos, ResponderTranscript().find("dialog|280|")) << ResponderTranscript();
}

// With only the music application, its two rows are offered and the others forced to a copy.
TEST_F(OptionsDialog, FileTypesPageOffersOnlyInstalledApplications) {
  OfferFileTypes();
  // The two rows get different entries, so one must store ask 0 with choice 0 and the other ask 1
  // with choice 2; a mix-up of the rows would show.
  GuiResponderQueueAnswer("dialog", "id=110", "tab 3; select 1113 3; select 1112 0; click 1", 0);
  Settings();
  // Ask flags: audio, MP3, video, DVD-Video, slide show, image, mixed.
  EXPECT_EQ(0u, StoredSetting("ShowAudioChoices"));
  EXPECT_EQ(1u, StoredSetting("ShowMP3AudioChoices"));
  for (const char* off : {"ShowVideoChoices", "ShowDVDChoices", "ShowSlideChoices", "ShowImageChoices"})
    EXPECT_EQ(0u, StoredSetting(off)) << off;
  EXPECT_EQ(0u, StoredSetting("AudioDefaultChoice"));
  EXPECT_EQ(2u, StoredSetting("MP3DefaultChoice"));
  // Rows without an application store choice 1, the copy, together with the ask flag 0 checked
  // above.
  for (const char* forced : {"VideoDefaultChoice", "SlideDefaultChoice", "ImageDefaultChoice", "DVD_VideoDefaultChoice"})
    EXPECT_EQ(1u, StoredSetting(forced)) << forced;
}

TEST_F(OptionsDialog, FileTypesRowsDisabledWithoutTheirApplication) {
  OfferFileTypes();
  OptionsRecord record = {};
  auto options = Open(&record);
  options->Tabs().ShowPage(3);
  // GetDlgItem finds only direct children, so the combo boxes are looked up in the page and not in
  // the dialog.
  HWND page = options->Tabs().FileTypes->m_hWnd;
  for (int combo : {1111, 1114, 1115, 1116}) EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, combo))) << combo;
  for (int combo : {1112, 1113}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, combo))) << combo;
  options->DestroyWindow();
}

// The flags are stored as 0 first, so a 1 can only come from the reset. The page is visited after
// the reset, so OK must also not write the old answers back.
TEST_F(OptionsDialog, ResetAsksEveryFileTypeQuestionAgain) {
  OfferFileTypes();
  for (const char* show : {"ShowAudioChoices", "ShowMP3AudioChoices"}) StoreDword(HKEY_CURRENT_USER, kSettingsKey, show, 0);
  Dialog->GetRegValues();
  GuiResponderQueueAnswer("dialog", "id=110", "click 1181; tab 3; click 1", 0);
  GuiResponderQueueAnswer("dialog", "id=218", "click 1", 0);
  Settings();
  EXPECT_NE(std::string::npos, ResponderTranscript().find("dialog|218|")) << ResponderTranscript();
  for (const char* show : {"ShowAudioChoices", "ShowMP3AudioChoices"}) EXPECT_EQ(1u, StoredSetting(show)) << show;
}

// Defaults act on the page whose tab has the focus, from the core's factory configuration.
TEST_F(OptionsDialog, DefaultsLoadTheFactoryValuesOfTheFocusedPage) {
  disc::DriverOptions factory = {};
  ASSERT_EQ(1, disc::GetFactoryConfig(&factory));
  OptionsRecord record = {};
  // Each field starts as the opposite of its factory value, so every check below needs a real
  // change.
  record.bPopUp = factory.DisplayOnInsert ? 0 : 1;
  record.bSysTray = factory.ShowTray ? 0 : 1;
  record.showWindow = factory.Hidden ? 1 : 0;
  record.WriteOnceOptions = ~factory.WriteOnceWord;
  auto options = Open(&record);
  COptionsTabCtrl& tabs = options->Tabs();
  HWND display = tabs.Display->m_hWnd;
  options->SendMessage(WM_COMMAND, IDC_DEFAULTS, 0);
  EXPECT_EQ(factory.DisplayOnInsert ? BST_CHECKED : BST_UNCHECKED, IsDlgButtonChecked(display, 1027));
  EXPECT_EQ(factory.ShowTray ? BST_CHECKED : BST_UNCHECKED, IsDlgButtonChecked(display, 1026));
  EXPECT_EQ(factory.Hidden ? BST_UNCHECKED : BST_CHECKED, IsDlgButtonChecked(display, 1073));
  // The eject page is untouched until its own tab has the focus.
  EXPECT_EQ(~factory.WriteOnceWord, tabs.Eject->WriteOnceWord);
  tabs.ShowPage(1);
  options->SendMessage(WM_COMMAND, IDC_DEFAULTS, 0);
  EXPECT_EQ(factory.WriteOnceWord, tabs.Eject->WriteOnceWord);
  EXPECT_EQ(factory.RewritableWord, tabs.Eject->RewritableWord);
  // Any value in bits 4-7 means close: 0x10 gives 1 and ticks 1178, while 0x01 gives 0. Button
  // 1030 must be enabled in the same cases.
  const bool close = ((factory.WriteOnceWord >> 4) & 0xF) != 0;
  EXPECT_EQ(close ? BST_CHECKED : BST_UNCHECKED, IsDlgButtonChecked(tabs.Eject->m_hWnd, 1178));
  EXPECT_EQ(close, IsWindowEnabled(GetDlgItem(tabs.Eject->m_hWnd, 1030)) != 0);
  options->DestroyWindow();
}

// The eject settings open only while the close choice is made.
TEST_F(OptionsDialog, EjectSettingsOpenOnlyWithTheCloseChoice) {
  // Button 1030 is clicked once under each choice. The click under 1177 must open nothing, so
  // dialog 232 may appear in the transcript only once.
  Answer("dialog", "id=110", "tab 1; click 1177; click 1030; click 1178; click 1030; click 1");
  Answer("dialog", "id=232", "cancel");
  Settings();
  const std::string transcript = ResponderTranscript();
  const size_t first = transcript.find("dialog|232|");
  ASSERT_NE(std::string::npos, first) << transcript;
  EXPECT_EQ(std::string::npos, transcript.find("dialog|232|", first + 1)) << transcript;
}

TEST_F(OptionsDialog, HelpOpensEachPagesTopic) {
  OfferFileTypes();
  OptionsRecord record = {};
  auto options = Open(&record);
  COptionsTabCtrl& tabs = options->Tabs();
  const struct {
    HWND Window;
    UINT Topic;
  } cases[] = {{options->m_hWnd, 110}, {tabs.Display->m_hWnd, 110}, {tabs.Eject->m_hWnd, 120},
               {tabs.Admin->m_hWnd, 300}, {tabs.FileTypes->m_hWnd, 290}};
  for (const auto& c : cases) {
    // Clearing the topic each time keeps an earlier value from passing, which matters as the first
    // two cases both expect 110.
    App_->m_lastHelpContext = 0;
    SendMessageA(c.Window, WM_COMMAND, IDC_OPTIONS_HELP, 0);
    EXPECT_EQ(c.Topic, App_->m_lastHelpContext);
  }
  options->DestroyWindow();
}

// Without the core's switches the administration page steps aside: OK writes nothing of it.
TEST_F(OptionsDialog, AdminPageWithoutTheSwitchesWritesNothing) {
  // Several holders may share the session, so it is released until none is left; only then does
  // reading the switches fail.
  while (disc::ReleaseApiSession(false, true) > 0) {
  }
  disc::DriverSwitches unread = {};
  ASSERT_EQ(0, disc::GetDriverSwitches(&unread));
  // 7 is a value no tick box would store, so finding it again proves that nothing was written.
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "VerifyRW", 7);
  OptionsRecord record = {};
  auto options = Open(&record);
  COptionsTabCtrl& tabs = options->Tabs();
  EXPECT_TRUE(tabs.Admin->Cancelled());
  // A change on another page shows that OK still works for the rest of the dialog.
  CheckDlgButton(tabs.Display->m_hWnd, 1031, BST_CHECKED);
  options->SendMessage(WM_OPTIONS_OK);
  EXPECT_EQ(1u, record.bOnTop);
  EXPECT_EQ(7u, StoredSetting("VerifyRW"));
  options->DestroyWindow();
  // TearDown writes the saved switches back, which needs the session open again.
  ASSERT_TRUE(disc::InitApiSession(Dialog->m_hWnd, &Dialog->m_volumeHandles, false));
}

// Lock, log-off and the disconnects end the dialog as declined: the record keeps its values.
TEST_F(OptionsDialog, SessionEndsCloseTheDialogDeclined) {
  for (WPARAM event : {2, 4, 6, 7}) {
    OptionsRecord record = {};
    auto options = Open(&record);
    // Had the dialog been accepted, this tick would reach the record as bOnTop 1.
    CheckDlgButton(options->Tabs().Display->m_hWnd, 1031, BST_CHECKED);
    options->SendMessage(WM_WTSSESSION_CHANGE, event, 1);
    Pump();
    EXPECT_FALSE(options->IsWindowVisible()) << event;
    EXPECT_EQ(0u, record.bOnTop) << event;
    // The declined modeless dialog is only checked to be hidden, so the test destroys its window
    // itself.
    options->DestroyWindow();
  }
}

TEST_F(OptionsDialog, ArrowKeysSwitchTabs) {
  OptionsRecord record = {};
  auto options = Open(&record);
  HWND display = options->Tabs().Display->m_hWnd;
  SetFocus(GetDlgItem(display, 1027));
  MSG right = {GetDlgItem(display, 1027), WM_KEYDOWN, VK_RIGHT, 0x014D0001, 0, {}};
  // The key goes through MFC's translation as one from the message queue would; SendMessage would
  // bypass that step. It is addressed to a control inside the page, not to the tab control.
  AfxTranslateAndDispatch(&right);
  Pump();
  EXPECT_EQ(1, options->Tabs().GetCurSel());
  EXPECT_TRUE(IsWindowVisible(options->Tabs().Eject->m_hWnd));
  EXPECT_FALSE(IsWindowVisible(display));
  options->DestroyWindow();
}

}  // namespace
}  // namespace test
