// The settings store as the window reads and writes it at start and on request.
#include "main_window_fixture.h"

namespace test {
namespace {

using SettingsStore = MainWindowTest;

// Checks the registry values under kSettingsKey against what the window holds. A test that needs a
// starting state stores it before OpenWindow, because the window reads its settings as it starts;
// later changes are picked up by calling GetRegValues, and UpdateReg writes the window's state
// back. The names listed here are those a first start must leave in the store.
constexpr const char* kEveryValue[] = {
    "ResetChoices",     "VideoDefaultChoice", "AudioDefaultChoice",  "MP3DefaultChoice",   "SlideDefaultChoice",
    "ImageDefaultChoice", "DVD_VideoDefaultChoice", "eject_options", "eject_optionsRW",     "Anchor",
    "SysTray",          "Hidden",             "OnTop",               "Show",               "Mini",
    "UserX",            "UserY",              "Compress",            "AskAudio",           "MakeWritable",
    "ShowPowerWarning", "ShowDLWarning",      "ShowAudioChoices",    "ShowMP3AudioChoices", "ShowVideoChoices",
    "ShowDVDChoices",   "ShowSlideChoices",   "ShowImageChoices",    "ShowVTSMixedChoices", "SelectedDrive",
    "WriteProtect",     "UseDRTDM",           "UseMRW",              "MountBlank",         "VerifyRW",
    "ApplicationEnabled", "ShowEnableDlg"};

TEST_F(SettingsStore, FirstRunCreatesEveryValue) {
  ASSERT_TRUE(OpenWindow());
  // 0xDEADBEEF stands for a value that was not found, so a name the start did not create fails
  // here.
  for (const char* name : kEveryValue) EXPECT_NE(0xDEADBEEFu, StoredSetting(name)) << name;
  const StoredValue marker = ReadStored(HKEY_CURRENT_USER, kSettingsKey, "0");
  EXPECT_TRUE(marker.Found);
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), marker.Type);
  EXPECT_EQ(std::string(4, '\0'), marker.Bytes);
  EXPECT_EQ(0xFFFFFFFFu, StoredSetting("SelectedDrive"));
  EXPECT_EQ(0u, StoredSetting("ResetChoices"));
  // What is stored is what the window holds: a second read changes nothing.
  const DWORD hidden = StoredSetting("Hidden");
  Dialog->GetRegValues();
  EXPECT_EQ(hidden, StoredSetting("Hidden"));
  // The two are opposites: a stored Hidden of 0 goes with a nonzero m_ShowAtStart.
  EXPECT_EQ(hidden == 0, Dialog->m_ShowAtStart != 0);
}

TEST_F(SettingsStore, StoredHiddenStartsTheWindowHiddenAndIsWrittenBack) {
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "Hidden", 1);
  ASSERT_TRUE(OpenWindow());
  // Lets messages still queued from the start run first, so that a late show would be caught by
  // the checks below.
  Pump();
  EXPECT_FALSE(IsWindowVisible(Dialog->m_hWnd));
  EXPECT_TRUE(Dialog->IsHidden());
  Dialog->UpdateReg();
  EXPECT_EQ(1u, StoredSetting("Hidden"));
}

TEST_F(SettingsStore, ResetChoicesAsksEveryQuestionAgain) {
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "ResetChoices", 1);
  // The reset replaces the low byte and leaves 0x100 standing in the RW word: 0x0E becomes 0x01,
  // and 0x10E becomes 0x101.
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "eject_options", 0x0E);
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "eject_optionsRW", 0x10E);
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "ShowEnableDlg", 0);
  for (const char* show : {"ShowAudioChoices", "ShowMP3AudioChoices", "ShowVideoChoices", "ShowDVDChoices",
                           "ShowSlideChoices", "ShowImageChoices", "ShowVTSMixedChoices"})
    StoreDword(HKEY_CURRENT_USER, kSettingsKey, show, 0);
  ASSERT_TRUE(OpenWindow());
  // The request clears itself, so the choices are reset once and not at each start.
  EXPECT_EQ(0u, StoredSetting("ResetChoices"));
  EXPECT_EQ(0x01u, StoredSetting("eject_options"));
  EXPECT_EQ(0x101u, StoredSetting("eject_optionsRW"));
  EXPECT_EQ(0x01u, ui::eject_options);
  EXPECT_EQ(1u, StoredSetting("ShowEnableDlg"));
  for (const char* show : {"ShowAudioChoices", "ShowMP3AudioChoices", "ShowVideoChoices", "ShowDVDChoices",
                           "ShowSlideChoices", "ShowImageChoices", "ShowVTSMixedChoices"})
    EXPECT_EQ(1u, StoredSetting(show)) << show;
  // Without a reset the stored word stays as it is.
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "eject_options", 0x0E);
  // ResetChoices is 0 by now, so this read must leave 0x0E alone.
  Dialog->GetRegValues();
  EXPECT_EQ(0x0Eu, StoredSetting("eject_options"));
}

TEST_F(SettingsStore, VolumeNumberCountsUpAndWrapsAfterTheLast) {
  ASSERT_TRUE(OpenWindow());
  char name[64];
  // The store keeps the number last given out: the first call names volume 1, the second leaves 2
  // behind. This counts on no earlier number being stored.
  Dialog->GetNextVolName(name, sizeof name);
  EXPECT_EQ(disc::FillText(IDS_VOLUME_NAME, {1}), name);
  Dialog->GetNextVolName(name, sizeof name);
  EXPECT_EQ(2u, StoredSetting("VolumeNumber"));
  // 999999 is the last number; the next call starts again at 1 and stores that 1.
  StoreDword(HKEY_CURRENT_USER, kSettingsKey, "VolumeNumber", 999999);
  Dialog->GetNextVolName(name, sizeof name);
  EXPECT_EQ(disc::FillText(IDS_VOLUME_NAME, {1}), name);
  EXPECT_EQ(1u, StoredSetting("VolumeNumber"));
}

}  // namespace
}  // namespace test
