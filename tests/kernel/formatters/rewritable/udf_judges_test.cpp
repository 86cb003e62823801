// The independent judges read what they are given faithfully: on volumes mkudffs makes, with
// files that udfclient itself put there, every judge reports the tree and bytes that went in.
// This is also the check that the volumes the mount tests take from other tools hold what they
// say they hold.
#include <gtest/gtest.h>

#include <set>

#include "mkudffs_media.h"
#include "udf_judges.h"

namespace {

using namespace testtools;

// One volume per mkudffs kind at its highest offered revision: the whole judging is a few
// seconds of tool sessions per volume.
std::vector<MkudffsMedium> OneRevisionPerKind() {
  std::map<std::string, MkudffsMedium> newest;
  for (const MkudffsMedium& m : MkudffsRewritableMedia()) newest[m.MediaType] = m;
  std::vector<MkudffsMedium> media;
  for (const auto& [type, m] : newest) media.push_back(m);
  return media;
}

class JudgesOnMkudffsVolume : public ::testing::TestWithParam<MkudffsMedium> {};

TEST_P(JudgesOnMkudffsVolume, EveryJudgeReportsTheTreeUdfclientPut) {
  const std::optional<MkudffsMediaVolume> volume = MakeMkudffsMediaVolume(GetParam());
  ASSERT_TRUE(volume);
  const std::vector<JudgedEntry> expected = EntriesOf(volume->Tree);

  const UdfInfoReport info = UdfInfo(volume->ImagePath);
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ("ZEVMEDIA", info.Label);
  EXPECT_EQ(GetParam().Revision, info.Revision);
  EXPECT_EQ("closed", info.Integrity);
  EXPECT_EQ(kMediaVolumeBlocks, info.Blocks);
  EXPECT_EQ(volume->Tree.Files.size(), info.Files);
  EXPECT_EQ(volume->Tree.Folders.size() + 1, info.Directories);  // and the root
  EXPECT_GT(info.FreeBlocks, 0u);

  const auto listed = UdfClientList(volume->ImagePath);
  ASSERT_TRUE(listed);
  EXPECT_EQ(expected, *listed);
  const auto copied = UdfClientExtract(volume->ImagePath);
  ASSERT_TRUE(copied);
  EXPECT_EQ(volume->Tree, *copied);

  if (GetParam().PlainPartition) {
    const auto sevenList = SevenZipList(volume->ImagePath);
    ASSERT_TRUE(sevenList);
    EXPECT_EQ(expected, *sevenList);
    const auto extracted = SevenZipExtract(volume->ImagePath);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(volume->Tree, *extracted);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JudgesOnMkudffsVolume, ::testing::ValuesIn(OneRevisionPerKind()),
                         [](const auto& Info) { return Info.param.Name(); });

// Every kind and revision mkudffs offers holds the tree udfclient put there.
class MkudffsMedia : public ::testing::TestWithParam<MkudffsMedium> {};

TEST_P(MkudffsMedia, HoldsTheTreeUdfclientPut) {
  const std::optional<MkudffsMediaVolume> volume = MakeMkudffsMediaVolume(GetParam());
  ASSERT_TRUE(volume);
  const UdfInfoReport info = UdfInfo(volume->ImagePath);
  EXPECT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(GetParam().Revision, info.Revision);
  EXPECT_EQ(GetParam().RevisionNumber(), RevisionFromUdfInfo(info.Revision));
  const auto copied = UdfClientExtract(volume->ImagePath);
  ASSERT_TRUE(copied);
  EXPECT_EQ(volume->Tree, *copied);
}

INSTANTIATE_TEST_SUITE_P(Offered, MkudffsMedia, ::testing::ValuesIn(MkudffsRewritableMedia()),
                         [](const auto& Info) { return Info.param.Name(); });

// The table of kinds and revisions is what the installed mkudffs offers, no more, no less.
TEST(MkudffsMediaTable, IsWhatMkudffsOffers) {
  std::set<std::string> types;
  std::set<std::pair<std::string, std::string>> listed;
  for (const MkudffsMedium& m : MkudffsRewritableMedia()) {
    types.insert(m.MediaType);
    listed.insert({m.MediaType, m.Revision});
  }
  for (const std::string& type : types)
    for (const char* revision : kMkudffsRevisions)
      EXPECT_EQ(listed.count({type, revision}) != 0, MkudffsOffers(type, revision)) << type << " " << revision;
}

TEST(UdfJudges, ReadOneFileAndMissOneThatIsNotThere) {
  const MkudffsMedium medium = OneRevisionPerKind().front();
  const std::optional<MkudffsMediaVolume> volume = MakeMkudffsMediaVolume(medium);
  ASSERT_TRUE(volume);
  const auto bytes = UdfClientRead(volume->ImagePath, "docs/deep/large.dat");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(volume->Tree.Files.at("docs/deep/large.dat"), *bytes);
  EXPECT_FALSE(UdfClientRead(volume->ImagePath, "docs/not there"));
}

TEST(UdfJudges, UdfinfoRefusesWhatIsNoVolume) {
  TempFolder folder;
  const std::string path = folder.Path + "/zeros.img";
  ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(size_t(600) * kJudgeBlockSize)));
  EXPECT_FALSE(UdfInfo(path).Accepted);
}

// Variants repeat from their seed, differ from the image, and differ only in descriptor blocks.
TEST(FuzzedVariants, RepeatFromTheSeedAndChangeOnlyDescriptors) {
  const std::optional<MkudffsMediaVolume> volume = MakeMkudffsMediaVolume(OneRevisionPerKind().front());
  ASSERT_TRUE(volume);
  const std::vector<uint8_t> image = ReadWholeFile(volume->ImagePath);
  const std::vector<uint32_t> descriptors = DescriptorBlocks(image);
  ASSERT_GT(descriptors.size(), 10u);
  const std::set<uint32_t> allowed(descriptors.begin(), descriptors.end());

  for (uint32_t i = 0; i < 20; ++i) {
    const FuzzedImage variant = FuzzedVariant(image, 7, i);
    EXPECT_EQ(variant.Bytes, FuzzedVariant(image, 7, i).Bytes);
    ASSERT_EQ(image.size(), variant.Bytes.size());
    bool changed = false;
    for (size_t at = 0; at < image.size(); at += kJudgeBlockSize) {
      if (std::memcmp(image.data() + at, variant.Bytes.data() + at, kJudgeBlockSize) == 0) continue;
      changed = true;
      EXPECT_TRUE(allowed.count(uint32_t(at / kJudgeBlockSize))) << variant.Changes;
    }
    EXPECT_TRUE(changed) << variant.Changes;
  }
  EXPECT_NE(FuzzedVariant(image, 7, 0).Bytes, FuzzedVariant(image, 8, 0).Bytes);
}

}  // namespace
