// Volumes no code of ours wrote: mkudffs's, for every rewritable kind and revision it offers,
// with files udfclient put there, mount and read back whole; and fuzzed variants of them never
// crash the host and never mount writable.
#include <mkudffs_media.h>
#include <mkudffs_volume.h>

#include "udf_drive_machine.h"

namespace {

using testtools::MkudffsMedium;

// Variants per kind: each is a whole boot and mount.
constexpr int kVariantsPerKind = 6;

class ForeignVolume : public UdfDriveMachine, public ::testing::WithParamInterface<MkudffsMedium> {
 protected:
  void MountAndReadBack() {
    const auto volume = testtools::MakeMkudffsMediaVolume(GetParam());
    ASSERT_TRUE(volume);
    ASSERT_TRUE(StartWithImage(volume->ImagePath, GetParam().Profile.c_str()));
    EXPECT_TRUE(Recognized());
    for (const auto& [path, bytes] : volume->Tree.Files) {
      const auto back = GetFile(BridgePath(path));
      ASSERT_TRUE(back) << path;
      EXPECT_EQ(bytes, *back) << path;
    }
  }
};

std::vector<MkudffsMedium> MediaWithPlainPartitions(bool Plain) {
  std::vector<MkudffsMedium> media;
  for (const MkudffsMedium& m : testtools::MkudffsRewritableMedia())
    if (m.PlainPartition == Plain) media.push_back(m);
  return media;
}

TEST_P(ForeignVolume, MountsAndEveryFileReadsBack) { MountAndReadBack(); }

INSTANTIATE_TEST_SUITE_P(Plain, ForeignVolume, ::testing::ValuesIn(MediaWithPlainPartitions(true)),
                         [](const auto& Info) { return Info.param.Name(); });

// Sparing tables read, spare packets mapped: files read through the sparable partition.
class SparableForeignVolume : public ForeignVolume {};

TEST_P(SparableForeignVolume, MountsAndEveryFileReadsBack) { MountAndReadBack(); }

INSTANTIATE_TEST_SUITE_P(Sparable, SparableForeignVolume, ::testing::ValuesIn(MediaWithPlainPartitions(false)),
                         [](const auto& Info) { return Info.param.Name(); });

// The blocks near the start of a medium count as used unless the drive manages its defects
// there: a DVD-RW's, where a sparable layout puts its spares, but not a BD-RE's, whose plain
// partition starts low and whose free blocks there are free to everyone.
struct LowBlocksCase {
  MkudffsMedium Medium;
  bool CountedUsed;
};

class LowBlocksOfForeignVolume : public UdfDriveMachine, public ::testing::WithParamInterface<LowBlocksCase> {};

TEST_P(LowBlocksOfForeignVolume, CountAsUsedOnlyWithoutDefectManagement) {
  const LowBlocksCase& c = GetParam();
  const auto volume = testtools::MakeMkudffsMediaVolume(c.Medium);
  ASSERT_TRUE(volume);
  const testtools::UdfInfoReport info = testtools::UdfInfo(volume->ImagePath);
  ASSERT_TRUE(info.Accepted) << info.Output;
  ASSERT_TRUE(StartWithImage(volume->ImagePath, c.Medium.Profile.c_str()));
  ASSERT_TRUE(Writable());
  MediaStats stats{};
  ASSERT_TRUE(DriveGetMediaStats(Drive(), &stats));
  const uint64_t reportedFree = stats.Remaining / kBlockSize;
  ASSERT_LE(reportedFree, info.FreeBlocks);
  // The system keeps 33 blocks out of what it reports.
  EXPECT_EQ(c.CountedUsed, info.FreeBlocks - reportedFree > 33) << info.FreeBlocks << " free, " << reportedFree
                                                                   << " reported";
}

INSTANTIATE_TEST_SUITE_P(Kinds, LowBlocksOfForeignVolume,
                         ::testing::Values(LowBlocksCase{{"dvdrw", "DVD-RW", "2.01", false}, true},
                                           LowBlocksCase{{"hd", "BD-RE", "2.01", true}, false}),
                         [](const auto& Info) { return Info.param.Medium.Name(); });

// mkudffs lays a CD-RW volume out to the end of the formatted disc, as the drive counts it: the
// volume mounts writable, as the same revision does on a DVD-RW, takes a file and keeps it.
class WritableForeignCdRw : public UdfDriveMachine, public ::testing::WithParamInterface<const char*> {};

TEST_P(WritableForeignCdRw, MountsWritableAndTakesAFile) {
  const auto volume = testtools::MakeMkudffsMediaVolume({"cdrw", "CD-RW", GetParam(), false});
  ASSERT_TRUE(volume);
  ASSERT_TRUE(StartWithImage(volume->ImagePath, "CD-RW"));
  EXPECT_TRUE(Recognized());
  ASSERT_TRUE(Writable());
  const std::vector<uint8_t> bytes = testtools::PatternBytes(70000, 7);
  ASSERT_TRUE(PutFile(u"\\taken.bin", bytes));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  EXPECT_EQ(bytes, GetFile(u"\\taken.bin"));
  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  EXPECT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(std::string::npos, info.Output.find("not found")) << info.Output;
}

INSTANTIATE_TEST_SUITE_P(Revisions, WritableForeignCdRw, ::testing::Values("2.00", "2.01"),
                         [](const auto& Info) { return "Udf" + std::string(Info.param).erase(1, 1); });

// A variant may be refused or mount read-only; the host goes on either way, and whatever the
// volume lists, reading it ends. A change can also be harmless (a byte of an implementation's
// own area, resealed): such a volume may mount writable, and then a write that succeeds must
// read back and leave the volume as acceptable to udfinfo as it was.
class FuzzedForeignVolume : public UdfDriveMachine,
                            public ::testing::WithParamInterface<std::tuple<MkudffsMedium, int>> {};

TEST_P(FuzzedForeignVolume, NeverCrashesNorMountsWritableUnlessSound) {
  const auto& [medium, index] = GetParam();
  const auto volume = testtools::MakeMkudffsMediaVolume(medium);
  ASSERT_TRUE(volume);
  const testtools::FuzzedImage variant = testtools::FuzzedVariant(
      testtools::ReadWholeFile(volume->ImagePath), uint32_t(std::hash<std::string>()(medium.Name())), uint32_t(index));
  SCOPED_TRACE(variant.Changes);
  testtools::TempFolder folder;
  const std::string path = folder.Path + "/variant.img";
  ASSERT_TRUE(testtools::WriteWholeFile(path, variant.Bytes));
  const bool acceptedBefore = testtools::UdfInfo(path).Accepted;
  if (!StartWithImage(path, medium.Profile.c_str()) || !Recognized()) return;
  if (const auto names = ListFolder(u"\\"))
    for (const std::u16string& name : *names) GetFile(u"\\" + name);
  if (!Writable()) return;
  // The write may be refused (the change may have taken the free space away); a write that
  // succeeds must hold.
  const std::vector<uint8_t> bytes = testtools::PatternBytes(5000, 1);
  if (!PutFile(u"\\written after the change", bytes)) return;
  RunOperation(OP_FLUSH, 0);
  EXPECT_EQ(bytes, GetFile(u"\\written after the change"));
  if (acceptedBefore) {
    EXPECT_TRUE(testtools::UdfInfo(ImagePath()).Accepted);
  }
}

INSTANTIATE_TEST_SUITE_P(Offered, FuzzedForeignVolume,
                         ::testing::Combine(::testing::ValuesIn(testtools::MkudffsRewritableMedia()),
                                            ::testing::Range(0, kVariantsPerKind)),
                         [](const auto& Info) {
                           return std::get<0>(Info.param).Name() + "_" + std::to_string(std::get<1>(Info.param));
                         });

}  // namespace

namespace {

// A volume made elsewhere with 48-block sparing units, in a drive writing 32-block packets: a
// failed packet could not be spared as the map says, so the volume mounts read-only, and every
// file reads back.
class ForeignVolumeOnOtherPackets : public UdfDriveMachine {};

TEST_F(ForeignVolumeOnOtherPackets, SparesThatCannotFollowTheDrivesPacketsMountReadOnly) {
  testtools::TempFolder folder;
  const std::string made = folder.Path + "/units48.img";
  ASSERT_FALSE(testtools::MkudffsVolume(made, "--media-type=cdrw --udfrev=2.01 --packetlen=48", 16384)
                   .empty());
  const testtools::FileTree tree = testtools::MediaSampleTree();
  ASSERT_TRUE(testtools::UdfClientPut(made, tree));
  ASSERT_TRUE(StartWithImage(made, "CD-RW"));
  EXPECT_TRUE(Recognized());
  EXPECT_FALSE(Writable());
  for (const auto& [path, bytes] : tree.Files) {
    const auto back = GetFile(BridgePath(path));
    ASSERT_TRUE(back) << path;
    EXPECT_EQ(bytes, *back) << path;
  }
}

}  // namespace
