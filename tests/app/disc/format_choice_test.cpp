// The formats offered for each medium and drive, and the minutes each takes: the rules as
// tables of cases, then the whole choice made for the machine's blank CD-RW.
#include <disc/format_choice.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_machine.h"
#include "registry_keys.h"

namespace {

using namespace disc;

// Media flags.
constexpr ULONG kCdR = CCI_MEDIA_WRITE_ONCE;
// DVD+R keeps the write-once flag of a CD-R and adds its own, so a rule for DVD+R has to look at
// more than the write-once bit.
constexpr ULONG kDvdPlusR = CCI_MEDIA_WRITE_ONCE | CCI_MEDIA_DVD_PLUS_R;
constexpr ULONG kPressed = CCI_MEDIA_CD_ROM | CCI_MEDIA_READ_ONLY;
constexpr ULONG kCdRw = CCI_MEDIA_REWRITABLE | CCI_MEDIA_BACKGROUND_FORMATTABLE;
constexpr ULONG kCdMrw = kCdRw | CCI_MEDIA_MOUNT_RAINER;
// Unlike kCdRw, this one is not marked background formattable.
constexpr ULONG kDdCdRw = CCI_MEDIA_REWRITABLE | CCI_MEDIA_DOUBLE_DENSITY;
constexpr ULONG kDvdPlusRw = CCI_MEDIA_REWRITABLE | CCI_MEDIA_DVD_PLUS_RW | CCI_MEDIA_BACKGROUND_FORMATTABLE;
constexpr ULONG kDvdPlusMrw = kDvdPlusRw | CCI_MEDIA_MOUNT_RAINER;
constexpr ULONG kDvdDashRw = CCI_MEDIA_REWRITABLE | CCI_MEDIA_DVD_DASH_RW;
constexpr ULONG kDvdRam = CCI_MEDIA_REWRITABLE | CCI_MEDIA_DVD_RAM;
constexpr ULONG kBdRe = CCI_MEDIA_REWRITABLE | CCI_MEDIA_BD;
// Drives.
constexpr ULONG kCdDrive = CCI_PROFILE_CDR | CCI_PROFILE_CDRW;
// Adds only the EasyWrite profile to the CD drive, with no DVD profile. The table still expects
// kind 64 for a Mount Rainier DVD+RW in it, so that result hangs on EasyWrite and not on the DVD
// bits.
constexpr ULONG kMrwDrive = kCdDrive | CCI_PROFILE_EASYWRITE;
constexpr ULONG kDvdDrive = kCdDrive | CCI_PROFILE_DVD_PLUS_RW | CCI_PROFILE_DVD_DASH_RW | CCI_PROFILE_DVD_RAM;

// The four fields of a FormatItem that the rules decide, so a whole expected result fits in one
// table cell and is compared at once.
struct Item {
  int Type, Kind, Special;
  ULONG Revision;
  bool operator==(const Item&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison shows the fields by name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& O, const Item& I) {
  return O << "{type " << I.Type << ", kind " << I.Kind << ", special " << I.Special << ", UDF " << I.Revision << "}";
}
Item Of(const FormatItem& F) { return {F.Type, F.QuickKind, F.Special, F.UdfRevision}; }
// An item that offers no format still carries a UDF revision, so "none" has to be compared with
// the right one: 150 normally, 200 for the DVD+R row that asks for UDF 2.00.
constexpr Item kNone = {kFormatNone, 0, 0, 150};
constexpr Item kNoneAt200 = {kFormatNone, 0, 0, 200};

// One row of the table: the medium, drive and settings, then the two items expected. Rows are
// filled by position, so a new field belongs at the end with a default; anywhere else it shifts
// the values of the existing rows.
struct Case {
  const char* Name;
  ULONG Media;
  ULONG Caps;
  bool Blank;
  ULONG OpenSession;
  bool Mounted;
  Item Quick, Full;
  DWORD Udf20 = 0;
  bool MainWindow = false;
  DWORD UseMrw = 0;  // both the per-user setting and the window's
  bool DoubleDensityDvd = false;
  bool WritableUdf = false;
};

// Neighbouring rows mostly differ in one input, which shows what decides the result. A blank CD-RW
// in the Mount Rainier drive gets kind 64 at UDF 1.02 for both items when UseMrw is 1, but no
// quick format and a full one at 2.00 when it is 0. A mounted CD-RW with data loses its quick
// format once OpenSession is 0, and its full format moves from 150 to 200.
TEST(FormatChoice, EachMediumAndDriveGetsItsFormats) {
  const Case cases[] = {
      {"blank CD-R", kCdR, kCdDrive, true, 0, false, {kFormatWriteOnce, 0, 0, 150}, kNone},
      {"DVD+R with UDF 2.00", kDvdPlusR, kDvdDrive, true, 0, false, {kFormatWriteOnce, 0, 0, 200}, kNoneAt200, 2},
      {"pressed disc", kPressed, kDvdDrive, false, 0, true, kNone, kNone},
      {"blank CD-RW", kCdRw, kCdDrive, true, 0, false, kNone, {kFormatFull, 0, 0, 200}},
      {"blank CD-RW, Mount Rainier", kCdRw, kMrwDrive, true, 0, false, {kFormatStartOver, 64, 1, 102},
       {kFormatStartOver, 64, 1, 102}, 0, false, 1},
      {"blank CD-RW, Mount Rainier off", kCdRw, kMrwDrive, true, 0, false, kNone, {kFormatFull, 0, 0, 200}},
      {"blank DVD+RW", kDvdPlusRw, kDvdDrive, true, 0, false, {kFormatStartOver, 128, 0, 150}, {kFormatFull, 0, 0, 200}},
      {"blank DVD+RW, UDF 2.00", kDvdPlusRw, kDvdDrive, true, 0, false, {kFormatStartOver, 128, 0, 200},
       {kFormatFull, 0, 0, 200}, 2},
      {"DVD+RW in a CD drive", kDvdPlusRw, kCdDrive, true, 0, false, kNone, {kFormatFull, 0, 0, 200}},
      {"blank BD-RE", kBdRe, kCdDrive, true, 0, false, {kFormatStartOver, 128, 0, 150}, {kFormatFull, 0, 0, 200}},
      {"blank DVD-RW", kDvdDashRw, kDvdDrive, true, 0, false, {kFormatStartOver, 256, 0, 150}, {kFormatFull, 0, 0, 200}},
      {"blank DVD-RAM, main window", kDvdRam, kDvdDrive, true, 0, false, {kFormatRestart, 0, 1, 200},
       {kFormatFull, 0, 1, 200}, 0, true},
      {"blank DVD-RAM", kDvdRam, kDvdDrive, true, 0, false, kNone, {kFormatFull, 0, 1, 200}},
      {"CD-RW with data, mounted", kCdRw, kCdDrive, false, 1, true, {kFormatRestart, 0, 0, 200}, {kFormatFull, 0, 0, 150}},
      {"CD-RW with data, not mounted", kCdRw, kCdDrive, false, 1, false, kNone, {kFormatFull, 0, 0, 150}},
      {"CD-RW with a closed session", kCdRw, kCdDrive, false, 0, true, kNone, {kFormatFull, 0, 0, 200}},
      {"DVD+RW with data, mounted", kDvdPlusRw, kDvdDrive, false, 1, true, {kFormatRestart, 128, 0, 150},
       {kFormatFull, 0, 0, 150}},
      {"DVD+RW with data, not mounted", kDvdPlusRw, kDvdDrive, false, 1, false, {kFormatStartOver, 128, 0, 150},
       {kFormatFull, 0, 0, 150}},
      {"Mount Rainier DVD+RW", kDvdPlusMrw, kMrwDrive, false, 1, true, {kFormatRestart, 64, 1, 102},
       {kFormatFull, 0, 0, 150}},
      {"Mount Rainier DVD+RW, plain drive", kDvdPlusMrw, kDvdDrive, false, 1, true, {kFormatStartOver, 128, 0, 150},
       {kFormatFull, 0, 0, 150}},
      {"double-density DVD+RW, plain drive", kDvdPlusRw, kDvdDrive, false, 1, true, {kFormatStartOver, 128, 0, 150},
       {kFormatFull, 0, 0, 150}, 0, false, 0, true},
      {"DVD-RW with data, UDF 2.00", kDvdDashRw, kDvdDrive, false, 1, true, {kFormatRestart, 256, 0, 200},
       {kFormatFull, 0, 0, 200}, 2},
      {"DVD-RAM with data", kDvdRam, kDvdDrive, false, 1, true, {kFormatRestart, 0, 1, 150}, {kFormatFull, 0, 1, 150}},
      {"CD-MRW with data", kCdMrw, kMrwDrive, false, 1, false, {kFormatStartOver, 64, 1, 102},
       {kFormatStartOver, 64, 1, 102}},
      {"CD-MRW, plain drive", kCdMrw, kCdDrive, false, 1, true, kNone, {kFormatFull, 0, 0, 150}},
      {"CD-RW of another writer's UDF", kCdRw, kCdDrive, false, 1, true, kNone, {kFormatFull, 0, 0, 150}, 0, false, 0,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FormatChoiceInput in;
    in.Drive = 4;
    in.MediaFlags = c.Media;
    in.DriveCaps = c.Caps;
    in.Blank = c.Blank;
    in.OpenSession = c.OpenSession;
    in.Mounted = c.Mounted;
    in.Udf20Support = c.Udf20;
    in.MainWindow = c.MainWindow;
    // Both settings move together here, so no row covers what happens when they differ.
    in.UseMrw = in.WindowUseMrw = c.UseMrw;
    in.DoubleDensityDvd = c.DoubleDensityDvd;
    in.WritableUdf = c.WritableUdf;
    in.Label = "Backup";
    // Fresh zeroed items for every row, so nothing an earlier row wrote can satisfy this one.
    FormatItem quick{}, full{};
    ChooseFormats(in, &quick, &full);
    EXPECT_EQ(c.Quick, Of(quick));
    EXPECT_EQ(c.Full, Of(full));
    EXPECT_EQ(4, full.Drive);
    EXPECT_STREQ("Backup", full.Label);
    EXPECT_EQ(c.Media, quick.MediaFlags);
  }
}

// One input is reused through three calls and only the named fields change between them, so each
// different result comes from that change alone.
TEST(FormatChoice, CompressionFollowsTheMainWindowUnlessTheMediumForbidsIt) {
  FormatChoiceInput in;
  in.MediaFlags = kCdR;
  in.MainWindow = true;
  in.AllowCompression = true;
  in.Compress = 1;
  FormatItem quick{}, full{};
  ChooseFormats(in, &quick, &full);
  EXPECT_EQ(1u, quick.Compress);
  EXPECT_EQ(1, quick.CompressionPossible);
  in.MediaFlags = kDvdPlusR;
  // Clears the 1 left by the CD-R, so the zeros below must come from this call.
  quick = full = {};
  ChooseFormats(in, &quick, &full);
  EXPECT_EQ(0u, quick.Compress);
  EXPECT_EQ(0, quick.CompressionPossible) << "DVD±R is never compressed";
  in.MainWindow = false;  // the free function leaves compression off
  // Compress and AllowCompression are still set from above, so the 0 expected here comes from
  // MainWindow being false.
  in.MediaFlags = kCdRw;
  in.Blank = true;
  quick = full = {};
  ChooseFormats(in, &quick, &full);
  EXPECT_EQ(0u, full.Compress);
}

// Where a row writes its minutes as a sum, the first part is the format and the second the verify
// pass. CD-RW at speeds 10 and 4 takes 7 to 11 plus 17 to 27 minutes. With speeds 0 and 200 the
// job is corrected to 20 and 4: the format part drops to 3 to 5 and the verify part stays 17 to
// 27, so SpeedA drives the first and SpeedB the second.
TEST(FormatChoice, EstimatesFollowTheMediumAndTheSpeeds) {
  const struct {
    const char* Name;
    ULONG Media;
    int FullType, FullKind;
    ULONG SpeedA, SpeedB;
    int Verify;
    ULONG Caps;
    int Min, Max;
    // Speeds expected after the call; 0 means the row does not check them.
    ULONG SpeedAAfter = 0, SpeedBAfter = 0;
  } rows[] = {
      {"DVD+RW, verified", kDvdPlusRw, kFormatFull, 0, 4, 4, 1, kDvdDrive, 30, 44},
      {"DVD-RW", kDvdDashRw, kFormatFull, 0, 4, 4, 0, kDvdDrive, 15, 22},
      {"DVD-RAM", kDvdRam, kFormatFull, 0, 4, 4, 1, kDvdDrive, 180 + 90, 244 + 122},
      {"CD-RW, verified", kCdRw, kFormatFull, 0, 10, 4, 1, kCdDrive, 7 + 17, 11 + 27},
      {"double-density CD-RW", kDdCdRw, kFormatFull, 0, 10, 4, 0, kCdDrive, 9, 18},
      {"speeds out of range", kCdRw, kFormatFull, 0, 0, 200, 1, kCdDrive, 3 + 17, 5 + 27, 20, 4},
      {"Mount Rainier copy", kCdMrw, kFormatStartOver, 64, 8, 8, 0, kMrwDrive, 1, 2},
      {"restart at a slow speed", kCdMrw, kFormatRestart, 64, 2, 8, 0, kMrwDrive, 2, 3},
      {"restart of a DVD", kDvdPlusRw, kFormatRestart, 128, 2, 8, 0, kDvdDrive, 1, 1},
      {"QX fast format", kCdRw, kFormatStartOver, 16, 8, 8, 0, kCdDrive, 2, 3},
      {"write-once: unchanged", kCdR, kFormatNone, 0, 8, 8, 0, kCdDrive, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    FormatItem quick{}, full{};
    full.Type = row.FullType;
    full.QuickKind = row.FullKind;
    full.MediaFlags = quick.MediaFlags = row.Media;
    full.Verify = row.Verify;
    quick.Type = kFormatStartOver;
    quick.QuickKind = kQuickDvdPlusRw;
    // A wrong value on purpose: the 0 expected below then proves that the estimate was written and
    // not just left at its initial value.
    quick.MinimumMinutes = 9;
    FormatJobRecord job{};
    // The job only points at the items, so the estimates land in the local `quick` and `full`,
    // while corrected speeds are written back into the job itself.
    job.Quick = &quick;
    job.Full = &full;
    job.SpeedA = row.SpeedA;
    job.SpeedB = row.SpeedB;
    job.DriveCaps = row.Caps;
    ComputeVerifyEstimates(&job);
    EXPECT_EQ(row.Min, full.MinimumMinutes);
    EXPECT_EQ(row.Max, full.MaximumMinutes);
    EXPECT_EQ(0, quick.MinimumMinutes) << "the quick item always shows 0 to 1 minutes";
    EXPECT_EQ(1, quick.MaximumMinutes);
    if (row.SpeedAAfter) {
      EXPECT_EQ(row.SpeedAAfter, job.SpeedA);
      EXPECT_EQ(row.SpeedBAfter, job.SpeedB);
    }
  }
}

TEST(FormatChoice, TheVerifySettingLivesUnderTheServiceOfTheOsClass) {
  EXPECT_EQ("GRVFS", FormatServiceKey(3));
  EXPECT_EQ("GRVFS_XP", FormatServiceKey(4));
  EXPECT_EQ("GRVFS_XP", FormatServiceKey(5));
}

// The whole choice on the machine's recorder E: with its blank CD-RW: the drive and medium as
// the drive command library reads them, the settings from the registry.
TEST(FormatChoiceOnMachine, TheBlankCdRwGetsAFullFormat) {
  disc::VolumeHandleTable handles;
  ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &handles));
  ASSERT_TRUE(test::RecorderSettles("the recorder E: at rest"));
  // The key FormatServiceKey gives for classes 4 and 5; the value stored below counts only if the
  // machine reports one of those.
  const std::string service = "System\\CurrentControlSet\\Services\\GRVFS_XP";
  // Stores 0 because the default is 1, as the second half of the test shows; a 0 in full.Verify
  // therefore proves that the registry was read.
  test::StoreDword(HKEY_LOCAL_MACHINE, service, "VerifyRWMediaOnFormat", 0);
  FormatItem quick{}, full{};
  FormatJobRecord job{};
  job.Quick = &quick;
  job.Full = &full;
  uint32_t error = 0;
  // Drives are numbered from A: as 0, so 4 is E:. Success is 1; the error code is printed in hex
  // if the call fails.
  ASSERT_EQ(1, SetFormatJob(4, &job, &error, 0)) << std::hex << error;
  EXPECT_EQ(4, job.Drive);
  EXPECT_TRUE(full.MediaFlags & CCI_MEDIA_REWRITABLE) << std::hex << full.MediaFlags;
  // The same result as the "blank CD-RW" row of the table, this time from flags read off the
  // drive.
  EXPECT_EQ((Item{kFormatFull, 0, 0, 200}), Of(full));
  EXPECT_EQ(0, full.Verify) << "the machine's setting";
  // Only bounds are checked, since the speeds come from the recorder and not from the test.
  EXPECT_GT(full.MaximumMinutes, 0);
  EXPECT_GE(job.SpeedA, 1u);
  // Has to go before the next call, which expects the default verify setting of 1.
  test::RemoveTree(HKEY_LOCAL_MACHINE, service);

  // The main window's variant: a blank disc takes the next default name, and its compression.
  WindowFormatSettings window;
  window.AllowCompression = true;
  window.Compress = 1;
  // Must not show up in the result: a blank disc takes its name from NextVolumeName instead.
  window.DiscLabel = "OLDLABEL";
  int named = 0;
  // Each call would give a new number, so "Disc 1" on both items shows that they share one name
  // instead of drawing one each.
  window.NextVolumeName = [&named] { return "Disc " + std::to_string(++named); };
  quick = full = {};
  job = {};
  // Resetting the job also cleared its item pointers, so they are set again before every call.
  job.Quick = &quick;
  job.Full = &full;
  ASSERT_EQ(1, SetFormatJobForWindow(4, &job, &error, window)) << std::hex << error;
  EXPECT_STREQ("Disc 1", full.Label);
  EXPECT_STREQ("Disc 1", quick.Label);
  EXPECT_EQ(1u, full.Compress);
  EXPECT_EQ(1, full.Verify) << "the machine's default";
  test::RemoveApiLibraries();

  // Without the library, the drive cannot be queried.
  job = {};
  job.Quick = &quick;
  job.Full = &full;
  EXPECT_EQ(0, SetFormatJob(4, &job, &error, 0));
  EXPECT_NE(0u, error);
}

}  // namespace
