// The hand-off of a drop onto a blank disc to another of the maker's applications: the file
// rules and the remembered choices decide, the user's answer is kept only when it is a choice,
// and the program started receives each dropped path as one argument.
#include <disc/file_rules.h>
#include <disc/hand_off.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hand_off_machine.h"

namespace {

using Words = std::vector<std::string>;

constexpr char kRulesFolder[] = "C:\\Program Files\\Hand Off";
constexpr char kSettingsKey[] = "Software\\Korvane\\Tovanel\\Settings";
constexpr char kCantrelKey[] = "Software\\Korvane\\hvc9\\Cantrel";
// Drives are numbered from A as 0, so M is 12; the started programs see it again as a letter in
// their arguments.
constexpr int kDriveM = 'M' - 'A';

// The main window's part: scripted answers, and what it was asked.
struct ScriptedUi : disc::HandOffUi {
  // Unless a test sets an answer, the question counts as closed, so a question nobody expected
  // starts no program.
  int Answer = disc::kChoiceClosed;
  bool ConfirmAnswer = true;
  std::vector<disc::DataChoiceRequest> Asked;
  int Confirmations = 0;
  std::vector<int> Marked;
  // The request is copied before the answer is given, so a test can check afterwards how often the
  // user was asked, with which message and with which entry preselected.
  int AskDataChoice(const disc::DataChoiceRequest& Request) override {
    Asked.push_back(Request);
    return Answer;
  }
  bool ConfirmManyFiles() override {
    ++Confirmations;
    return ConfirmAnswer;
  }
  void HideDriveWindow(int) override {}
  void RestoreZOrder() override {}
  void MarkForDvdVideoOrder(int Drive) override { Marked.push_back(Drive); }
};

// Only the content type and the file count vary between tests. The sizes stay fixed at 100 KB
// against 700000 KB of space, so a drop is never short of room.
disc::HandOffScan ScanOf(uint32_t Type, uint32_t Files = 1) {
  disc::HandOffScan scan;
  scan.ContentType = Type;
  scan.FileCount = Files;
  scan.TotalKb = 100;
  scan.SpaceKb = 700000;
  scan.OverheadKb = 2;
  return scan;
}

class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    Apps_.emplace();
    ClearSettings();
    disc::ClearFileRules();
    disc::SetHandOffUi(&Ui_);
    GuiResponderReset(TRUE);
    CreateDirectoryA(kRulesFolder, nullptr);
  }
  void TearDown() override {
    GuiResponderReset(FALSE);
    // The hand-off holds a bare pointer to a member of this fixture, so it is taken back before
    // the fixture goes away.
    disc::SetHandOffUi(nullptr);
    disc::ClearFileRules();
    ClearSettings();
    Apps_.reset();
    for (const char* file : {"\\FileRules.XML", "\\a.wav"}) DeleteFileA((kRulesFolder + std::string(file)).c_str());
    RemoveDirectoryA(kRulesFolder);
    // The drops stay the test's property through every hand-off and are freed only here, after the
    // last call that could read them.
    for (HDROP drop : Drops_) GlobalFree(drop);
  }
  static void ClearSettings() {
    test::RemoveTree(HKEY_CURRENT_USER, kSettingsKey);
    test::RemoveTree(HKEY_CURRENT_USER, kCantrelKey);
  }
  // Asking is 1 when the question is to be shown and 0 when the remembered choice is to be
  // followed silently. Remembered is the number of that choice.
  static void Remember(const char* Ask, const char* Choice, DWORD Asking, DWORD Remembered) {
    test::StoreDword(HKEY_CURRENT_USER, kSettingsKey, Ask, Asking);
    test::StoreDword(HKEY_CURRENT_USER, kSettingsKey, Choice, Remembered);
  }
  // A value that is missing or not four bytes long reads as 0xDEAD, which cannot be mistaken for
  // the 0, 1 and 2 that the tests expect.
  static DWORD Setting(const char* Name) {
    const test::StoredValue v = test::ReadStored(HKEY_CURRENT_USER, kSettingsKey, Name);
    DWORD number = 0xDEAD;
    if (v.Found && v.Bytes.size() == sizeof number) std::memcpy(&number, v.Bytes.data(), sizeof number);
    return number;
  }
  // A failed assertion here leaves only this helper; the calling test is marked as failed but runs
  // on.
  static void Rules(const std::string& Body) {
    ASSERT_TRUE(test::WriteText(std::string(kRulesFolder) + "\\FileRules.XML", "<RULES>" + Body + "</RULES>"));
    ASSERT_TRUE(disc::LoadFileRules(kRulesFolder));
  }
  HDROP Drop(const std::vector<std::string>& Names) { return Drops_.emplace_back(test::MakeDrop(Names)); }
  // The first call only asks for the size and the second fills the buffer. Returning through c_str
  // ends the text at its first zero, so the padding is not part of what the tests search.
  static std::string Transcript() {
    std::string text(GuiResponderTranscript(nullptr, 0), '\0');
    GuiResponderTranscript(text.data(), static_cast<DWORD>(text.size()));
    return text.c_str();
  }

  ScriptedUi Ui_;
  std::optional<test::MakerApps> Apps_;
  std::vector<HDROP> Drops_;
};

// A file type the rules hand to a program of their own: its command-line template gets the
// dropped path as one argument, however the path is written.
TEST_F(HandOff, AnApplicationRecordGetsTheDroppedFileAsOneArgument) {
  // The disc copier that takes images when there is no application record is installed too, so the
  // record's program is started although the other one is available.
  Apps_->Install("Dupliva9.exe");
  const std::string copier = Apps_->Install("Copier.exe");
  Rules("<EXTENSION name=\"ISO\" type=\"Image\"/>"
        "<APP name=\"Copier\" executable=\"Copier.exe\" method=\"COMMLINE\" commandline=\"/burn |p| /to |t|\""
        " filetype=\"Image\"/><ENABLE/>");
  Remember("ShowImageChoices", "ImageDefaultChoice", 0, 0);
  // The spaces would split the path if it were not quoted, and the inner quotes would end the
  // quoting if they were not escaped. Four recorded arguments, with the path unchanged as the
  // second, show that neither happened.
  const std::string image = "C:\\My Images\\disc \"one\" & two.iso";
  EXPECT_EQ(disc::kHandOffDone, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleImage), Drop({image}), false));
  EXPECT_EQ((Words{"/burn", image, "/to", "M:\\"}), test::MakerApps::ArgumentsOf(copier));
  EXPECT_TRUE(Ui_.Asked.empty());
}

TEST_F(HandOff, OneImageGoesToTheDiscCopierAndTwoAreCopied) {
  const std::string dupliva = Apps_->Install("Dupliva9.exe");
  Rules("<EXTENSION name=\"ISO\" type=\"Image\"/><ENABLE/>");
  Remember("ShowImageChoices", "ImageDefaultChoice", 0, 0);
  const std::string image = "C:\\Images\\backup 1.iso";
  EXPECT_EQ(disc::kHandOffDone, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleImage), Drop({image}), false));
  // Without an application record the arguments are fixed, and the target is written M: with no
  // backslash, unlike the |t| of a template.
  EXPECT_EQ((Words{"/burn", "/source", image, "/target", "M:"}), test::MakerApps::ArgumentsOf(dupliva));
  // The question is switched on again so that the empty Asked list below means something: two
  // images are copied without asking even though the settings would allow a question.
  Remember("ShowImageChoices", "ImageDefaultChoice", 1, 0);
  EXPECT_EQ(disc::kHandOffPlainCopy,
            disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleImage, 2), Drop({image, "C:\\Images\\b.iso"}), false));
  EXPECT_TRUE(Ui_.Asked.empty());
  // This check works because ArgumentsOf deleted the record of the first start; a record found now
  // could only come from a second one.
  EXPECT_FALSE(test::MakerApps::WasStarted(dupliva));
}

// What the user answers the data-choice question: only a choice is remembered; closing the
// question (Escape) cancels like its cancel button and leaves the settings as they were.
TEST_F(HandOff, OnlyAChoiceIsActedOnAndRemembered) {
  const std::string cantrel = Apps_->Install("Cantrel9.exe");
  Rules("<EXTENSION name=\"WAV\" type=\"Audio\"/><ENABLE/>");
  const std::string wave = std::string(kRulesFolder) + "\\a.wav";
  ASSERT_TRUE(test::WriteText(wave, "RIFF"));
  // An answer is the number of the chosen entry, with a bit added for not asking again. Entry 1
  // copies and is stored as 1 with asking left on. Entry 0 with the bit starts the program and
  // stores 0 in both settings. Cancelling with the bit set still stores nothing, so the bit counts
  // only together with a choice.
  const struct {
    int Answer;
    int Result;
    bool Started;
    DWORD Ask, Remembered;
  } rows[] = {
      {disc::kChoiceClosed, disc::kHandOffDone, false, 1, 2},
      {disc::kChoiceCancelled, disc::kHandOffDone, false, 1, 2},
      {disc::kChoiceCancelled | disc::kChoiceDontAskAgain, disc::kHandOffDone, false, 1, 2},
      {1, disc::kHandOffPlainCopy, false, 1, 1},
      {0 | disc::kChoiceDontAskAgain, disc::kHandOffDone, true, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Answer);
    // The settings are put back for each row, since an earlier row may have changed them. The
    // remembered 2 differs from every choice in the table, so an unwanted write would show.
    Remember("ShowAudioChoices", "AudioDefaultChoice", 1, 2);
    Ui_.Answer = row.Answer;
    Ui_.Asked.clear();
    EXPECT_EQ(row.Result, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleAudio), Drop({wave}), false));
    ASSERT_EQ(1u, Ui_.Asked.size());
    EXPECT_EQ(57394u, Ui_.Asked[0].messageId);
    EXPECT_EQ(0u, Ui_.Asked[0].defaultChoice);  // a remembered 2 is shown as the first choice
    EXPECT_EQ(row.Ask, Setting("ShowAudioChoices"));
    EXPECT_EQ(row.Remembered, Setting("AudioDefaultChoice"));
    if (row.Started) {
      const Words arguments = test::MakerApps::ArgumentsOf(cantrel);
      ASSERT_EQ(1u, arguments.size());
      ASSERT_EQ(0u, arguments[0].find("/InfoFile:")) << arguments[0];
      // The prefix /InfoFile: is ten characters long, so the rest of the argument is the path of a
      // file that lists the dropped files for the program.
      EXPECT_NE(std::string::npos, test::ReadText(arguments[0].substr(10)).find("<File path=\"" + wave + "\"/>"));
    } else {
      EXPECT_FALSE(test::MakerApps::WasStarted(cantrel));
    }
  }
}

TEST_F(HandOff, ManyFilesAreConfirmedBeforeTheMusicProgramTakesThem) {
  const std::string cantrel = Apps_->Install("Cantrel9.exe");
  Rules("<EXTENSION name=\"WAV\" type=\"Audio\"/><ENABLE/>");
  Ui_.Answer = 0;
  Ui_.ConfirmAnswer = false;
  // The count of 150 comes from the scan and not from the drop, which names a single path.
  // Refusing the confirmation ends the drop as done: nothing is started, and the files are not
  // copied instead.
  EXPECT_EQ(disc::kHandOffDone, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleAudio, 150), Drop({"C:\\a"}), false));
  EXPECT_EQ(1, Ui_.Confirmations);
  EXPECT_FALSE(test::MakerApps::WasStarted(cantrel));
  Ui_.ConfirmAnswer = true;
  EXPECT_EQ(disc::kHandOffDone, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleAudio, 150), Drop({"C:\\a"}), false));
  EXPECT_EQ(2, Ui_.Confirmations);
  // However many files were counted, the program gets one argument, because the files are listed
  // in the information file.
  EXPECT_EQ(1u, test::MakerApps::ArgumentsOf(cantrel).size());
}

// Drops that are copied without a question: no switch in the rules, no main window, content
// of no kind, and audio when the music program that would take it is not installed (the
// authoring program being there changes nothing).
TEST_F(HandOff, DropsCopiedWithoutAsking) {
  Apps_->Install("Fabrin9.exe");
  Rules("<EXTENSION name=\"WAV\" type=\"Audio\"/><EXTENSION name=\"ISO\" type=\"Image\"/>");
  // The image is copied because these rules have no ENABLE element; the rules loaded next do have
  // it, so the later cases need other reasons.
  EXPECT_EQ(disc::kHandOffPlainCopy, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleImage), Drop({"C:\\a.iso"}), false));
  Rules("<EXTENSION name=\"WAV\" type=\"Audio\"/><ENABLE/>");
  for (uint32_t type : {0u, disc::kContentNoFile, disc::kRuleAudio})
    EXPECT_EQ(disc::kHandOffPlainCopy, disc::HandleScanInfo(kDriveM, ScanOf(type), Drop({"C:\\a.wav"}), false)) << type;
  // The window is taken away before the music program is installed. From here on the rules, the
  // content and the program would all allow a hand-off, which leaves the missing window as the
  // only reason to copy.
  disc::SetHandOffUi(nullptr);
  Apps_->Install("Cantrel9.exe");
  EXPECT_EQ(disc::kHandOffPlainCopy, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleAudio), Drop({"C:\\a.wav"}), false));
  EXPECT_TRUE(Ui_.Asked.empty());
}

// A program that does not start, and a record the hand-off cannot run, are told to the user.
TEST_F(HandOff, AFailedStartIsReported) {
  Apps_->Install("Dupliva9.exe");
  // One answer is queued for each of the two messages below. They must be waiting before the
  // hand-off runs, because a message box holds up the call until it is answered.
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "ok", 0));
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "ok", 0));
  Remember("ShowImageChoices", "ImageDefaultChoice", 0, 0);
  Rules("<EXTENSION name=\"ISO\" type=\"Image\"/><APP name=\"Gone\" executable=\"Gone.exe\" method=\"COMMLINE\""
        " commandline=\"|p|\" filetype=\"Image\"/><ENABLE/>");
  EXPECT_EQ(disc::kHandOffDone, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleImage), Drop({"C:\\a.iso"}), false));
  EXPECT_NE(std::string::npos, Transcript().find("M57480 Gone.exe")) << Transcript();
  // This time the program is installed and only the TEXT method stands in the way, so the user
  // gets a different message from the one for a failed start.
  Rules("<EXTENSION name=\"ISO\" type=\"Image\"/><APP name=\"Text\" executable=\"Dupliva9.exe\" method=\"TEXT\""
        " filetype=\"Image\"/><ENABLE/>");
  EXPECT_EQ(disc::kHandOffDone, disc::HandleScanInfo(kDriveM, ScanOf(disc::kRuleImage), Drop({"C:\\a.iso"}), false));
  EXPECT_NE(std::string::npos, Transcript().find("M57425")) << Transcript();
  // Both queued answers were used, so each of the two failures showed its message.
  EXPECT_EQ(0u, GuiResponderUnanswered());
}

// On a DVD the MP3 question lacks the audio-disc choice: the answers keep their meaning on CD.
TEST_F(HandOff, TheMp3ChoiceOnADvdKeepsItsMeaningOnCd) {
  const std::string cantrel = Apps_->Install("Cantrel9.exe");
  // The output setting starts at 0, so the 5613 read below must have been written by the hand-off.
  test::StoreDword(HKEY_CURRENT_USER, kCantrelKey, "nOutput", 0);
  Rules("<EXTENSION name=\"MP3\" type=\"MP3\"/><ENABLE/>");
  // Remembered choices are numbered as on a CD, where the audio disc comes first. On a DVD that
  // entry is missing and the others move up by one: the remembered 1 is preselected as 0, answer 0
  // is stored as 1, and answer 1 is stored as 2.
  Remember("ShowMP3AudioChoices", "MP3DefaultChoice", 1, 1);
  Ui_.Answer = 0;
  const uint32_t mp3 = disc::kRuleAudio | disc::kRuleMp3;
  EXPECT_EQ(disc::kHandOffDone, disc::HandleScanInfo(kDriveM, ScanOf(mp3), Drop({"C:\\a.mp3"}), true));
  ASSERT_EQ(1u, Ui_.Asked.size());
  EXPECT_EQ(57432u, Ui_.Asked[0].messageId);
  EXPECT_EQ(0u, Ui_.Asked[0].defaultChoice);
  EXPECT_EQ(1u, test::MakerApps::ArgumentsOf(cantrel).size());
  const test::StoredValue output = test::ReadStored(HKEY_CURRENT_USER, kCantrelKey, "nOutput");
  // The size is checked first because the next line reads the bytes as a number.
  ASSERT_EQ(sizeof(DWORD), output.Bytes.size());
  EXPECT_EQ(5613u, *reinterpret_cast<const DWORD*>(output.Bytes.data()));
  EXPECT_EQ(1u, Setting("MP3DefaultChoice"));
  EXPECT_EQ(1u, Setting("ShowMP3AudioChoices"));
  // Its second entry copies.
  Ui_.Answer = 1;
  EXPECT_EQ(disc::kHandOffPlainCopy, disc::HandleScanInfo(kDriveM, ScanOf(mp3), Drop({"C:\\a.mp3"}), true));
  EXPECT_EQ(2u, Ui_.Asked.size());
  EXPECT_EQ(2u, Setting("MP3DefaultChoice"));
  // The first start's record was removed when its arguments were read, so this speaks for the
  // second drop alone.
  EXPECT_FALSE(test::MakerApps::WasStarted(cantrel));
}

}  // namespace
