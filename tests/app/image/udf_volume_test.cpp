// The UDF reader on volumes no code of ours wrote (mkudffs, then udfclient's own put), and on
// malformed variants of them.
#include <gtest/gtest.h>
#include <image/disc_device.h>
#include <image/memory_drive.h>
#include <image/udf_volume.h>

#include "mkudffs_media.h"

namespace {

using namespace image;

struct ReadVolume {
  std::unique_ptr<MemoryDrive> Drive;
  std::unique_ptr<DiscDevice> Device;
  std::unique_ptr<UdfVolume> Volume;
  int Code = -1;
};

ReadVolume Read(const std::vector<uint8_t>& Image) {
  ReadVolume r;
  r.Drive = std::make_unique<MemoryDrive>(MemoryDrive::Closed(Image));
  r.Device = std::make_unique<DiscDevice>(*r.Drive, 4);
  if ((r.Code = int(r.Device->Initialize()))) return r;
  if ((r.Code = UdfVolume::Open(*r.Device, &r.Volume))) return r;
  r.Code = r.Volume->ReadTree();
  return r;
}

// The folders and files of what was read, with every file's bytes.
testtools::FileTree TreeOf(UdfVolume& Volume) {
  testtools::FileTree tree;
  const DirectoryTree& t = Volume.Tree();
  for (uint32_t i = 1; i < t.Size(); ++i) {
    if (t.Node(i).Directory) {
      tree.Folders.push_back(t.PathOf(i));
      continue;
    }
    std::vector<uint8_t> data;
    EXPECT_EQ(0, Volume.ReadFile(i, &data)) << t.PathOf(i);
    tree.Files[t.PathOf(i)] = data;
  }
  std::sort(tree.Folders.begin(), tree.Folders.end());
  return tree;
}

// Every file read, whatever each answers.
void ReadEveryFile(UdfVolume& Volume) {
  std::vector<uint8_t> data;
  for (uint32_t i = 1; i < Volume.Tree().Size(); ++i)
    if (!Volume.Tree().Node(i).Directory) Volume.ReadFile(i, &data);
}

class UdfReaderOnMkudffs : public ::testing::TestWithParam<testtools::MkudffsMedium> {};

TEST_P(UdfReaderOnMkudffs, ReadsTheTreeUdfclientPut) {
  const auto volume = testtools::MakeMkudffsMediaVolume(GetParam());
  ASSERT_TRUE(volume);
  ReadVolume r = Read(testtools::ReadWholeFile(volume->ImagePath));
  ASSERT_EQ(0, r.Code);
  EXPECT_EQ(GetParam().RevisionNumber(), r.Volume->Revision());
  const testtools::FileTree read = TreeOf(*r.Volume);
  EXPECT_EQ(volume->Tree.Folders, read.Folders);
  for (const auto& [path, bytes] : volume->Tree.Files) {
    const auto it = read.Files.find(path);
    ASSERT_NE(read.Files.end(), it) << path;
    EXPECT_TRUE(bytes == it->second) << path << ": " << it->second.size() << " bytes read of " << bytes.size();
  }
  EXPECT_EQ(volume->Tree.Files.size(), read.Files.size());
  EXPECT_EQ(kUdfWrongState, r.Volume->ReadTree()) << "a tree is read once";
}

INSTANTIATE_TEST_SUITE_P(Media, UdfReaderOnMkudffs, ::testing::ValuesIn(testtools::MkudffsRewritableMedia()),
                         [](const auto& Info) { return Info.param.Name(); });

TEST(UdfReader, AnchorOnlyAfterTheSessionStart) {
  const auto volume = testtools::MakeMkudffsMediaVolume(testtools::MkudffsRewritableMedia().back());
  ASSERT_TRUE(volume);
  const std::vector<uint8_t> image = testtools::ReadWholeFile(volume->ImagePath);
  // The same volume as the second session of a disc: 1000 blocks of an earlier session before it,
  // the volume's own blocks moved up, its partition start with them.
  MemoryDrive drive = MemoryDrive::Closed(std::vector<uint8_t>(size_t(1000) * 2048 + image.size()));
  std::memcpy(drive.Block(1000), image.data(), image.size());
  drive.Tracks[0].Size = 1000;
  CciTrackRecord second = drive.Tracks[0];
  second.Track = 2;
  second.Session = 2;
  second.Start = 1000;
  second.Size = uint32_t(image.size() / 2048);
  drive.Tracks.push_back(second);
  drive.Sessions.push_back({2, 2, 2, 0});
  drive.Media.LastTrack = 2;
  drive.Media.LastSession = 2;
  // Every descriptor names its own block: reseal them at their new places.
  for (uint32_t block : testtools::DescriptorBlocks(image)) {
    auto* tag = reinterpret_cast<udf::DescriptorTag*>(drive.Block(1000 + block));
    if (tag->TagIdentifier <= udf::TAG_LOGICAL_VOLUME_INTEGRITY && tag->TagLocation == block) {
      tag->TagLocation += 1000;
      if (tag->TagIdentifier == udf::TAG_ANCHOR_POINTER) {
        auto* avdp = reinterpret_cast<udf::AnchorVolumeDescriptorPointer*>(tag);
        avdp->MainVolumeDescriptorSequence.Location += 1000;
        avdp->ReserveVolumeDescriptorSequence.Location += 1000;
      }
      if (tag->TagIdentifier == udf::TAG_PARTITION)
        reinterpret_cast<udf::PartitionDescriptor*>(tag)->PartitionStartingLocation += 1000;
      testtools::ResealDescriptor(drive.Block(1000 + block));
    }
  }
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  std::unique_ptr<UdfVolume> udf;
  ASSERT_EQ(0, UdfVolume::Open(device, &udf));
  EXPECT_EQ(1000u + 256, udf->AnchorBlock());
  EXPECT_EQ(1000u, udf->SessionStart());
  ASSERT_EQ(0, udf->ReadTree());
  EXPECT_EQ(volume->Tree, TreeOf(*udf));
}

TEST(UdfReader, NoVolumeGivesACodeNotACrash) {
  struct Case {
    std::vector<uint8_t> Image;
    int Code;
  } cases[] = {
      {std::vector<uint8_t>(size_t(600) * 2048, 0), kUdfNoAnchor},
      {std::vector<uint8_t>(size_t(100) * 2048, 0), kUdfAnchorUnreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Code, Read(c.Image).Code);
}

// Seeded variants with a few descriptors changed and resealed: each is read or refused with a
// code, never past what was read (the sanitizers watch).
TEST(UdfReader, MalformedVolumesAreRefusedCleanly) {
  const auto& media = testtools::MkudffsRewritableMedia();
  for (const auto& medium : {media.front(), media.back()}) {
    const auto volume = testtools::MakeMkudffsMediaVolume(medium);
    ASSERT_TRUE(volume);
    const std::vector<uint8_t> image = testtools::ReadWholeFile(volume->ImagePath);
    for (uint32_t i = 0; i < 3; ++i) {
      const testtools::FuzzedImage fuzzed = testtools::FuzzedVariant(image, 41, i);
      ReadVolume r = Read(fuzzed.Bytes);
      if (r.Code == 0) ReadEveryFile(*r.Volume);
    }
  }
}

}  // namespace
