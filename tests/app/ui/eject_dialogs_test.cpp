// The eject dialog and the eject settings dialog on the application's resource library: what
// they show, the words they leave after the user's choices, and their end on session and power
// events.
#include <disc/app_strings.h>
#include <disc/driver_options.h>
#include <ui/dialog_drives.h>
#include <ui/eject_dialogs.h>

#include "main_window_fixture.h"
#include "responder_transcript.h"
#include "shown_dialog.h"
#include "window_golden.h"

namespace test {
namespace {

// Runs the eject dialog and the eject settings dialog modally and checks their controls, their
// return value and the option word they leave in the caller's variable. A word packs low option
// bits with one four-bit revision code per disc kind, built by the shift helpers. Tests reach a
// standing dialog in two ways: answers queued on the responder before DoModal, or
// WhileDialogStands, which inspects the window and ends it with a message. Queuing must come
// first, because DoModal returns only once the dialog has ended. The drive recorded as the eject
// dialog's own is global state, so the fixture clears it around each test.
constexpr DWORD kCd(DWORD Nibble) { return Nibble << 16; }
// The codes sit side by side: Blu-ray in bits 8 to 11, CD in 16 to 19, DVD in 20 to 23. So 0x10 |
// kCd(13) | kDvd(8) is 0x8D0010. An argument above 15 would spill into the neighbouring bits.
constexpr DWORD kDvd(DWORD Nibble) { return Nibble << 20; }
constexpr DWORD kBd(DWORD Nibble) { return Nibble << 8; }

class EjectDialogs : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    EjectDialogDrive = kNoDrive;
    GuiResponderReset(TRUE);
    DropQueuedQuit();
  }
  void TearDown() override {
    // Checked before the reset below, while the responder still holds this test's record; a dialog
    // or message box a test did not plan for fails it here.
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    EjectDialogDrive = kNoDrive;
    GuiResponderReset(FALSE);
    MainWindowTest::TearDown();
  }
  // Second is the write-once word and First the rewritable one; a null pointer leaves that half of
  // the dialog disabled. GroupMode 0 lets all three groups be edited, 2 only the DVD group.
  static INT_PTR RunSettings(DWORD* Second, DWORD* First, int GroupMode) {
    DropQueuedQuit();
    CEjectSettingsDlg dialog;
    dialog.SetOptions(Second, First, 0, 0, 0, GroupMode);
    return dialog.DoModal();
  }
  // The eject dialog as the write-once flow runs it for a CD (or with the group mode given).
  static INT_PTR RunEject(DWORD* Word, int GroupMode = 1, int SettingsLocked = 0, int UseFirstWord = 0) {
    // Repeated for each run, not just in SetUp, because table tests open several dialogs in a row
    // and a leftover quit request would end the next modal loop at once.
    DropQueuedQuit();
    CEjectDlg dialog;
    // The 4 is the drive number, which EjectDialogDrive is expected to hold while the dialog
    // stands.
    dialog.SetInfo(Word, SettingsLocked, GroupMode, 0, 4, 0, UseFirstWord, 0, 0);
    return dialog.DoModal();
  }
};

TEST(RevisionCodes, NibblesDecodeToListEntriesAndEntriesEncodeBack) {
  // Bit 4 is the ISO 9660 flag and does not change the entry: 9 and 13 both give entry 3. Code 3
  // shares entry 0 with code 2.
  const struct {
    DWORD Nibble;
    int Index;
  } rows[] = {{2, 0}, {1, 1}, {8, 2}, {9, 3}, {13, 3}, {0, 4}, {4, 4}, {11, 5}, {15, 5}, {3, 0}};
  for (const auto& row : rows) EXPECT_EQ(row.Index, ui::RevisionIndexOf(row.Nibble)) << row.Nibble;
  // The round trip starts from the entry, not the code, since several codes share an entry: 3
  // reads as entry 0, which encodes as 2.
  for (int index = 0; index < ui::kRevisionEntries; ++index) {
    for (bool flag : {false, true}) {
      const DWORD nibble = ui::RevisionNibbleOf(index, flag);
      EXPECT_EQ(index, ui::RevisionIndexOf(nibble)) << index;
      EXPECT_EQ(flag, (nibble & ui::kRevisionFlag) != 0) << index;
    }
  }
}

// The write-once word alone: 13 is code 9 ("2.5") with the flag, a group without a revision
// has its ISO 9660 box fixed on, and the rewritable word's area is disabled.
TEST_F(EjectDialogs, SettingsDialogShowsEachWordsGroupsAndDisablesAMissingWord) {
  DWORD writeOnce = 0x10 | kCd(13) | kDvd(8) | kBd(0);
  std::string controls;
  // The first callback opens the dialog and blocks, the second looks at it while it stands, and
  // the closing message then cancels it. The control list is copied out because the window is gone
  // by the time it is compared.
  const INT_PTR result = WhileDialogStands(
      232, "Eject settings", [&] { return RunSettings(&writeOnce, nullptr, 0); },
      [&](HWND Dialog) {
        controls = DialogControls(Dialog);
        ExpectWindowMatchesGolden(Dialog, "eject_settings_dialog");
      },
      WM_COMMAND, IDCANCEL);
  EXPECT_EQ(0, result);
  EXPECT_EQ(
      "  Static 1179 (17,13,437,29) \"Rewritable discs are closed with:\" disabled\n"
      "  Static 1193 (17,39,87,55) \"CD:\" disabled\n"
      "  ComboBox 1136 (94,35,269,56) \"\" disabled selected=-1 count=0\n"
      "  Button 1147 (283,37,440,53) \"ISO 9660 names too\" disabled\n"
      "  Static 1194 (17,68,87,84) \"DVD:\" disabled\n"
      "  ComboBox 1137 (94,65,269,86) \"\" disabled selected=-1 count=0\n"
      "  Button 1148 (283,66,440,82) \"ISO 9660 names too\" disabled\n"
      "  Static 1195 (17,97,87,113) \"Blu-ray:\" disabled\n"
      "  ComboBox 1138 (94,94,269,115) \"\" disabled selected=-1 count=0\n"
      "  Button 1149 (283,95,440,111) \"ISO 9660 names too\" disabled\n"
      "  Static 1180 (17,133,437,149) \"Write-once discs are closed with:\"\n"
      "  Static 1196 (17,159,87,175) \"CD:\"\n"
      "  ComboBox 1132 (94,156,269,177) \"UDF 2.5\" selected=3 count=6\n"
      "  Button 1144 (283,157,440,173) \"ISO 9660 names too\" checked\n"
      "  Static 1197 (17,188,87,204) \"DVD:\"\n"
      "  ComboBox 1133 (94,185,269,206) \"UDF 2.0 (recommended)\" selected=2 count=6\n"
      "  Button 1145 (283,186,440,202) \"ISO 9660 names too\"\n"
      "  Static 1198 (17,217,87,233) \"Blu-ray:\"\n"
      "  ComboBox 1135 (94,214,269,235) \"ISO 9660 only\" selected=4 count=6\n"
      "  Button 1146 (283,216,440,232) \"ISO 9660 names too\" disabled checked\n"
      "  Button 1192 (17,269,104,291) \"Defaults\"\n"
      "  Button 1 (157,269,244,291) \"OK\" default\n"
      "  Button 2 (255,269,342,291) \"Cancel\"\n"
      "  Button 1025 (353,269,440,291) \"Help\"\n",
      controls);
  // OK would have turned the Blu-ray code 0 into 4, as its forced box shows; after a cancel it
  // must still be 0.
  EXPECT_EQ(DWORD(0x10 | kCd(13) | kDvd(8)), writeOnce) << "cancel leaves the word";
}

// The user's choices through the controls, and the word OK leaves.
TEST_F(EjectDialogs, SettingsDialogWritesTheGroupsItMayEdit) {
  // OK also sets 0x10, which none of these starting words has. In the first row the untouched DVD
  // and Blu-ray codes go from 0 to 4 as well, giving 0x440410; in the second, ticking the box
  // turns CD code 2 into 2 | 4 = 6.
  const struct {
    const char* Name;
    DWORD Word;
    int GroupMode;
    const char* Answer;
    INT_PTR Result;
    DWORD After;
  } rows[] = {
      // A group without a revision (nibble 0) shows entry 4, whose ISO 9660 box is forced on.
      {"no revision checks the flag", kCd(9), 0, "set 1132 \"ISO 9660 only\"; click 1", 1,
       0x10 | kCd(4) | kDvd(4) | kBd(4)},
      {"the flag ticked by hand", kCd(2) | kDvd(8) | kBd(9), 0, "check 1144; click 1", 1,
       0x10 | kCd(6) | kDvd(8) | kBd(9)},
      // Nibble 3 reads as entry 0 but is written back as 2: the other groups are not rewritten.
      {"only the second group", kCd(3) | kDvd(9) | kBd(3), 2, "set 1133 \"UDF 1.5\"; click 1", 1,
       0x10 | kCd(3) | kDvd(1) | kBd(3)},
      {"cancel keeps the word", kCd(9) | 0x1, 0, "set 1132 \"UDF 1.02\"; click 2", 0, kCd(9) | 0x1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("dialog", "id=232", row.Answer, 0);
    // The dialog writes through the pointer, so it gets a copy and the row keeps its starting
    // value.
    DWORD word = row.Word;
    EXPECT_EQ(row.Result, RunSettings(&word, nullptr, row.GroupMode));
    EXPECT_EQ(row.After, word) << std::hex << word;
  }
}

TEST_F(EjectDialogs, DefaultsPutTheFactoryWordsInEvenWhenCancelled) {
  disc::DriverOptions factory = {};
  // The expected words depend on whether the factory configuration can be read. If not, the
  // rewritable word is expected to be 0 and the write-once word to keep its starting value.
  const bool read = disc::GetFactoryConfig(&factory) == 1;
  DWORD writeOnce = kCd(9) | 0x1, rewritable = kDvd(9) | 0x1;
  // 1192 is the Defaults button and 2 is Cancel. Defaults writes to the caller's words at once, so
  // the cancel that follows returns 0 without restoring them.
  GuiResponderQueueAnswer("dialog", "id=232", "click 1192; click 2", 0);
  EXPECT_EQ(0, RunSettings(&writeOnce, &rewritable, 0));
  EXPECT_EQ(read ? factory.RewritableWord : 0u, rewritable);
  EXPECT_EQ(read ? factory.WriteOnceWord : DWORD(kCd(9) | 0x1), writeOnce);
}

TEST_F(EjectDialogs, EjectDialogShowsTheWordsChoices) {
  DWORD word = 0x1 | 0x10 | kCd(9);
  std::string controls;
  bool closeChecked = false, finaliseEnabled = false, promptChecked = false;
  // Starts as kNoDrive so that the later check for 4 can pass only if the value was read inside
  // the dialog.
  int drive = kNoDrive;
  const INT_PTR result = WhileDialogStands(
      130, "Eject the disc", [&] { return RunEject(&word); },
      [&](HWND Dialog) {
        controls = DialogControls(Dialog);
        closeChecked = IsDlgButtonChecked(Dialog, 1010) == BST_CHECKED;
        finaliseEnabled = IsWindowEnabled(GetDlgItem(Dialog, 1080));
        promptChecked = IsDlgButtonChecked(Dialog, 1004) == BST_CHECKED;
        drive = EjectDialogDrive;
        ExpectWindowMatchesGolden(Dialog, "eject_dialog");
      },
      WM_COMMAND, IDCANCEL);
  EXPECT_EQ(0, result);
  EXPECT_TRUE(closeChecked);
  EXPECT_TRUE(finaliseEnabled);
  EXPECT_TRUE(promptChecked);
  EXPECT_EQ(4, drive) << "the drive counts as the dialog's while it stands";
  EXPECT_EQ(kNoDrive, EjectDialogDrive.load());
  EXPECT_EQ(
      "  Static 1172 (17,13,402,42) \"The disc is about to be ejected. What should happen to it?\"\n"
      "  Button 1171 (24,48,402,64) \"Keep the session open: files can be added to the disc later\"\n"
      "  Button 1010 (24,71,402,87) \"Close the session: the disc can be read in other drives\" checked\n"
      "  Button 1080 (45,94,402,110) \"Finalise the disc: no more files can be added\"\n"
      "  Button 1013 (45,120,150,142) \"Settings...\"\n"
      "  Button 1004 (17,159,402,175) \"Ask every time a disc is ejected\" checked\n"
      "  Button 1 (112,195,199,217) \"Eject\" default\n"
      "  Button 2 (213,195,300,217) \"Cancel\"\n"
      "  Button 1007 (315,195,402,217) \"Help\"\n",
      controls);
}

TEST_F(EjectDialogs, EjectDialogStoresTheChoicesOnOk) {
  // Keeping the session open clears 0x10, so 0x90011 becomes 0x90001. Finalising adds 0x1000000 on
  // top of the close bit, and unticking the question clears 0x1. The CD code stays 9 throughout.
  const struct {
    const char* Name;
    DWORD Word;
    const char* Answer;
    INT_PTR Result;
    DWORD After;
  } rows[] = {
      {"keep clears the close", 0x1 | 0x10 | kCd(9), "click 1171; click 1", 1, 0x1 | kCd(9)},
      {"close and finalise", 0x1 | kCd(9), "click 1010; check 1080; click 1", 1, 0x1 | 0x10 | kCd(9) | 0x1000000},
      {"stop asking", 0x1 | 0x10 | kCd(9), "check 1004 0; click 1", 1, 0x10 | kCd(9)},
      {"cancel", 0x1 | 0x10 | kCd(9), "click 1171; click 2", 0, 0x1 | 0x10 | kCd(9)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    GuiResponderReset(TRUE);
    GuiResponderQueueAnswer("dialog", "id=130", row.Answer, 0);
    DWORD word = row.Word;
    EXPECT_EQ(row.Result, RunEject(&word));
    EXPECT_EQ(row.After, word) << std::hex << word;
  }
}

// Closing a DVD for playing asks first; No opens the settings and the dialog stays.
TEST_F(EjectDialogs, ClosingADvdIsConfirmedAndNoLeadsToTheSettings) {
  DWORD word = 0x1 | 0x10 | kCd(1) | kDvd(9);
  // Answers are used in order: OK raises the question, No opens the settings, entry 0 is picked
  // there, and a second OK ends the eject dialog. No second answer to the question is queued, so
  // that OK must pass without asking.
  GuiResponderQueueAnswer("dialog", "id=130", "click 1", 0);
  GuiResponderQueueAnswer("messagebox", "*", "no", 0);
  GuiResponderQueueAnswer("dialog", "id=232", "select 1133 0; click 1", 0);
  GuiResponderQueueAnswer("dialog", "id=130", "click 1", 0);
  EXPECT_EQ(1, RunEject(&word, 2));
  // Entry 0 encodes as 2 and the ISO 9660 box was clear, so the DVD code goes from 9 to 2. The CD
  // code stays 1 because group mode 2 edits only the DVD group.
  EXPECT_EQ(DWORD(0x1 | 0x10 | kCd(1) | kDvd(2)), word) << std::hex << word;
  const std::string shown = ResponderTranscript();
  EXPECT_NE(std::string::npos, shown.find(disc::AppString(57448))) << shown;
  EXPECT_NE(std::string::npos, shown.find("dialog|232|")) << shown;
}

TEST_F(EjectDialogs, LockedSettingsAreExplainedAndForceTheFirstCode) {
  DWORD word = 0x1 | 0x10 | kCd(9);
  // The Settings button brings a message box instead of dialog 232 and leaves the eject dialog
  // open, hence the second answer for 130.
  GuiResponderQueueAnswer("dialog", "id=130", "click 1013", 0);
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  GuiResponderQueueAnswer("dialog", "id=130", "click 1", 0);
  EXPECT_EQ(1, RunEject(&word, 1, 1));
  // The CD code changes from 9 to 1 although the user chose nothing, so a locked word can differ
  // after OK.
  EXPECT_EQ(DWORD(0x1 | 0x10 | kCd(1)), word) << std::hex << word;
  const std::string shown = ResponderTranscript();
  EXPECT_NE(std::string::npos, shown.find(disc::AppString(57430))) << shown;
  EXPECT_EQ(std::string::npos, shown.find("dialog|232|")) << shown;
}

// Disconnects, log-off, lock and a suspend end both dialogs as declined; other events do not.
TEST_F(EjectDialogs, SessionAndPowerEventsEndTheDialogsAsDeclined) {
  // Session events 2 and 4 are the console and remote disconnects, 6 the log-off and 7 the lock;
  // power events 0 and 4 are the suspend query and the suspend itself.
  const struct {
    UINT Message;
    WPARAM Event;
  } rows[] = {{WM_WTSSESSION_CHANGE, 2}, {WM_WTSSESSION_CHANGE, 4}, {WM_WTSSESSION_CHANGE, 6},
              {WM_WTSSESSION_CHANGE, 7}, {WM_POWERBROADCAST, 0},    {WM_POWERBROADCAST, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.Message) + " " + std::to_string(row.Event));
    // No answers are queued here, so the message alone has to end the dialog.
    GuiResponderReset(FALSE);
    DWORD word = 0x1 | 0x10 | kCd(9);
    EXPECT_EQ(0, WhileDialogStands(130, "Eject the disc", [&] { return RunEject(&word); }, [](HWND) {}, row.Message,
                                   row.Event));
    EXPECT_EQ(DWORD(0x1 | 0x10 | kCd(9)), word);
    // Power rows stop here; the settings dialog is run for the session events only.
    if (row.Message != WM_WTSSESSION_CHANGE) continue;
    EXPECT_EQ(0, WhileDialogStands(232, "Eject settings", [&] { return RunSettings(&word, nullptr, 0); },
                                   [](HWND) {}, row.Message, row.Event));
  }
}

}  // namespace
}  // namespace test
