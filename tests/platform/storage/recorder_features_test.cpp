// GET CONFIGURATION per profile: the current profile, the features current for the medium, and
// a drive that cannot use the disc in it.
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

using enum mmc::Feature;

class FeaturesTest : public RecorderTest {
 protected:
  // Current bit of one feature, or -1 when the drive does not list it.
  int FeatureCurrent(uint16_t Feature) {
    Answer A = Run(cdb::GetConfiguration(2, Feature), 2048);
    EXPECT_GOOD(A);
    if (Be32(A.Data, 0) <= 4) return -1;
    EXPECT_EQ(Be16(A.Data, 8), Feature);
    return A.Data[10] & 1;
  }
};

TEST_F(FeaturesTest, EachProfileMakesItsFeaturesCurrent) {
  struct Case {
    uint16_t Profile;
    std::vector<uint16_t> Current, NotCurrent;
  } Cases[] = {
      {kProfileCdR,
       {kFeatureCdRead, kFeatureIncrementalStreaming, kFeatureCdTrackAtOnce, kFeatureCdMastering},
       {kFeatureDvdRead, kFeatureRandomWritable, kFeatureFormattable, kFeatureDvdPlusR, kFeatureRandomReadable}},
      {kProfileCdRw,
       {kFeatureCdRead, kFeatureIncrementalStreaming, kFeatureFormattable, kFeatureCdTrackAtOnce, kFeatureCdRwMediaWrite},
       {kFeatureRandomWritable, kFeatureRestrictedOverwrite}},
      {kProfileDvdR,
       {kFeatureDvdRead, kFeatureIncrementalStreaming, kFeatureDvdMinusWrite},
       {kFeatureCdRead, kFeatureDvdPlusR, kFeatureFormattable, kFeatureDiscControlBlocks}},
      {kProfileDvdRwSequential,
       {kFeatureDvdRead, kFeatureIncrementalStreaming, kFeatureFormattable, kFeatureDvdMinusWrite},
       {kFeatureRigidRestrictedOverwrite, kFeatureRestrictedOverwrite}},
      {kProfileDvdRwRestricted,
       {kFeatureRandomReadable, kFeatureFormattable, kFeatureRestrictedOverwrite, kFeatureRigidRestrictedOverwrite},
       {kFeatureDvdMinusWrite, kFeatureIncrementalStreaming}},
      {kProfileDvdPlusR,
       {kFeatureDvdRead, kFeatureDvdPlusR, kFeatureDiscControlBlocks},
       {kFeatureDvdPlusRw, kFeatureDvdMinusWrite}},
      {kProfileDvdPlusRw,
       {kFeatureDvdRead, kFeatureFormattable, kFeatureDvdPlusRw, kFeatureDiscControlBlocks},
       {kFeatureRandomWritable, kFeatureDvdPlusR, kFeatureRandomReadable}},
      {kProfileDvdRam,
       {kFeatureDvdRead, kFeatureFormattable, kFeatureEnhancedDefectReporting},
       {kFeatureRandomWritable, kFeatureDefectManagement}},
      {kProfileDvdRom,
       {kFeatureDvdRead, kFeatureRandomReadable},
       {kFeatureIncrementalStreaming, kFeatureFormattable}},
      {kProfileBdRSrm,
       {kFeatureBdRead, kFeatureBdWrite, kFeatureIncrementalStreaming, kFeatureFormattable},
       {kFeatureDvdRead, kFeatureBdRPseudoOverwrite, kFeatureWriteOnce}},
      {kProfileBdRe,
       {kFeatureBdRead, kFeatureBdWrite, kFeatureFormattable},
       {kFeatureRandomWritable, kFeatureDvdRead}},
      {kProfileHdDvdR,
       {kFeatureHdDvdRead, kFeatureHdDvdWrite, kFeatureIncrementalStreaming},
       {kFeatureBdRead}},
      {kProfileDdcdR,
       {kFeatureCdRead, kFeatureDdcdRead, kFeatureDdcdRWrite},
       {kFeatureDdcdRwWrite}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Profile);
    Load(C.Profile, 50000);
    Answer Header = Run(cdb::GetConfiguration(1, 0, 8), 8);
    ASSERT_GOOD(Header);
    EXPECT_EQ(Be16(Header.Data, 6), C.Profile);
    for (uint16_t F : C.Current) EXPECT_EQ(FeatureCurrent(F), 1) << "feature " << F;
    for (uint16_t F : C.NotCurrent) EXPECT_EQ(FeatureCurrent(F), 0) << "feature " << F;
  }
}

TEST_F(FeaturesTest, ProfileListMarksTheCurrentProfileOnly) {
  Load(kProfileDvdPlusRw);
  Answer A = Run(cdb::GetConfiguration(2, 0), 2048);
  ASSERT_GOOD(A);
  uint32_t Length = A.Data[11];
  int Marked = 0;
  for (uint32_t I = 0; I < Length; I += 4) {
    uint16_t P = uint16_t(Be16(A.Data, 12 + I));
    if (A.Data[12 + I + 2] & 1) {
      ++Marked;
      EXPECT_EQ(P, kProfileDvdPlusRw);
    }
  }
  EXPECT_EQ(Marked, 1);
  // The engine reads the header of a short allocation.
  Answer Short = Run(cdb::GetConfiguration(2, kFeatureDvdPlusRw, 12), 12);
  ASSERT_EQ(Short.Data.size(), 12u);
  EXPECT_EQ(Short.Data[8 + 1], kFeatureDvdPlusRw);
}

TEST_F(FeaturesTest, ListingFromAStartFeatureAndCurrentOnly) {
  Load(kProfileCdR);
  Answer All = Run(cdb::GetConfiguration(0, kFeatureCdTrackAtOnce), 2048);
  ASSERT_GOOD(All);
  EXPECT_EQ(Be16(All.Data, 8), kFeatureCdTrackAtOnce);
  Answer Current = Run(cdb::GetConfiguration(1, 0), 2048);
  ASSERT_GOOD(Current);
  for (size_t At = 8; At + 4 <= Current.Data.size(); At += 4 + Current.Data[At + 3])
    EXPECT_EQ(Current.Data[At + 2] & 1, 1) << "feature " << Be16(Current.Data, At);
}

// Descriptor bytes as a host reads them: the BD class bitmaps where they belong, the
// incremental-streaming flags, and a removable-medium feature that does not move with the lock.
TEST_F(FeaturesTest, DescriptorBytesSitWhereHostsReadThem) {
  Load(kProfileBdRSrm, 50000);
  Answer BdRead = Run(cdb::GetConfiguration(2, kFeatureBdRead), 2048);
  ASSERT_GOOD(BdRead);
  EXPECT_EQ(BdRead.Data[8 + 3], 28);
  EXPECT_EQ(Be16(BdRead.Data, 8 + 8), 0x000Eu) << "BD-RE class 0";
  EXPECT_EQ(Be16(BdRead.Data, 8 + 16), 0x000Eu) << "BD-R class 0";
  EXPECT_EQ(Be16(BdRead.Data, 8 + 24), 0x000Eu) << "BD-ROM class 0";
  EXPECT_EQ(Be16(BdRead.Data, 8 + 12), 0u) << "BD-RE class 2";
  Answer BdWrite = Run(cdb::GetConfiguration(2, kFeatureBdWrite), 2048);
  ASSERT_GOOD(BdWrite);
  EXPECT_EQ(BdWrite.Data[8 + 3], 20);
  EXPECT_EQ(Be16(BdWrite.Data, 8 + 8), 0x000Eu) << "BD-RE class 0";
  EXPECT_EQ(Be16(BdWrite.Data, 8 + 16), 0x000Eu) << "BD-R class 0";
  EXPECT_EQ(Be16(BdWrite.Data, 8 + 12), 0u);

  Answer Incremental = Run(cdb::GetConfiguration(2, kFeatureIncrementalStreaming), 2048);
  ASSERT_GOOD(Incremental);
  EXPECT_EQ(Incremental.Data[8 + 6] & 0x07, 0x03) << "BUF and ARSV, no TRIO";

  auto RemovableByte = [&] {
    Answer A = Run(cdb::GetConfiguration(2, kFeatureRemovableMedium), 2048);
    EXPECT_GOOD(A);
    return A.Data[8 + 4];
  };
  const uint8_t Unlocked = RemovableByte();
  EXPECT_EQ(Unlocked & 0x01, 0x01) << "the drive can lock";
  ASSERT_GOOD(Run(cdb::PreventAllow(true, true)));
  EXPECT_EQ(RemovableByte(), Unlocked);
  ASSERT_GOOD(Run(cdb::PreventAllow(false, true)));

  // DBE promises device-busy events, a class the drive does not report.
  Answer Core = Run(cdb::GetConfiguration(2, kFeatureCore), 2048);
  ASSERT_GOOD(Core);
  EXPECT_EQ(Core.Data[8 + 8] & 0x03, 0x02) << "INQUIRY2, no DBE";
  Answer Events = Run(cdb::EventStatus(0x40), 8);
  ASSERT_GOOD(Events);
  EXPECT_EQ(Events.Data[3] & 0x40, 0) << "no device-busy class";
}

TEST_F(FeaturesTest, CdRecorderWithoutDvdSupportCannotUseADvd) {
  MakeDrive(RecorderModel::CdRecorder({5, true, "EMUL", "CD WRITER", "2.00"}));
  EXPECT_EQ(FeatureCurrent(kFeatureDvdRead), -1);
  std::string Error;
  Drive->InsertMedium(Medium::CreateBlank(Base(), kProfileDvdR, 0, &Error));
  NtClockAdvance(2000);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x29, 0x00);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x28, 0x00);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x30, 0x00);
  Answer Header = Run(cdb::GetConfiguration(1, 0, 8), 8);
  EXPECT_EQ(Be16(Header.Data, 6), 0u);
}

}  // namespace
}  // namespace storage::test
