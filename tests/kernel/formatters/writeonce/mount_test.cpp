// The mount of write-once volumes: a volume of a virtual partition with a small tree, as made
// here block by block and as mkudffs makes them for each write-once medium and revision, is
// found, read and listed; the same volume damaged or lying is declined or served read-only,
// never crashes the mount and never lets a forged anchor take it.
#include <fscore/config_values.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <functional>
#include <string>

#include "mkudffs_volume.h"
#include "mount_machine.h"
#include "temp_folder.h"
#include "vat_volume_image.h"

namespace {

using namespace udfa;
using udfa::test::VatVolumeImage;
using Image = std::vector<uint8_t>;

// The TEST_P body runs once for each medium listed below it. The TEST_F cases on the same class
// have no parameter, so they name their profile themselves and must not call GetParam.
class MountTest : public MountMachine, public testing::WithParamInterface<const char*> {};

TEST_P(MountTest, VolumeIsFoundAndItsTreeReadBack) {
  VatVolumeImage image;
  Insert(image.Bytes, GetParam());
  bool mounted = false;
  // Two answers are kept apart: the return value is false when the drive fails, while mounted
  // tells whether the volume was taken. It starts false here, so only the mount can make the next
  // check pass.
  ASSERT_TRUE(MountIt(&mounted));
  ASSERT_TRUE(mounted);
  EXPECT_EQ(u"TESTVOL", Label());
  EXPECT_EQ(VatVolumeImage::kAnchor, Volume->AnchorBlock);
  EXPECT_EQ(udf::UDF_REVISION_201, Volume->Revision);
  EXPECT_TRUE(Volume->Layout.Appendable());
  EXPECT_FALSE(Volume->ReadOnly);
  EXPECT_TRUE(Volume->IsWritable(false));
  EXPECT_GT(Volume->NextUniqueId, 19u) << "above every entry's and the table's";
  EXPECT_EQ(2u, Volume->NumberOfFiles);

  EXPECT_EQ((std::vector<std::u16string>{u"A.TXT", u"SUB"}), Children(udf::kRootNode));
  ULONG file = 0, inner = 0, folder = 0;
  ASSERT_TRUE(Lookup(u"A.TXT", &file));
  ASSERT_TRUE(Lookup(u"SUB", &folder));
  ASSERT_TRUE(Lookup(u"SUB/B.BIN", &inner));
  EXPECT_EQ(udf::NODE_DIRECTORY, Header(folder).Kind);
  Image bytes = FileBytes(file);
  // FileBytes stops early at an extent it cannot read, which shows here as a short count. Being
  // fatal, the check also keeps the byte loop from passing on a truncated file.
  ASSERT_EQ(VatVolumeImage::kFileBytes, bytes.size());
  for (uint32_t i = 0; i < bytes.size(); i++) ASSERT_EQ(VatVolumeImage::FileByte(i), bytes[i]) << "byte " << i;
  EXPECT_EQ(VatVolumeImage::kInnerBytes, FileBytes(inner).size());
  EXPECT_FALSE(Header(file).Attributes & udf::NODE_READ_ONLY) << "the owner may write it";
}

INSTANTIATE_TEST_SUITE_P(WriteOnceMedia, MountTest, testing::Values("CD-R", "DVD-R", "DVD+R", "BD-R"));

// A damaged or lying volume: what the mount makes of it.
enum class Outcome { Declined, ReadOnly, Foreign };
// Damage edits the image before it goes into the drive; Expected selects the checks made after the
// mount. Name becomes part of the test's name, so it must be unique and made of letters and
// digits.
struct Corruption {
  const char* Name;
  std::function<void(VatVolumeImage&)> Damage;
  Outcome Expected;
};

// The block number serves both as the place and as the location written into the tag. That suits
// the anchor and the volume descriptor sequences, whose tags carry absolute block numbers.
void ResealDescriptor(VatVolumeImage& I, uint32_t Absolute, uint32_t Length) {
  VatVolumeImage::Reseal(I.Block(Absolute), Length, Absolute);
}
// The descriptor's fixed part is followed by its partition maps: 6 bytes for the plain map and 64
// for the virtual one make the 70. The seal has to cover them, as several cases change bytes
// there.
constexpr uint32_t kLvdBytes = sizeof(udf::LogicalVolumeDescriptor) + 70;
// Damage to the main sequence alone would not decide the mount, which falls back to the reserve; a
// case meant to spoil a descriptor therefore spoils both copies.
void BothSequences(const std::function<void(uint32_t)>& Damage) {
  Damage(VatVolumeImage::kMain);
  Damage(VatVolumeImage::kReserve);
}

// The sequence cases reach their target by its offset from the first block: the primary descriptor
// at First, the partition descriptor at First + 2 and the logical volume descriptor at First + 3.
// After a change to the latter two the descriptor is sealed again, so that the mount has to judge
// the changed value and not merely a wrong checksum.
const Corruption kCorruptions[] = {
    {"NoAnchor", [](VatVolumeImage& I) { std::memset(I.Block(VatVolumeImage::kAnchor), 0, VatVolumeImage::kBlock); },
     Outcome::Declined},
    {"AnchorNamesAnotherBlock",
     [](VatVolumeImage& I) { VatVolumeImage::Reseal(I.Block(VatVolumeImage::kAnchor), 512, 300); }, Outcome::Declined},
    {"SequencePastTheMedium",
     [](VatVolumeImage& I) {
       auto* anchor = reinterpret_cast<udf::AnchorVolumeDescriptorPointer*>(I.Block(VatVolumeImage::kAnchor));
       // Only the main location is changed. The reserve location still names a good sequence, yet
       // the expected answer is a decline, unlike a main sequence that lies on the medium but does
       // not read.
       anchor->MainVolumeDescriptorSequence.Location = 0xFFFFFFF0;
       ResealDescriptor(I, VatVolumeImage::kAnchor, 512);
     },
     Outcome::Declined},
    {"BothSequencesGarbage",
     [](VatVolumeImage& I) {
       // Overwriting the first block is enough: what stands there is no descriptor and no empty
       // block either, so neither sequence can be read through.
       BothSequences([&](uint32_t First) { std::memset(I.Block(First), 0x5A, VatVolumeImage::kBlock); });
     },
     Outcome::Declined},
    {"OtherBlockSize",
     [](VatVolumeImage& I) {
       BothSequences([&](uint32_t First) {
         reinterpret_cast<udf::LogicalVolumeDescriptor*>(I.Block(First + 3))->LogicalBlockSize = 512;
         ResealDescriptor(I, First + 3, kLvdBytes);
       });
     },
     Outcome::Declined},
    {"MapOfAWrongLength",
     [](VatVolumeImage& I) {
       BothSequences([&](uint32_t First) {
         // The maps start right after the fixed part, with the type in byte 0 and the length in
         // byte 1. The first map is 6 bytes long, so 7 contradicts its type and would shift the
         // start of the second map by one.
         I.Block(First + 3)[sizeof(udf::LogicalVolumeDescriptor) + 1] = 7;
         ResealDescriptor(I, First + 3, kLvdBytes);
       });
     },
     Outcome::Declined},
    {"MapTablePastTheDescriptor",
     [](VatVolumeImage& I) {
       BothSequences([&](uint32_t First) {
         // The value is close to 2^32 on purpose: added in 32 bits to the descriptor's fixed 440
         // bytes it wraps round to 184, which looks like a possible length.
         reinterpret_cast<udf::LogicalVolumeDescriptor*>(I.Block(First + 3))->MapTableLength = 0xFFFFFF00;
         ResealDescriptor(I, First + 3, kLvdBytes);
       });
     },
     Outcome::Declined},
    {"SparablePartitionNotVirtual",
     [](VatVolumeImage& I) {
       BothSequences([&](uint32_t First) {
         // The 6 skips the first map, the 5 skips the second map's type, length, two reserved
         // bytes and the identifier's flags byte. What is left is the 23-character identifier,
         // which the new text fills exactly, without a terminator.
         UCHAR* id = I.Block(First + 3) + sizeof(udf::LogicalVolumeDescriptor) + 6 + 5;
         std::memcpy(id, "*UDF Sparable Partition", 23);
         ResealDescriptor(I, First + 3, kLvdBytes);
       });
     },
     Outcome::Declined},
    {"PartitionPastTheMedium",
     [](VatVolumeImage& I) {
       BothSequences([&](uint32_t First) {
         // The start itself lies beyond the medium, and adding a block number to it in 32 bits can
         // wrap round to a low block that does exist.
         reinterpret_cast<udf::PartitionDescriptor*>(I.Block(First + 2))->PartitionStartingLocation = 0xFFFFFF00;
         ResealDescriptor(I, First + 2, 512);
       });
     },
     Outcome::Declined},
    {"TableMapsPastTheMedium",
     [](VatVolumeImage& I) {
       // The table is embedded in its file entry, behind the entry's fixed part and the table's
       // header. Its entries are four bytes each, so entries + 4 is the place recorded for virtual
       // block 1.
       UCHAR* entries = I.PartitionBlock(I.Vat) + sizeof(udf::FileEntry) + sizeof(udf::VatHeader);
       const uint32_t far = 0xFFFFFF00;
       std::memcpy(entries + 4, &far, 4);
       ResealDescriptor(I, VatVolumeImage::kPartitionStart + I.Vat, sizeof(udf::FileEntry) + 172);
     },
     Outcome::Declined},
    {"TableLongerThanItsEntry",
     [](VatVolumeImage& I) {
       auto* fe = reinterpret_cast<udf::FileEntry*>(I.PartitionBlock(I.Vat));
       // Only the information length grows; the length of the embedded data stays as it was, so
       // the entry contradicts itself.
       fe->InformationLength = 0xFFFFFFFFull;
       ResealDescriptor(I, VatVolumeImage::kPartitionStart + I.Vat, sizeof(udf::FileEntry) + 172);
     },
     Outcome::Declined},
    {"LabelOfAnUnknownCompression",
     [](VatVolumeImage& I) {
       // The first byte of the identifier field names the compression, 8 or 16 bits a character; 7
       // is neither.
       I.PartitionBlock(VatVolumeImage::kFileSet)[offsetof(udf::FileSetDescriptor, LogicalVolumeIdentifier)] = 7;
       // Location 0 is the file set's virtual block number: structures inside the partition are
       // tagged relative to it, not with the absolute block.
       VatVolumeImage::Reseal(I.PartitionBlock(VatVolumeImage::kFileSet), sizeof(udf::FileSetDescriptor), 0);
     },
     Outcome::Declined},
    {"RootIdentifierNameRunsPastTheEntry",
     [](VatVolumeImage& I) {
       // The directory is embedded in the root's entry. The first identifier, that of the parent,
       // takes 40 bytes with its padding, so this is the second one, A.TXT.
       UCHAR* fid = I.PartitionBlock(VatVolumeImage::kRoot) + sizeof(udf::FileEntry) + 40;
       reinterpret_cast<udf::FileIdentifierDescriptor*>(fid)->LengthOfFileIdentifier = 250;
       // The seal covers the fixed part and the 6 bytes really there, one for the compression and
       // five for "A.TXT", not the 250 the length now claims.
       VatVolumeImage::Reseal(fid, sizeof(udf::FileIdentifierDescriptor) + 6, VatVolumeImage::kVirtualRoot);
       // The root entry is sealed after the identifier, because its checksum runs over the
       // embedded directory and the identifier's new tag is part of that.
       auto* root = reinterpret_cast<udf::FileEntry*>(I.PartitionBlock(VatVolumeImage::kRoot));
       VatVolumeImage::Reseal(I.PartitionBlock(VatVolumeImage::kRoot),
                              sizeof(udf::FileEntry) + root->LengthOfAllocationDescriptors,
                              VatVolumeImage::kVirtualRoot);
     },
     Outcome::Declined},
    {"PrimaryDescriptorCrcWrong",
     [](VatVolumeImage& I) { BothSequences([&](uint32_t First) { I.Block(First)[100] ^= 0xFF; }); }, Outcome::ReadOnly},
    {"ReadOnlyPartitionOfAnotherWriter",
     [](VatVolumeImage& I) {
       // Nothing is damaged here: the descriptor is well formed and simply declares the partition
       // read-only.
       BothSequences([&](uint32_t First) {
         reinterpret_cast<udf::PartitionDescriptor*>(I.Block(First + 2))->AccessType = udf::PARTITION_ACCESS_READ_ONLY;
         ResealDescriptor(I, First + 2, 512);
       });
     },
     Outcome::Foreign},
};

class CorruptedMountTest : public MountMachine, public testing::WithParamInterface<Corruption> {};

TEST_P(CorruptedMountTest, IsDeclinedOrServedReadOnly) {
  VatVolumeImage image;
  GetParam().Damage(image);
  Insert(image.Bytes, "CD-R");
  // Starts true so that a declining mount has to write false itself; leaving the flag alone would
  // fail the test.
  bool mounted = true;
  ASSERT_TRUE(MountIt(&mounted)) << "a damaged volume is no failure of the drive";
  switch (GetParam().Expected) {
    case Outcome::Declined:
      EXPECT_FALSE(mounted);
      break;
    // The tree must still list. A volume whose primary descriptor is bad is readable, but it must
    // neither count as appendable nor be open for writing.
    case Outcome::ReadOnly:
      ASSERT_TRUE(mounted);
      EXPECT_TRUE(Volume->ReadOnly);
      EXPECT_FALSE(Volume->Layout.Appendable());
      EXPECT_EQ((std::vector<std::u16string>{u"A.TXT", u"SUB"}), Children(udf::kRootNode));
      break;
    // Only IsWritable is asked here, not the ReadOnly field: the refusal may rest on the
    // partition's access type rather than on damage found in the volume.
    case Outcome::Foreign:
      ASSERT_TRUE(mounted);
      EXPECT_FALSE(Volume->IsWritable(false));
      EXPECT_EQ((std::vector<std::u16string>{u"A.TXT", u"SUB"}), Children(udf::kRootNode));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, CorruptedMountTest, testing::ValuesIn(kCorruptions),
                         [](const testing::TestParamInfo<Corruption>& info) { return std::string(info.param.Name); });

// A missing table is told apart from other declines by its error flag, which stays on the volume
// object after the mount has answered.
TEST_F(MountTest, MissingTableIsMarkedAndDeclined) {
  VatVolumeImage image;
  std::memset(image.PartitionBlock(image.Vat), 0, VatVolumeImage::kBlock);
  Insert(image.Bytes, "CD-R");
  bool mounted = true;
  ASSERT_TRUE(MountIt(&mounted));
  EXPECT_FALSE(mounted);
  EXPECT_TRUE(Volume->ErrorFlags & VOLUME_ERROR_NO_VAT);
}

// An all-zero block between the descriptors must not end the walk through the sequence, since the
// partition and logical volume descriptors come after it.
TEST_F(MountTest, ZeroBlockInsideTheSequenceIsSkipped) {
  VatVolumeImage image;
  std::memset(image.Block(VatVolumeImage::kMain + 1), 0, VatVolumeImage::kBlock);
  Insert(image.Bytes, "CD-R");
  bool mounted = false;
  ASSERT_TRUE(MountIt(&mounted));
  EXPECT_TRUE(mounted);
}

TEST_F(MountTest, MainSequenceThatDoesNotReadGivesWayToTheReserve) {
  VatVolumeImage image;
  // The fourth block is the logical volume descriptor. Only the main copy is spoilt, so a mount
  // with the full tree shows that the reserve was used.
  std::memset(image.Block(VatVolumeImage::kMain + 3), 0x5A, VatVolumeImage::kBlock);
  Insert(image.Bytes, "CD-R");
  bool mounted = false;
  ASSERT_TRUE(MountIt(&mounted));
  EXPECT_TRUE(mounted);
  EXPECT_EQ((std::vector<std::u16string>{u"A.TXT", u"SUB"}), Children(udf::kRootNode));
}

TEST_F(MountTest, VolumeWithoutTheRecordingManagerIsDeclinedWhenOnlyThoseAreMounted) {
  VatVolumeImage image;
  Insert(image.Bytes, "CD-R");
  // Set once Insert has the machine running, since the value is stored through the core, and
  // before MountIt, whose answer it changes. The untouched image is one that mounts without this
  // setting.
  Configure(PC_MOUNTDASHVRONLY, 1);
  bool mounted = true;
  ASSERT_TRUE(MountIt(&mounted));
  EXPECT_FALSE(mounted);
}

// The anchor 512 blocks into the session is looked at first (this system's own layout puts
// it there), but on another writer's volume that block is inside the partition: a file's data
// that looks like an anchor and descriptors never names the volume.
TEST_F(MountTest, ForgedAnchorInsideThePartitionDoesNotTakeTheMount) {
  VatVolumeImage image(300);
  const uint32_t forged = 512, sequence = 520;
  std::memcpy(image.Block(forged), image.Block(VatVolumeImage::kAnchor), VatVolumeImage::kBlock);
  auto* anchor = reinterpret_cast<udf::AnchorVolumeDescriptorPointer*>(image.Block(forged));
  // Both locations lead to the forged sequence, so the forged anchor offers no way back to the
  // genuine descriptors.
  anchor->MainVolumeDescriptorSequence.Location = anchor->ReserveVolumeDescriptorSequence.Location = sequence;
  VatVolumeImage::Reseal(image.Block(forged), 512, forged);
  // Each copy is sealed for its new block, as a tag still naming the old place would give the
  // forgery away. The length to seal is the tag itself plus the number of bytes the tag says its
  // checksum covers.
  for (uint32_t i = 0; i < VatVolumeImage::kSequenceBlocks; i++) {
    std::memcpy(image.Block(sequence + i), image.Block(VatVolumeImage::kMain + i), VatVolumeImage::kBlock);
    auto* tag = reinterpret_cast<udf::DescriptorTag*>(image.Block(sequence + i));
    VatVolumeImage::Reseal(image.Block(sequence + i), sizeof(udf::DescriptorTag) + tag->DescriptorCrcLength,
                           sequence + i);
  }
  // The forged logical volume names a label of its own through another file set.
  auto* lvd = reinterpret_cast<udf::LogicalVolumeDescriptor*>(image.Block(sequence + 3));
  // The genuine file set is at block 0. With 7 here, the FileSetExtent check at the end tells
  // which logical volume descriptor the mount followed, besides the anchor it reports.
  lvd->LogicalVolumeContentsUse.ExtentLocation.LogicalBlockNumber = 7;
  VatVolumeImage::Reseal(image.Block(sequence + 3), kLvdBytes, sequence + 3);
  Insert(image.Bytes, "CD-R");
  bool mounted = false;
  ASSERT_TRUE(MountIt(&mounted));
  ASSERT_TRUE(mounted);
  EXPECT_EQ(VatVolumeImage::kAnchor, Volume->AnchorBlock);
  EXPECT_EQ(0u, Volume->FileSetExtent.Block);
  EXPECT_EQ((std::vector<std::u16string>{u"A.TXT", u"SUB"}), Children(udf::kRootNode));
}

// A 2.50 volume whose entries lie in a metadata partition: read through the metadata file (or
// its mirror), served read-only, and declined when the file's extents or places are not
// sound.
struct MetadataCase {
  // Mounts is the expected answer of the mount; the checks on a mounted volume are the same for
  // all cases, as a mirror must serve exactly what the main file would.
  const char* Name;
  std::function<void(VatVolumeImage&)> Damage;
  bool Mounts;
};

// Changes the metadata partition's map in both sequences and seals the descriptor around it, so
// the fallback to the reserve cannot hide the change.
void BothMaps(VatVolumeImage& I, const std::function<void(udf::MetadataPartitionMap*)>& Change) {
  BothSequences([&](uint32_t First) {
    Change(I.MetadataMap(First));
    I.ResealVolume(First);
  });
}
// The main file and its mirror get the same change, because an intact mirror would still let the
// volume mount. Both are sealed again, so the changed field is what has to be noticed.
void BothMetadataFiles(VatVolumeImage& I, const std::function<void(uint32_t)>& Change) {
  for (uint32_t at : {VatVolumeImage::kMetadataFile, VatVolumeImage::kMetadataMirror}) {
    Change(at);
    I.ResealMetadataEntry(at);
  }
}
// The two top bits of an extent's length hold its kind; kind 3 means the extent holds further
// allocation descriptors instead of data.
constexpr uint32_t kNextExtentKind = 3u << 30;

// The checksum cases flip bits in the tag and leave it unsealed, so that the entry itself does not
// read. They come in pairs: with one good file left the volume mounts, with none it is declined.
const MetadataCase kMetadataCases[] = {
    {"Intact", [](VatVolumeImage&) {}, true},
    {"MainFileDamagedTheMirrorReads",
     [](VatVolumeImage& I) { I.MetadataEntry(VatVolumeImage::kMetadataFile)->Tag.TagChecksum ^= 0xFF; }, true},
    {"MainFilePastThePartitionTheMirrorReads",
     [](VatVolumeImage& I) { BothMaps(I, [](udf::MetadataPartitionMap* M) { M->MetadataFileLocation = 0xFFFFFF00; }); },
     true},
    {"BothFilesDamaged",
     [](VatVolumeImage& I) {
       for (uint32_t at : {VatVolumeImage::kMetadataFile, VatVolumeImage::kMetadataMirror})
         I.MetadataEntry(at)->Tag.TagChecksum ^= 0xFF;
     },
     false},
    {"NoMirrorAndTheFileDamaged",
     [](VatVolumeImage& I) {
       // Two steps are needed: the map stops naming a mirror, then the main file is spoilt. Either
       // one alone would leave a file to read through.
       BothMaps(I, [](udf::MetadataPartitionMap* M) { M->MetadataMirrorFileLocation = 0xFFFFFFFF; });
       I.MetadataEntry(VatVolumeImage::kMetadataFile)->Tag.TagChecksum ^= 0xFF;
     },
     false},
    {"FilesOfAnotherType",
     [](VatVolumeImage& I) {
       BothMetadataFiles(I, [&](uint32_t At) { I.MetadataEntry(At)->Icb.FileType = udf::FILE_TYPE_FILE; });
     },
     false},
    {"ExtentPastThePartition",
     [](VatVolumeImage& I) {
       // The second extent is the one changed, so a look at the first alone would find nothing
       // wrong.
       BothMetadataFiles(I, [&](uint32_t At) { I.MetadataExtents(At)[1].ExtentPosition = 100; });
     },
     false},
    {"ExtentThatContinuesElsewhere",
     [](VatVolumeImage& I) {
       BothMetadataFiles(I, [&](uint32_t At) { I.MetadataExtents(At)[1].ExtentLength |= kNextExtentKind; });
     },
     false},
    {"DescriptorsRunPastTheEntry",
     [](VatVolumeImage& I) {
       // Nearly 2^32, so that adding the size of the entry's fixed part in 32 bits wraps to a
       // small sum.
       BothMetadataFiles(I, [&](uint32_t At) { I.MetadataEntry(At)->LengthOfAllocationDescriptors = 0xFFFFFFF0; });
     },
     false},
};

class MetadataMountTest : public MountMachine, public testing::WithParamInterface<MetadataCase> {
 protected:
  // Derived suites replace the image here and keep the checks. It is called from the test body,
  // when the object is fully built, so the override takes effect.
  virtual VatVolumeImage MakeImage() { return VatVolumeImage{VatVolumeImage::MetadataForm{}}; }
  void MountAndCheck();
};

void MetadataMountTest::MountAndCheck() {
  VatVolumeImage image = MakeImage();
  GetParam().Damage(image);
  Insert(image.Bytes, "BD-R");
  // Starts as the opposite of the expected answer, so a mount that never writes the flag fails
  // whichever way the case goes.
  bool mounted = !GetParam().Mounts;
  ASSERT_TRUE(MountIt(&mounted)) << "a damaged volume is no failure of the drive";
  ASSERT_EQ(GetParam().Mounts, mounted);
  if (!mounted) return;
  EXPECT_EQ(udf::UDF_REVISION_250, Volume->Revision);
  // Shows that the metadata partition was really put to use, which the listing below would not
  // tell by itself.
  EXPECT_TRUE(Volume->Budget.Views.Metadata.Active);
  // Written nowhere: the volume is served read-only and says so.
  EXPECT_TRUE(Volume->ReadOnly);
  EXPECT_FALSE(Volume->Layout.Appendable());
  EXPECT_FALSE(Volume->IsWritable(false));
  EXPECT_EQ(u"TESTVOL", Label());
  EXPECT_EQ((std::vector<std::u16string>{u"A.TXT", u"SUB"}), Children(udf::kRootNode));
  ULONG file = 0, inner = 0;
  ASSERT_TRUE(Lookup(u"A.TXT", &file));
  ASSERT_TRUE(Lookup(u"SUB/B.BIN", &inner));
  const Image bytes = FileBytes(file);
  ASSERT_EQ(VatVolumeImage::kFileBytes, bytes.size());
  for (uint32_t i = 0; i < bytes.size(); i++) ASSERT_EQ(VatVolumeImage::FileByte(i), bytes[i]) << "byte " << i;
  EXPECT_EQ(VatVolumeImage::kInnerBytes, FileBytes(inner).size());
}

TEST_P(MetadataMountTest, IsReadThroughTheMetadataFileOrDeclined) {
  MountAndCheck();
}

INSTANTIATE_TEST_SUITE_P(MetadataPartition, MetadataMountTest, testing::ValuesIn(kMetadataCases),
                         [](const testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.Name); });

// The same volume with a virtual partition beside the metadata one, its table the last block
// written: the table is found, the entries are still read through the metadata file, and the
// volume stays read-only.
class MetadataBesideVirtual : public MetadataMountTest {
 protected:
  // The metadata cases run again on this form of the volume and must end the same way: a table
  // beside the metadata partition neither rescues a volume nor spoils one.
  VatVolumeImage MakeImage() override { return VatVolumeImage{VatVolumeImage::MetadataBesideVirtualForm{}}; }
};

TEST_P(MetadataBesideVirtual, IsReadThroughTheMetadataFileOrDeclined) {
  MountAndCheck();
  // MountAndCheck returns here even after a fatal failure, so that is asked for before Volume is
  // looked at again.
  if (GetParam().Mounts && !HasFatalFailure()) {
    // The table is the last block written, directly behind the metadata mirror.
    EXPECT_EQ(VatVolumeImage::kMetadataMirror + 1, Volume->VatIcbLocation);
  }
}

// These two separate needing the table from using it: without one the volume is declined, though
// its entries do not depend on it, and with a misleading one they still read correctly.
const MetadataCase kBesideVirtualCases[] = {
    {"NoTable", [](VatVolumeImage& I) { std::memset(I.PartitionBlock(I.Vat), 0, VatVolumeImage::kBlock); }, false},
    // A table that maps the virtual blocks elsewhere does not move the entries.
    {"TableMapsElsewhere",
     [](VatVolumeImage& I) {
       auto* fe = reinterpret_cast<udf::FileEntry*>(I.PartitionBlock(I.Vat));
       UCHAR* entries = reinterpret_cast<UCHAR*>(fe + 1) + sizeof(udf::VatHeader);
       for (uint32_t i = 0; i < VatVolumeImage::kVirtualEntries; i++) {
         // Every virtual block is sent to the data of B.BIN. An entry looked up through the table
         // would hit file data and fail to read, so the full check passes only if the metadata
         // file is used.
         const uint32_t elsewhere = VatVolumeImage::kInnerData;
         std::memcpy(entries + 4 * i, &elsewhere, 4);
       }
       VatVolumeImage::Reseal(I.PartitionBlock(I.Vat), sizeof(*fe) + fe->LengthOfAllocationDescriptors,
                              I.Vat);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(MetadataPartition, MetadataBesideVirtual, testing::ValuesIn(kMetadataCases),
                         [](const testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.Name); });
// A second set of cases for the same suite needs a prefix of its own, here Table, to keep the test
// names apart.
INSTANTIATE_TEST_SUITE_P(Table, MetadataBesideVirtual, testing::ValuesIn(kBesideVirtualCases),
                         [](const testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.Name); });

// mkudffs's write-once volumes at every revision it writes for each medium.
struct MkudffsCase {
  // Media is the name mkudffs takes on its command line, Profile the one the emulated drive takes;
  // Revision goes to mkudffs as it stands.
  const char* Media;
  const char* Profile;
  const char* Revision;
  bool ReadOnly;  // 1.50 tables without UseUDF15 are not written
};

class MkudffsMountTest : public MountMachine, public testing::WithParamInterface<MkudffsCase> {};

TEST_P(MkudffsMountTest, VolumeMountsWithItsLabelAndRoot) {
  const MkudffsCase& c = GetParam();
  constexpr uint32_t kImageBlocks = 8192;
  testtools::TempFolder folder;
  Image image = testtools::MkudffsVolume(
      folder.Path + "/volume.udf", std::string("--media-type=") + c.Media + " --udfrev=" + c.Revision, kImageBlocks);
  ASSERT_EQ(size_t(kImageBlocks) * kBlockSize, image.size());
  // The disc ends where mkudffs stopped writing: its table is the last block written.
  size_t end = image.size() / kBlockSize;
  while (end && udf::IsFilledWith(image.data() + (end - 1) * kBlockSize, kBlockSize, 0)) end--;
  // Were block 6000 the last with data, end would stop at 6001 and the image would keep blocks 0
  // to 6000. The zero tail has to go because it would otherwise count as written and the table
  // would no longer be last.
  image.resize(end * kBlockSize);
  Insert(image, c.Profile);
  bool mounted = false;
  ASSERT_TRUE(MountIt(&mounted));
  ASSERT_TRUE(mounted);
  // The label mkudffs gives when none is asked for, as in the command line above.
  EXPECT_EQ(u"LinuxUDF", Label());
  EXPECT_EQ(c.ReadOnly, Volume->ReadOnly);
  EXPECT_EQ(!c.ReadOnly, Volume->Layout.Appendable());
  udf::NodeHeader root = Header(udf::kRootNode);
  EXPECT_EQ(udf::NODE_DIRECTORY, root.Kind);
  // Having a root node is not enough: its state must show that its entry was read from the disc.
  EXPECT_NE(ULONG(udf::NODE_NOT_READ), root.State);
}

INSTANTIATE_TEST_SUITE_P(
    WriteOnceMedia, MkudffsMountTest,
    testing::Values(MkudffsCase{"cdr", "CD-R", "1.50", true}, MkudffsCase{"cdr", "CD-R", "2.00", false},
                    MkudffsCase{"cdr", "CD-R", "2.01", false}, MkudffsCase{"cdr", "CD-R", "2.50", false},
                    MkudffsCase{"cdr", "CD-R", "2.60", false}, MkudffsCase{"dvdr", "DVD-R", "1.50", true},
                    MkudffsCase{"dvdr", "DVD-R", "2.00", false}, MkudffsCase{"dvdr", "DVD-R", "2.01", false},
                    MkudffsCase{"dvdr", "DVD-R", "2.50", false}, MkudffsCase{"dvdr", "DVD-R", "2.60", false},
                    MkudffsCase{"bdr", "BD-R", "2.50", false}, MkudffsCase{"bdr", "BD-R", "2.60", false}),
    [](const testing::TestParamInfo<MkudffsCase>& info) {
      // Test names may not contain dots, so "cdr" with "1.50" becomes "cdr_1_50".
      std::string name = std::string(info.param.Media) + "_" + info.param.Revision;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

}  // namespace

namespace {

// A file's entry is read when the file is first used: one that lies about its data is not
// loaded, and a chain of allocation extents that runs in a circle ends.
struct EntryDamage {
  // Damage gets the image and the first allocation descriptor of A.TXT, which it changes in place.
  // The test seals the file's entry afterwards, so a case only seals other blocks it writes.
  const char* Name;
  std::function<void(VatVolumeImage&, udf::LongAd*)> Damage;
};

const EntryDamage kEntryDamages[] = {
    {"DataPastThePartition",
     [](VatVolumeImage&, udf::LongAd* Data) { Data->ExtentLocation.LogicalBlockNumber = 0xFFFFFF00; }},
    {"DataInAnotherPartition",
     [](VatVolumeImage&, udf::LongAd* Data) { Data->ExtentLocation.PartitionReferenceNumber = 9; }},
    {"ChainNamesItself",
     [](VatVolumeImage& I, udf::LongAd* Data) {
       // The continuation at physical block kFileData holds an allocation extent descriptor
       // whose only descriptor continues at the same block.
       const uint32_t block = VatVolumeImage::kFileData;
       // The length keeps one block in its low 30 bits, and kind 3 in the top two turns the data
       // extent into a continuation.
       Data->ExtentLength = VatVolumeImage::kBlock | (3u << 30);
       Data->ExtentLocation.LogicalBlockNumber = block;
       uint8_t* aed = I.PartitionBlock(block);
       std::memset(aed, 0, VatVolumeImage::kBlock);
       auto* header = reinterpret_cast<udf::AllocationExtentDescriptor*>(aed);
       header->LengthOfAllocationDescriptors = sizeof(udf::LongAd);
       // Copied only after Data has its new length and block, so the descriptor inside the block
       // is the same continuation and leads back to where it stands. A walk without a limit would
       // never finish.
       std::memcpy(aed + sizeof(*header), Data, sizeof(*Data));
       VatVolumeImage::Reseal(aed, sizeof(*header) + sizeof(udf::LongAd), block);
     }},
};

class DamagedEntryTest : public MountMachine, public testing::WithParamInterface<EntryDamage> {};

TEST_P(DamagedEntryTest, FileIsNotLoadedAndTheRestStaysReadable) {
  VatVolumeImage image;
  uint8_t* entry = image.PartitionBlock(VatVolumeImage::kFileEntry);
  auto* data = reinterpret_cast<udf::LongAd*>(entry + sizeof(udf::FileEntry));
  GetParam().Damage(image, data);
  // Sealed after the damage, since the checksum covers the descriptor just changed. The location
  // is the file's virtual block number, not the place of the block in the image.
  VatVolumeImage::Reseal(entry, sizeof(udf::FileEntry) + sizeof(udf::LongAd), VatVolumeImage::kVirtualFile);
  Insert(image.Bytes, "CD-R");
  bool mounted = false;
  ASSERT_TRUE(MountIt(&mounted));
  ASSERT_TRUE(mounted);
  ULONG file = 0, inner = 0;
  EXPECT_FALSE(Lookup(u"A.TXT", &file)) << "its entry is read on the way and does not load";
  ASSERT_TRUE(Lookup(u"SUB/B.BIN", &inner));
  EXPECT_EQ(VatVolumeImage::kInnerBytes, FileBytes(inner).size());
}

INSTANTIATE_TEST_SUITE_P(Entries, DamagedEntryTest, testing::ValuesIn(kEntryDamages),
                         [](const testing::TestParamInfo<EntryDamage>& info) { return std::string(info.param.Name); });

}  // namespace
