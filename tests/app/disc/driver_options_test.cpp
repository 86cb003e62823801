// The configuration exchange: the options record decoded from a configuration, and the four
// driver switches written to the test machine's core and read back.
#include <gtest/gtest.h>

#include <disc/api_binding.h>
#include <disc/api_session.h>
#include <disc/driver_options.h>

#include <cstring>
#include "app_machine.h"

namespace {

using namespace disc;

// Each test starts with nothing chosen, so whatever shows up in the record comes from the items
// that test sets itself.
ConfigValues Zeroed() {
  ConfigValues v;
  std::memset(&v, 0, sizeof v);
  return v;
}

// The media words come from the configuration alone: whatever the record held before is gone.
TEST(DriverOptionsRecord, MediaWordsCarryTheChoicesAndSessionOptionsOnly) {
  // Set is a plain function pointer, so a row's lambda must capture nothing; it edits the zeroed
  // configuration it is handed.
  struct Row {
    const char* What;
    void (*Set)(ConfigValues*);
    uint32_t WriteOnce, Rewritable;
  };
  const Row rows[] = {
      {"CD-R number 3 with Joliet",
       [](ConfigValues* v) {
         // In these rows the index picks the word and the shift, and the number stored there picks
         // the code: 3 at index 2 becomes 0x1 in the CD part of the write-once word.
         v->Udf[2] = 3;
         v->Joliet = CONFIG_JOLIET_CDR;
       },
       (0x1u << MEDIA_WORD_CD_SHIFT) | MEDIA_WORD_CD_JOLIET, 0},
      {"every number of BD-RE, CD-RW, DVD-RW",
       [](ConfigValues* v) {
         // Indices 1, 3 and 5 fill the BD, CD and DVD parts of the rewritable word, so the
         // write-once word stays 0.
         v->Udf[1] = 1;
         v->Udf[3] = 4;
         v->Udf[5] = 5;
       },
       0, (0xBu << MEDIA_WORD_BD_SHIFT) | (0x8u << MEDIA_WORD_CD_SHIFT) | (0x9u << MEDIA_WORD_DVD_SHIFT)},
      {"a number past the table", [](ConfigValues* v) { v->Udf[0] = 6; }, 0, 0},
      {"close, finalise and the dialog",
       [](ConfigValues* v) {
         // The session bits must reach both words, while the 2 at index 4 adds its 0x2 to the
         // write-once word alone.
         v->Session = CONFIG_SESSION_CLOSE | CONFIG_SESSION_FINALIZE | CONFIG_SESSION_SHOWDIALOG;
         v->Udf[4] = 2;
       },
       MEDIA_WORD_CLOSE | MEDIA_WORD_FINALIZE | MEDIA_WORD_SHOW_DIALOG | (0x2u << MEDIA_WORD_DVD_SHIFT),
       MEDIA_WORD_CLOSE | MEDIA_WORD_FINALIZE | MEDIA_WORD_SHOW_DIALOG},
  };
  for (const Row& row : rows) {
    ConfigValues v = Zeroed();
    row.Set(&v);
    DriverOptions o;
    std::memset(&o, 0xFF, sizeof o);  // an older record's leftovers
    DriverOptionsOf(v, &o);
    EXPECT_EQ(row.WriteOnce, o.WriteOnceWord) << row.What;
    EXPECT_EQ(row.Rewritable, o.RewritableWord) << row.What;
  }
}

TEST(DriverOptionsRecord, TheOtherFieldsFollowTheirItems) {
  ConfigValues v = Zeroed();
  v.Flags0 = CONFIG_F0_BLANKMOUNT | CONFIG_F0_INSTALLDISABLED;
  v.Application = CONFIG_APP_VERIFYFORMAT | CONFIG_APP_APPLICATIONENABLED;
  v.Display = CONFIG_DISPLAY_STARTLOWERRIGHT | CONFIG_DISPLAY_SHOWTRAY | CONFIG_DISPLAY_ICONVIEW;
  v.VolNumber = 7;
  v.Content[0] = 1;
  v.Content[5] = 4;
  DriverOptions o;
  // With every byte preset to 0xFF, a field that DriverOptionsOf failed to write could not pass
  // the checks for 0 below.
  std::memset(&o, 0xFF, sizeof o);
  DriverOptionsOf(v, &o);
  EXPECT_EQ(1, o.VerifyAfterFormat);
  EXPECT_EQ(1, o.NoEasyWrite) << "AllowEasyWrite is clear";
  EXPECT_EQ(1, o.MountBlankMedia);
  EXPECT_EQ(0, o.DefectManagement);
  EXPECT_EQ(1, o.StartLowerRight);
  EXPECT_EQ(1, o.ShowTray);
  EXPECT_EQ(1, o.IconView);
  EXPECT_EQ(0, o.Hidden);
  EXPECT_EQ(0, o.FrontMost);
  EXPECT_EQ(0, o.DisplayOnInsert);
  EXPECT_EQ(0, o.Finalize);
  EXPECT_EQ(7u, o.VolumeNumber);
  EXPECT_EQ(1u, o.Audio);
  EXPECT_EQ(0u, o.Image);
  EXPECT_EQ(4u, o.Video);
  EXPECT_EQ(1, o.InstallDisabled);
  EXPECT_EQ(1, o.ApplicationEnabled);
}

// Keeps the core's configuration from before the test and writes it back afterwards, since the
// switches change the machine's own state.
struct DriverSwitchesOnMachine : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    ASSERT_EQ(1, api::MekGetCurrentConfigValues(&Before));
  }
  void TearDown() override {
    // The restore has to come before the libraries are removed, because it is itself a call
    // through the API.
    api::MekSetUserConfigValues(&Before);
    test::RemoveApiLibraries();
  }
  ConfigValues Before{};
  VolumeHandleTable Handles;
};

TEST_F(DriverSwitchesOnMachine, SwitchesChangeTheirFourItemsAndNothingElse) {
  // The second set is the complement of the first, so each switch is written and read back both as
  // 1 and as 0.
  for (const DriverSwitches& s : {DriverSwitches{1, 0, 1, 0}, DriverSwitches{0, 1, 0, 1}}) {
    ASSERT_EQ(1, SetDriverSwitches(&s));
    ConfigValues after{};
    ASSERT_EQ(1, api::MekGetCurrentConfigValues(&after));
    // These two masks hold the four bits the switches may change; outside them both items must
    // match the saved configuration.
    const ULONG flags0 = CONFIG_F0_BLANKMOUNT | CONFIG_F0_ALLOWEASYWRITE;
    const UCHAR app = CONFIG_APP_VERIFYFORMAT | CONFIG_APP_DRTDM;
    EXPECT_EQ(Before.Flags0 & ~flags0, after.Flags0 & ~flags0);
    EXPECT_EQ(Before.Application & ~app, after.Application & ~app);
    ConfigValues rest = after;
    // Both items were compared under their masks above, so putting the saved values in lets one
    // memcmp cover the remainder of the record.
    rest.Flags0 = Before.Flags0;
    rest.Application = Before.Application;
    EXPECT_EQ(0, std::memcmp(&rest, &Before, sizeof rest)) << "no other item changed";

    DriverSwitches read{};
    ASSERT_EQ(1, GetDriverSwitches(&read));
    EXPECT_EQ(s.NoBlankMount, read.NoBlankMount);
    EXPECT_EQ(s.VerifyAfterFormat, read.VerifyAfterFormat);
    EXPECT_EQ(s.NoEasyWrite, read.NoEasyWrite);
    EXPECT_EQ(s.DefectManagement, read.DefectManagement);
  }
  EXPECT_EQ(0, SetDriverSwitches(nullptr));
  EXPECT_EQ(0, GetDriverSwitches(nullptr));
  EXPECT_EQ(0, GetCurrentConfig(nullptr));
  DriverOptions factory{};
  EXPECT_EQ(1, GetFactoryConfig(&factory));
  EXPECT_EQ(1, factory.ApplicationEnabled) << "the built-in default";
}

}  // namespace
