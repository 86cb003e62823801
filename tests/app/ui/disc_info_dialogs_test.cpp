// The volume name, properties, About and scan-tool dialogs: what they show, what the user's
// answers change on the disc, and the refusals before anything is written.
#include <disc/app_strings.h>
#include <ui/disc_info_dialogs.h>

#include "../disc/registry_keys.h"
#include "main_window_events_fixture.h"
#include "responder_transcript.h"
#include "shown_dialog.h"
#include "window_golden.h"

namespace test {
namespace {

// The refusal of a volume name, as far as the transcript shows it unchanged.
constexpr char kRefusedNameText[] = "A volume name has at most 30 characters";
// The About test writes its values under this key and TearDown removes the whole key, so no other
// test finds a version recorded.
constexpr char kVersionKey[] = "SOFTWARE\\Brimlet\\Tovanel\\CurrentVersion\\All";

// Each row pins a boundary of the scaling. 1572864 bytes read "1,572", a division by 1000 (1024
// would give 1,536), while 1ull << 30 reads "1,024", a division by 2^20. A change of either
// divisor shows up here.
TEST(DiscSizeTexts, BytesAreScaledAndWrittenInTheUsersFormat) {
  const struct {
    uint64_t Bytes;
    const char* Value;
    UINT Unit;
  } rows[] = {
      {3ull << 30, "3.00", 170},     // gigabytes with two decimals while the value is short
      {1572864, "1,572", 162},       // megabytes only from two on
      {1ull << 30, "1,024", 161},    // exactly one gigabyte stays in megabytes
      {1999, "1,999", 163},
      {uint64_t(2.5 * (1ull << 30)), "2.50", 170},
      {700ull << 30, "700.00", 170},
  };
  for (const auto& row : rows) {
    const ui::ScaledSize scaled = ui::ScaleBytes(row.Bytes);
    EXPECT_EQ(row.Value, scaled.Value) << row.Bytes;
    EXPECT_EQ(row.Unit, scaled.Unit) << row.Bytes;
  }
  EXPECT_EQ("4,700,372,992", ui::GroupedInteger(4700372992ull));
}

// Dialogs here run modally, so a test either queues the responder's answers before opening one, or
// uses WhileDialogStands to look at the open dialog and then close it with a message.
class DiscInfoDialogs : public MainWindowEvents {
 protected:
  void SetUp() override {
    MainWindowEvents::SetUp();
    GuiResponderReset(TRUE);
    // A quit message left in the thread's queue would end the next modal loop as soon as it was
    // read, before any answer was used.
    DropQueuedQuit();
  }
  void TearDown() override {
    // An answer still queued means that a dialog or box the test counted on never came up, even if
    // its other checks passed.
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    RemoveTree(HKEY_LOCAL_MACHINE, kVersionKey);
    MainWindowEvents::TearDown();
  }
  // Returns 1 when the dialog is accepted and 0 when it is declined. Label supplies the name first
  // shown and must outlive the call.
  static INT_PTR RunVolName(std::string* Label) {
    DropQueuedQuit();
    CVolName dialog;
    dialog.Init('E', Label);
    return dialog.DoModal();
  }
  // SendMessageA returns only after the command is handled, including any modal dialog it opens,
  // so answers must be queued before this call.
  void PressCommand(int Id) { SendMessageA(Dialog->m_hWnd, WM_COMMAND, MAKEWPARAM(Id, BN_CLICKED), 0); }
  // The query's result is ignored and the buffer starts empty, so callers that poll can treat a
  // volume not yet readable as one without the expected name.
  static std::string DiscLabel() {
    char label[64] = "";
    GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0);
    return label;
  }
};

// The Blu-ray rows carry a CD flag as well: 0x400000 | 0x10 must give "BD-R", where 0x10 alone
// gives "CD-R". No flags at all give an empty text, not a default type.
TEST_F(DiscInfoDialogs, MediaTypesFollowTheFlagsAndBlurayWinsOverAll) {
  const struct {
    uint32_t Flags;
    const char* Text;
  } rows[] = {{0x10, "CD-R"},        {0x20, "CD-RW"},      {0x800 | 0x200000, "DVD-R DL"}, {0x2000, "DVD+R"},
              {0x400000 | 0x10, "BD-R"}, {0x400000 | 0x20, "BD-RE"}, {0, ""}};
  for (const auto& row : rows) EXPECT_EQ(row.Text, ui::MediaTypeText(row.Flags)) << std::hex << row.Flags;
}

TEST_F(DiscInfoDialogs, VolumeNameDialogShowsTheDrivesName) {
  std::string label = "HOLIDAY";
  std::string controls;
  // The controls can be read only while the window exists, so the callback copies their text out
  // and the checks on it follow after IDCANCEL has closed the dialog.
  const INT_PTR result = WhileDialogStands(
      180, "Volume name", [&] { return RunVolName(&label); },
      [&](HWND Dialog) {
        controls = DialogControls(Dialog);
        ExpectWindowMatchesGolden(Dialog, "volume_name_dialog");
      },
      WM_COMMAND, IDCANCEL);
  EXPECT_EQ(0, result);
  EXPECT_EQ("HOLIDAY", label);
  EXPECT_NE(std::string::npos, controls.find("\"The volume name of the disc in drive E:")) << controls;
  EXPECT_NE(std::string::npos, controls.find("Edit 1014")) << controls;
  EXPECT_NE(std::string::npos, controls.find("\"HOLIDAY\"")) << controls;
}

// A name with a refused character, or one the disc already has, never starts a rename.
TEST_F(DiscInfoDialogs, VolumeNameRefusalsAndTheSameNameLeaveTheDiscAlone) {
  // A refused name leaves the dialog open, so those rows need a second answer to cancel it. The
  // same name accepted returns 1 with the label unchanged, so the result alone does not tell that
  // a name is new.
  const struct {
    const char* Name;
    const char* Answers[2];
    INT_PTR Result;
    bool Refused;
  } rows[] = {
      {"a slash", {"set 1014 \"WORK/2026\"; click 1", "click 2"}, 0, true},
      {"a dot", {"set 1014 \"V1.2\"; click 1", "click 2"}, 0, true},
      {"the same name", {"click 1", nullptr}, 1, false},
      {"cancelled", {"set 1014 \"OTHER\"; click 2", nullptr}, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Without a reset for each row, the refusal text of the slash row would still be in the
    // transcript when the rows without a refusal check that it is absent.
    GuiResponderReset(TRUE);
    for (const char* answer : row.Answers)
      if (answer) GuiResponderQueueAnswer("dialog", "id=180", answer, 0);
    // The box comes up between the two dialog answers although it is queued last: answers are
    // matched by kind and pattern, not by one common order.
    if (row.Refused) GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
    std::string label = "HOLIDAY";
    EXPECT_EQ(row.Result, RunVolName(&label));
    EXPECT_EQ("HOLIDAY", label);
    EXPECT_EQ(row.Refused, ResponderTranscript().find(kRefusedNameText) != std::string::npos)
        << ResponderTranscript();
  }
}

TEST_F(DiscInfoDialogs, SessionEventsEndTheVolumeNameDialogAsDeclined) {
  // With WM_WTSSESSION_CHANGE these values are console disconnect, remote disconnect, logoff and
  // lock. The event is sent in place of IDCANCEL, so the 0 must come from the dialog's own
  // handling of it.
  for (WPARAM event : {2, 4, 6, 7}) {
    GuiResponderReset(FALSE);
    std::string label = "HOLIDAY";
    EXPECT_EQ(0, WhileDialogStands(180, "Volume name", [&] { return RunVolName(&label); }, [](HWND) {},
                                   WM_WTSSESSION_CHANGE, event))
        << event;
  }
}

// The rename command on a mounted disc: the new name reaches the disc and the window's text.
TEST_F(DiscInfoDialogs, RenameCommandWritesTheNewNameToTheDisc) {
  // Declared ahead of the first ASSERT so that its destructor also runs when one of them returns
  // early.
  MachineDiscBack back;
  ASSERT_TRUE(OpenWindow());
  // A fatal failure inside the helper returns only from the helper; the macro stops this test too,
  // which would otherwise go on without a disc.
  ASSERT_NO_FATAL_FAILURE(InsertFormattedDisc("ui-rename-cdrw"));
  ASSERT_TRUE(PumpUntil([] { return disc::IsDriveMounted(kRecorderDrive, nullptr, nullptr) == 1; }, "the mount"));
  // The command acts on the window's chosen drive, which can follow the mount with a delay, so
  // both are waited for.
  ASSERT_TRUE(PumpUntil([&] { return Dialog->CurrentDrive() == kRecorderDrive; }, "E: chosen"));
  GuiResponderReset(TRUE);
  // 34 characters typed: the edit takes 30.
  GuiResponderQueueAnswer("dialog", "id=180", "set 1014 \"TRIP TO THE MOUNTAINS IN AUTUMN 26\"; click 1", 0);
  DropQueuedQuit();
  PressCommand(1900);
  EXPECT_NE(std::string::npos, ResponderTranscript().find("dialog|180|")) << ResponderTranscript();
  // The window must have the name by the time the command returns, while the disc may take it
  // later and is polled with messages pumped.
  EXPECT_EQ("TRIP TO THE MOUNTAINS IN AUTUM", Dialog->VolumeName());
  EXPECT_TRUE(PumpUntil([] { return DiscLabel() == "TRIP TO THE MOUNTAINS IN AUTUM"; }, "the new name on the disc"))
      << DiscLabel();
}

TEST_F(DiscInfoDialogs, PropertiesShowTheDiscAndRefuseABadName) {
  const auto run = [](CPropertiesDlg* Properties) {
    Properties->mediaFlags = 0x20;  // CD-RW
    Properties->drive = kRecorderDrive;
    Properties->capacityBytes = 3ull << 30;
    Properties->freeBytes = 1572864;
    Properties->usedBytes = Properties->capacityBytes - Properties->freeBytes;
    Properties->label = "HOLIDAY";
    Properties->fileSystemName = "UDF";
    return Properties->DoModal();
  };
  CPropertiesDlg properties;
  std::string controls;
  WhileDialogStands(
      200, "Properties of drive E:", [&] { return run(&properties); },
      [&](HWND Dialog) {
        controls = DialogControls(Dialog);
        ExpectWindowMatchesGolden(Dialog, "properties_dialog");
      },
      WM_COMMAND, IDCANCEL);
  // The quotes make each search match a control's whole text. Capacity appears both in full and as
  // 3.00 GB; the 1,572 KB are the free bytes.
  for (const char* shown : {"\"CD-RW\"", "\"UDF\"", "\"3,221,225,472\"", "\"3.00\"", "\"GB\"", "\"1,572\"",
                            "\"KB\"", "\"HOLIDAY\""})
    EXPECT_NE(std::string::npos, controls.find(shown)) << shown << "\n" << controls;

  // The name is put into the edit as it stands (typing would go where the keyboard focus is).
  GuiResponderReset(TRUE);
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  CPropertiesDlg refused;
  // Only IDCANCEL closes this dialog, yet the refusal is expected: the name is checked without OK
  // being pressed.
  WhileDialogStands(
      200, "Properties of drive E:", [&] { return run(&refused); },
      [](HWND Dialog) { SetDlgItemTextA(Dialog, 1042, "BAD*NAME"); }, WM_COMMAND, IDCANCEL);
  EXPECT_EQ("HOLIDAY", std::string(refused.label.GetString()));
  // The box is written to the transcript once the dialog that owned it is gone.
  EXPECT_TRUE(WaitUntil([] { return ResponderTranscript().find(kRefusedNameText) != std::string::npos; },
                        "the refusal in the transcript"))
      << ResponderTranscript();
}

TEST_F(DiscInfoDialogs, BlankDiscShowsNoSizesAndNoFileSystem) {
  CPropertiesDlg properties;
  properties.mediaFlags = 0x10;
  properties.blank = 1;
  // Both sizes are set to 700 MB on purpose: if the blank flag were ignored, "700" would appear
  // among the controls. The drive is left unset, and index 0 gives the A: in the title.
  properties.capacityBytes = properties.freeBytes = 700ull << 20;
  std::string controls;
  WhileDialogStands(
      200, "Properties of drive A:", [&] { return properties.DoModal(); },
      [&](HWND Dialog) { controls = DialogControls(Dialog); }, WM_COMMAND, IDCANCEL);
  EXPECT_NE(std::string::npos, controls.find("Static 1046 (")) << controls;
  EXPECT_NE(std::string::npos, controls.find("\"None\"")) << controls;
  EXPECT_EQ(std::string::npos, controls.find("\"700\"")) << controls;
  EXPECT_NE(std::string::npos, controls.find("Static 1067 (")) << controls;
}

TEST_F(DiscInfoDialogs, AboutBoxShowsTheRecordedVersion) {
  StoreText(HKEY_LOCAL_MACHINE, kVersionKey, "BuildVersion", "5.2");
  StoreText(HKEY_LOCAL_MACHINE, kVersionKey, "BuildLang", "09");
  // Of these 32 characters the box shows the first 24, ending in "THA", and the build name in
  // brackets still follows them.
  StoreText(HKEY_LOCAL_MACHINE, kVersionKey, "BuildOEM", "A_VERY_LONG_OEM_NAME_THAT_IS_CUT");
  StoreText(HKEY_LOCAL_MACHINE, kVersionKey, "BuildName", "Harbour");
  std::string controls;
  WhileDialogStands(
      102, "About Tovanel",
      [] {
        CAboutBoxDlg about;
        about.Show();
        // The box's Show gives no result to check, so a fixed value fills the return that
        // WhileDialogStands expects of its callback.
        return INT_PTR(1);
      },
      [&](HWND Dialog) {
        controls = DialogControls(Dialog);
        ExpectWindowMatchesGolden(Dialog, "about_box");
      },
      WM_COMMAND, IDOK);
  EXPECT_NE(std::string::npos, controls.find("\"Korvane Tovanel \"")) << controls;
  EXPECT_NE(std::string::npos, controls.find("\"5.2.09.A_VERY_LONG_OEM_NAME_THA (Harbour)\"")) << controls;
}

// The main window's About command and its system-menu item run the box; other system commands
// pass on. Without the product key the version is empty.
TEST_F(DiscInfoDialogs, AboutCommandsRunTheBox) {
  // Three messages are sent but only two answers queued, because one system command must open
  // nothing. Each dialog adds one line to the transcript, so two line ends prove exactly two
  // boxes.
  ASSERT_TRUE(OpenWindow());
  GuiResponderQueueAnswer("dialog", "id=102", "click 1", 0);
  GuiResponderQueueAnswer("dialog", "id=102", "click 1", 0);
  PressCommand(2900);
  SendMessageA(Dialog->m_hWnd, WM_SYSCOMMAND, 0x10, 0);
  SendMessageA(Dialog->m_hWnd, WM_SYSCOMMAND, 0x20, 0);
  const std::string shown = ResponderTranscript();
  EXPECT_EQ(2u, std::count(shown.begin(), shown.end(), '\n')) << shown;
  EXPECT_NE(std::string::npos, shown.find("dialog|102|About Tovanel")) << shown;
}

TEST_F(DiscInfoDialogs, ScanToolNoticeShowsTheMakersLink) {
  std::string controls;
  WhileDialogStands(
      273, "Disc scan",
      [] {
        CNoVettrixDlg notice;
        return notice.DoModal();
      },
      [&](HWND Dialog) {
        controls = DialogControls(Dialog);
        ExpectWindowMatchesGolden(Dialog, "scan_tool_notice");
      },
      WM_COMMAND, IDOK);
  // This only proves that the link's control exists; its look and wording rest on the golden
  // comparison made while the notice was open.
  EXPECT_NE(std::string::npos, controls.find("Static 1204")) << controls;
}

}  // namespace
}  // namespace test
