// A UDF 2.50 volume with a metadata partition: its file set, directories and file entries live in
// the metadata file's extents, the file data in the physical partition. No tool here makes one
// on rewritable media (mkudffs writes 2.50 only on write-once media), so the test lays one out
// itself, has udfinfo and udfclient accept it and read every file, then mounts it on our system
// and reads every file back.
#include <udf/descriptor_reader.h>
#include <udf/osta_udf.h>

#include <cstring>

#include <udf_judges.h>

#include "udf_drive_machine.h"

namespace {

using namespace udf;

constexpr ULONG kBlock = 2048;
// The image is 16384 blocks of 2048 bytes, 32 MiB in all. The anchors, the partition length and
// the bitmap size are derived from this number, so changing it moves them together.
constexpr ULONG kBlocks = 16384;
constexpr USHORT kRevision = UDF_REVISION_250;
// Descriptor version 3 in every tag goes with the NSR03 recognition descriptor and the "+NSR03"
// partition contents; the three must change together.
constexpr USHORT kTagVersion = 3;
constexpr LocalTime kRecorded = 1600000000;
constexpr char kImplementation[] = "*ZEV test layout";

// Where things are. Volume structures by absolute block; the rest by partition block, and the
// metadata partition's blocks as the metadata file maps them.
constexpr ULONG kMainSequence = 32, kReserveSequence = 48, kSequenceBlocks = 16;
// Takes two blocks, the integrity descriptor and its terminator, right after the reserve sequence,
// which ends at block 63.
constexpr ULONG kIntegrity = 64;
// Has to lie past the anchor at block 256. It is a multiple of 32, so the metadata extents, at
// multiples of 32 within the partition, are also aligned to 32 on the disc.
constexpr ULONG kPartitionStart = 288;
// The partition stops just short of the second anchor: 16384 - 288 - 257 = 15839 blocks, so its
// last block is 16126 and the anchor sits at 16127.
constexpr ULONG kPartitionLength = kBlocks - kPartitionStart - 257;
// The bitmap gets a single block before the metadata file's entry. That is enough here: 15839 bits
// need 1980 bytes, which fit in 2048 with the descriptor's header. A much longer partition would
// run over block 1.
constexpr ULONG kBitmapBlock = 0, kMetadataFileBlock = 1, kMirrorFileBlock = 2;
// The two extents fill partition blocks 32 to 63 and 64 to 95. Both must end before
// kFirstDataBlock, or file data would overwrite them.
constexpr ULONG kMetadataExtent = 32, kMirrorExtent = 64, kMetadataBlocks = 32;
constexpr ULONG kFirstDataBlock = 128;
// Inside the metadata partition.
constexpr ULONG kFileSetBlock = 0, kRootBlock = 2;
// A reference number is the position of a map in the logical volume descriptor's table, so these
// values hold only while WriteVolumeSequence writes the physical map first and the metadata map
// second.
constexpr USHORT kPhysicalReference = 0, kMetadataReference = 1;

using Image = std::vector<UCHAR>;

// A view into the image, with no check of bounds. Offset counts bytes from the start of the block
// and may carry past its end. Pointers stay good through a build because the buffer is sized once
// in the constructor and not resized.
template <typename T>
T* At(Image& Bytes, ULONG Block, ULONG Offset = 0) {
  return reinterpret_cast<T*>(Bytes.data() + size_t(Block) * kBlock + Offset);
}

// Clears the whole identifier first, so that the unused suffix bytes are zero. A text that fills
// the field is stored without a terminating zero. Revision goes into the first two suffix bytes,
// where the UDF identifiers carry it; the default 0 leaves the suffix empty.
void SetEntity(EntityId* Id, const char* Text, USHORT Revision = 0) {
  *Id = EntityId{};
  std::strncpy(Id->Identifier, Text, sizeof(Id->Identifier));
  std::memcpy(Id->IdentifierSuffix, &Revision, sizeof(Revision));
}

Timestamp Recorded() {
  Timestamp t;
  TimestampFromUnixTime(&t, kRecorded, 0);
  return t;
}

// Bytes is the exact length of the data, not rounded up to blocks. Block counts within the
// partition that Reference selects, so the same number means different places for the physical and
// the metadata partition.
LongAd Long(ULONG Bytes, ULONG Block, USHORT Reference) {
  LongAd ad{};
  ad.ExtentLength = Bytes;
  ad.ExtentLocation.LogicalBlockNumber = Block;
  ad.ExtentLocation.PartitionReferenceNumber = Reference;
  return ad;
}

// A file or directory of the layout.
struct Entry {
  std::string Name;
  bool Directory;
  std::vector<uint8_t> Bytes;  // a file's data
  std::vector<size_t> Children;  // a directory's entries, by index
  ULONG EntryBlock = 0;  // in the metadata partition
  ULONG DataBlock = 0;   // in the physical partition
};

// Builds the volume in a zeroed buffer, and the writers lean on that: fields they do not set,
// padding and unused blocks are zero. Build first gives every entry its blocks, then each writer
// fills its structure and seals it last, since the tag's checksums cover the finished bytes. The
// entry table and the count of used blocks are shared by the writers, so a change to the tree has
// to keep Tree, the table in Build and the counts in WriteIntegrity in step.
class MetadataLayout {
 public:
  MetadataLayout() : Bytes_(size_t(kBlocks) * kBlock) {}

  // The tree of the sample: a file, an empty file, and a folder with a large and a one-block file.
  testtools::FileTree Tree() const {
    // Called by both the test and Build, so the expected tree and the written one agree only
    // because the same size and seed are used each time.
    testtools::FileTree tree;
    tree.Folders = {"docs"};
    tree.Files["readme.txt"] = testtools::PatternBytes(120, 1);
    tree.Files["zero"] = {};
    tree.Files["docs/one block.bin"] = testtools::PatternBytes(kBlock, 2);
    tree.Files["docs/large.dat"] = testtools::PatternBytes(300 * 1024 + 17, 3);
    return tree;
  }

  Image Build() {
    const testtools::FileTree tree = Tree();
    Entries_ = {{"", true, {}, {}}, {"readme.txt", false, tree.Files.at("readme.txt"), {}},
                {"zero", false, {}, {}}, {"docs", true, {}, {}},
                {"one block.bin", false, tree.Files.at("docs/one block.bin"), {}},
                {"large.dat", false, tree.Files.at("docs/large.dat"), {}}};
    // Indexes into Entries_: the root holds readme.txt, zero and docs, and docs holds the other
    // two. The order is the order of the identifiers on the disc, which the folder listings in the
    // test expect.
    Entries_[0].Children = {1, 2, 3};
    Entries_[3].Children = {4, 5};
    ULONG entryBlock = kRootBlock, dataBlock = kFirstDataBlock;
    // All blocks are assigned before anything is written, because a directory's identifiers name
    // the entry blocks of children that come later. Entries take metadata blocks 2 to 7. Data
    // starts at 128: readme.txt takes 128, the one-block file 129, and large.dat, 307217 bytes,
    // the 151 blocks from 130. Empty files and directories take none.
    for (Entry& e : Entries_) {
      e.EntryBlock = entryBlock++;
      e.DataBlock = dataBlock;
      dataBlock += ULONG((e.Bytes.size() + kBlock - 1) / kBlock);
    }
    // The first partition block past the data, 281 for this tree. It must be set before
    // WriteIntegrity and WriteBitmap, which both derive the free space from it.
    UsedBlocks_ = dataBlock;
    WriteRecognition();
    for (ULONG start : {kMainSequence, kReserveSequence}) WriteVolumeSequence(start);
    WriteIntegrity();
    for (ULONG anchor : {256u, kBlocks - 257, kBlocks - 1}) WriteAnchor(anchor);
    WriteBitmap();
    WriteMetadataFile(kMetadataFileBlock, FILE_TYPE_METADATA_MAIN, kMetadataExtent);
    WriteMetadataFile(kMirrorFileBlock, FILE_TYPE_METADATA_MIRROR, kMirrorExtent);
    WriteFileSet();
    for (size_t i = 0; i < Entries_.size(); i++) WriteEntry(i, i == 0 ? 0 : ParentOf(i));
    // The mirror holds the same blocks.
    std::memcpy(At<UCHAR>(Bytes_, kPartitionStart + kMirrorExtent), At<UCHAR>(Bytes_, kPartitionStart + kMetadataExtent),
                size_t(kMetadataBlocks) * kBlock);
    return Bytes_;
  }

 private:
  // Absolute block of a block of the metadata partition.
  static ULONG Metadata(ULONG Block) { return kPartitionStart + kMetadataExtent + Block; }

  // A linear search for the directory that lists Child. An entry no directory lists falls back to
  // 0, the root.
  size_t ParentOf(size_t Child) const {
    for (size_t i = 0; i < Entries_.size(); i++)
      for (size_t c : Entries_[i].Children)
        if (c == Child) return i;
    return 0;
  }

  // Block and Offset say where the descriptor lies in the image; Location is the address recorded
  // in its tag, in the numbering of the partition it belongs to. The root's entry lies at absolute
  // block 322 but its tag says 2. Call it after the last change to the Length bytes it covers.
  void Seal(ULONG Block, ULONG Offset, ULONG Length, USHORT Id, ULONG Location) {
    SealDescriptor(At<UCHAR>(Bytes_, Block, Offset), Length, Id, kTagVersion, 1, Location);
  }

  void WriteRecognition() {
    const char* names[] = {"BEA01", "NSR03", "TEA01"};
    // The recognition sequence starts 32 KiB into the volume, which is block 16 at this block
    // size, with one descriptor to a block.
    for (ULONG i = 0; i < 3; i++) {
      auto* d = At<VolumeStructureDescriptor>(Bytes_, 16 + i);
      std::memcpy(d->StandardIdentifier, names[i], 5);
      d->StructureVersion = 1;
    }
  }

  // Run once for the main and once for the reserve sequence. The contents are the same, but each
  // tag names its own block, so one copy cannot simply be duplicated over the other. Six of the
  // sixteen blocks are used, and the terminator ends the sequence.
  void WriteVolumeSequence(ULONG Start) {
    Charspec osta;
    MakeCharspec(&osta, 0, kOstaCharsetInfo);
    ULONG block = Start;
    auto* pvd = At<PrimaryVolumeDescriptor>(Bytes_, block);
    MakeDstringFromText(pvd->VolumeIdentifier, sizeof(pvd->VolumeIdentifier), "ZEV250");
    pvd->VolumeSequenceNumber = pvd->MaximumVolumeSequenceNumber = 1;
    pvd->InterchangeLevel = pvd->MaximumInterchangeLevel = 2;
    pvd->CharacterSetList = pvd->MaximumCharacterSetList = 1;
    MakeDstringFromText(pvd->VolumeSetIdentifier, sizeof(pvd->VolumeSetIdentifier), "5f5e1000ZEV250");
    pvd->DescriptorCharacterSet = pvd->ExplanatoryCharacterSet = osta;
    SetEntity(&pvd->ApplicationIdentifier, kImplementation);
    SetEntity(&pvd->ImplementationIdentifier, kImplementation);
    pvd->RecordingDateAndTime = Recorded();
    Seal(block, 0, sizeof(*pvd), TAG_PRIMARY_VOLUME, block);
    block++;

    auto* iuvd = At<ImplementationUseVolumeDescriptor>(Bytes_, block);
    iuvd->VolumeDescriptorSequenceNumber = 1;
    SetEntity(&iuvd->ImplementationIdentifier, kLvInfoIdentifier, kRevision);
    auto* info = reinterpret_cast<LvInformation*>(iuvd->ImplementationUse);
    info->LviCharset = osta;
    MakeDstringFromText(info->LogicalVolumeIdentifier, sizeof(info->LogicalVolumeIdentifier), "ZEV250");
    SetEntity(&info->ImplementationId, kImplementation);
    Seal(block, 0, sizeof(*iuvd), TAG_IMPLEMENTATION_USE_VOLUME, block);
    block++;

    // The partition number is left at zero, and both partition maps below name partition 0; they
    // would have to change with it.
    auto* pd = At<PartitionDescriptor>(Bytes_, block);
    pd->VolumeDescriptorSequenceNumber = 2;
    pd->PartitionFlags = 1;
    SetEntity(&pd->PartitionContents, "+NSR03");
    auto* header = reinterpret_cast<PartitionHeaderDescriptor*>(pd->PartitionContentsUse);
    header->UnallocatedSpaceBitmap.ExtentLength = BitmapBytes();
    header->UnallocatedSpaceBitmap.ExtentPosition = kBitmapBlock;
    pd->AccessType = PARTITION_ACCESS_OVERWRITABLE;
    pd->PartitionStartingLocation = kPartitionStart;
    pd->PartitionLength = kPartitionLength;
    SetEntity(&pd->ImplementationIdentifier, kImplementation);
    Seal(block, 0, sizeof(*pd), TAG_PARTITION, block);
    block++;

    auto* lvd = At<LogicalVolumeDescriptor>(Bytes_, block);
    lvd->VolumeDescriptorSequenceNumber = 3;
    lvd->DescriptorCharacterSet = osta;
    MakeDstringFromText(lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier), "ZEV250");
    lvd->LogicalBlockSize = kBlock;
    SetEntity(&lvd->DomainIdentifier, kDomainIdentifier, kRevision);
    // Two blocks, the file set descriptor and its terminator. The metadata reference makes a
    // reader go through the metadata file before it can find the file set.
    LongAd fileSet = Long(2 * kBlock, kFileSetBlock, kMetadataReference);
    std::memcpy(&lvd->LogicalVolumeContentsUse, &fileSet, sizeof(fileSet));
    lvd->MapTableLength = sizeof(Type1PartitionMap) + sizeof(MetadataPartitionMap);
    lvd->NumberOfPartitionMaps = 2;
    SetEntity(&lvd->ImplementationIdentifier, kImplementation);
    lvd->IntegritySequenceExtent = ExtentAd{2 * kBlock, kIntegrity};
    // The maps follow the fixed part of the descriptor directly, so the descriptor is sealed over
    // its own size plus the map table.
    auto* physical = At<Type1PartitionMap>(Bytes_, block, sizeof(*lvd));
    *physical = Type1PartitionMap{1, sizeof(Type1PartitionMap), 1, 0};
    auto* metadata = At<MetadataPartitionMap>(Bytes_, block, sizeof(*lvd) + sizeof(Type1PartitionMap));
    metadata->PartitionMapType = 2;
    metadata->PartitionMapLength = sizeof(MetadataPartitionMap);
    SetEntity(&metadata->PartitionTypeIdentifier, kMetadataPartitionIdentifier, kRevision);
    metadata->VolumeSequenceNumber = 1;
    metadata->PartitionNumber = 0;
    metadata->MetadataFileLocation = kMetadataFileBlock;
    metadata->MetadataMirrorFileLocation = kMirrorFileBlock;
    // All ones means there is no metadata bitmap file.
    metadata->MetadataBitmapFileLocation = 0xFFFFFFFF;
    metadata->AllocationUnitSize = kMetadataBlocks;
    metadata->AlignmentUnitSize = kMetadataBlocks;
    Seal(block, 0, sizeof(*lvd) + lvd->MapTableLength, TAG_LOGICAL_VOLUME, block);
    block++;

    auto* usd = At<UnallocatedSpaceDescriptor>(Bytes_, block);
    usd->VolumeDescriptorSequenceNumber = 4;
    Seal(block, 0, sizeof(*usd), TAG_UNALLOCATED_SPACE, block);
    block++;
    Seal(block, 0, sizeof(TerminatingDescriptor), TAG_TERMINATING, block);
  }

  void WriteIntegrity() {
    auto* lvid = At<LogicalVolumeIntegrityDescriptor>(Bytes_, kIntegrity);
    lvid->RecordingDateAndTime = Recorded();
    lvid->IntegrityType = INTEGRITY_CLOSE;
    LogicalVolumeHeaderDescriptor header{};
    // The next free unique id: entries after the root use 16 plus their index, 17 to 21, so with
    // six entries this is 22.
    header.UniqueId = 16 + Entries_.size();
    std::memcpy(lvid->LogicalVolumeContentsUse, &header, sizeof(header));
    lvid->NumberOfPartitions = 2;
    lvid->LengthOfImplementationUse = sizeof(LvidImplementationUse);
    // Two tables of one number per partition, first the free blocks and then the sizes, each in
    // the order of the partition maps. The implementation use follows them, hence the offset of
    // four ULONGs below. For this tree the free physical space is 15839 - 281 = 15558 blocks.
    auto* tables = At<ULONG>(Bytes_, kIntegrity, sizeof(*lvid));
    tables[0] = kPartitionLength - UsedBlocks_;  // free, physical
    tables[1] = 0;                               // free, metadata
    tables[2] = kPartitionLength;                // sizes
    tables[3] = kMetadataBlocks;
    auto* use = At<LvidImplementationUse>(Bytes_, kIntegrity, sizeof(*lvid) + 4 * sizeof(ULONG));
    SetEntity(&use->ImplementationId, kImplementation);
    // Counted by hand from the tree: four files, and two directories with the root among them.
    use->NumberOfFiles = 4;
    use->NumberOfDirectories = 2;
    use->MinimumUdfReadRevision = use->MinimumUdfWriteRevision = use->MaximumUdfWriteRevision = kRevision;
    Seal(kIntegrity, 0, sizeof(*lvid) + 4 * sizeof(ULONG) + sizeof(LvidImplementationUse), TAG_LOGICAL_VOLUME_INTEGRITY,
         kIntegrity);
    Seal(kIntegrity + 1, 0, sizeof(TerminatingDescriptor), TAG_TERMINATING, kIntegrity + 1);
  }

  void WriteAnchor(ULONG Block) {
    auto* avdp = At<AnchorVolumeDescriptorPointer>(Bytes_, Block);
    avdp->MainVolumeDescriptorSequence = ExtentAd{kSequenceBlocks * kBlock, kMainSequence};
    avdp->ReserveVolumeDescriptorSequence = ExtentAd{kSequenceBlocks * kBlock, kReserveSequence};
    Seal(Block, 0, sizeof(*avdp), TAG_ANCHOR_POINTER, Block);
  }

  static ULONG BitmapBytes() { return sizeof(SpaceBitmapDescriptor) + (kPartitionLength + 7) / 8; }

  // Every block below the end of the data used, the rest free.
  void WriteBitmap() {
    auto* bitmap = At<SpaceBitmapDescriptor>(Bytes_, kPartitionStart + kBitmapBlock);
    bitmap->NumberOfBits = kPartitionLength;
    bitmap->NumberOfBytes = (kPartitionLength + 7) / 8;
    UCHAR* bits = At<UCHAR>(Bytes_, kPartitionStart + kBitmapBlock, sizeof(*bitmap));
    // A set bit is a free block. The first one is block 281, bit 1 of byte 35. Everything below
    // stays used, including the gaps between the structures, so the count matches the free space
    // in WriteIntegrity.
    for (ULONG b = UsedBlocks_; b < kPartitionLength; b++) bits[b / 8] |= UCHAR(1u << (b % 8));
    // Only the descriptor's header is covered by the tag, not the bits after it.
    Seal(kPartitionStart + kBitmapBlock, 0, sizeof(*bitmap), TAG_SPACE_BITMAP, kBitmapBlock);
  }

  // Fills the fixed part of a file entry and leaves what follows it alone, so a directory's
  // identifiers may already be there. The caller still sets the length of the allocation
  // descriptors, and the blocks recorded where there are some, and then seals.
  FileEntry* StartEntry(ULONG Absolute, UCHAR FileType, USHORT AllocationType, ULONGLONG Length, ULONGLONG Id) {
    auto* fe = At<FileEntry>(Bytes_, Absolute);
    fe->Icb.StrategyType = 4;
    fe->Icb.MaximumNumberOfEntries = 1;
    fe->Icb.FileType = FileType;
    fe->Icb.Flags = AllocationType;
    fe->Uid = fe->Gid = 0xFFFFFFFF;
    fe->Permissions = 0x7FFF;
    fe->FileLinkCount = 1;
    fe->InformationLength = Length;
    fe->AccessTime = fe->ModificationTime = fe->AttributeTime = Recorded();
    fe->Checkpoint = 1;
    SetEntity(&fe->ImplementationIdentifier, kImplementation);
    fe->UniqueId = Id;
    return fe;
  }

  // This entry lies in the physical partition itself, because the metadata partition can only be
  // found through it. A short descriptor has no partition reference, so Extent counts in that same
  // partition.
  void WriteMetadataFile(ULONG Block, UCHAR FileType, ULONG Extent) {
    FileEntry* fe = StartEntry(kPartitionStart + Block, FileType, ICB_FLAG_AD_SHORT, kMetadataBlocks * kBlock, 0);
    fe->LogicalBlocksRecorded = kMetadataBlocks;
    fe->LengthOfAllocationDescriptors = sizeof(ShortAd);
    auto* ad = At<ShortAd>(Bytes_, kPartitionStart + Block, sizeof(FileEntry));
    *ad = ShortAd{kMetadataBlocks * kBlock, Extent};
    Seal(kPartitionStart + Block, 0, sizeof(FileEntry) + sizeof(ShortAd), TAG_FILE_ENTRY, Block);
  }

  void WriteFileSet() {
    Charspec osta;
    MakeCharspec(&osta, 0, kOstaCharsetInfo);
    auto* fsd = At<FileSetDescriptor>(Bytes_, Metadata(kFileSetBlock));
    fsd->RecordingDateAndTime = Recorded();
    fsd->InterchangeLevel = fsd->MaximumInterchangeLevel = 3;
    fsd->CharacterSetList = fsd->MaximumCharacterSetList = 1;
    fsd->LogicalVolumeIdentifierCharacterSet = fsd->FileSetCharacterSet = osta;
    MakeDstringFromText(fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier), "ZEV250");
    MakeDstringFromText(fsd->FileSetIdentifier, sizeof(fsd->FileSetIdentifier), "ZEV250");
    fsd->RootDirectoryIcb = Long(kBlock, kRootBlock, kMetadataReference);
    SetEntity(&fsd->DomainIdentifier, kDomainIdentifier, kRevision);
    Seal(Metadata(kFileSetBlock), 0, sizeof(*fsd), TAG_FILE_SET, kFileSetBlock);
    Seal(Metadata(kFileSetBlock + 1), 0, sizeof(TerminatingDescriptor), TAG_TERMINATING, kFileSetBlock + 1);
  }

  // One identifier at Offset of the entry block: its size.
  ULONG WriteIdentifier(ULONG EntryBlock, ULONG Offset, const Entry& Target, UCHAR Characteristics, const char* Name) {
    auto* fid = At<FileIdentifierDescriptor>(Bytes_, Metadata(EntryBlock), Offset);
    fid->FileVersionNumber = 1;
    fid->FileCharacteristics = Characteristics;
    // The length includes the compression byte ahead of the characters. Without a name it is 0, as
    // for the parent entry.
    const ULONG nameBytes = Name ? ULONG(std::strlen(Name)) + 1 : 0;
    fid->LengthOfFileIdentifier = UCHAR(nameBytes);
    fid->Icb = Long(kBlock, Target.EntryBlock, kMetadataReference);
    if (Name) {
      UCHAR* name = At<UCHAR>(Bytes_, Metadata(EntryBlock), Offset + sizeof(*fid));
      name[0] = kCompression8;
      std::memcpy(name + 1, Name, nameBytes - 1);
    }
    // Identifiers are padded to a multiple of four: "readme.txt" gives 38 + 11 = 49 bytes, rounded
    // up to 52. The caller advances by this size, and the seal covers the padding too.
    const ULONG size = (sizeof(*fid) + nameBytes + 3) / 4 * 4;
    Seal(Metadata(EntryBlock), Offset, size, TAG_FILE_IDENTIFIER, EntryBlock);
    return size;
  }

  void WriteEntry(size_t Index, size_t Parent) {
    const Entry& e = Entries_[Index];
    const ULONG block = Metadata(e.EntryBlock);
    if (e.Directory) {
      ULONG at = sizeof(FileEntry);
      // The parent identifier comes first and has no name. The root is passed as its own parent.
      at += WriteIdentifier(e.EntryBlock, at, Entries_[Parent], FID_PARENT | FID_DIRECTORY, nullptr);
      for (size_t c : e.Children) {
        const Entry& child = Entries_[c];
        at += WriteIdentifier(e.EntryBlock, at, child, child.Directory ? FID_DIRECTORY : 0, child.Name.c_str());
      }
      const ULONG identifiers = at - ULONG(sizeof(FileEntry));
      // The directory's contents are embedded in its entry, so the identifiers were written and
      // sealed first, and their total is both the information length and the length of the
      // descriptor area. The final seal covers them as well. Entry and identifiers must fit in one
      // block; nothing here checks that.
      FileEntry* fe = StartEntry(block, FILE_TYPE_DIRECTORY, ICB_FLAG_AD_IN_ICB, identifiers, Index ? 16 + Index : 0);
      fe->FileLinkCount = USHORT(1 + e.Children.size());
      fe->LengthOfAllocationDescriptors = identifiers;
      Seal(block, 0, at, TAG_FILE_ENTRY, e.EntryBlock);
      return;
    }
    const ULONG blocks = ULONG((e.Bytes.size() + kBlock - 1) / kBlock);
    FileEntry* fe = StartEntry(block, FILE_TYPE_FILE, ICB_FLAG_AD_LONG, e.Bytes.size(), 16 + Index);
    fe->LogicalBlocksRecorded = blocks;
    ULONG length = sizeof(FileEntry);
    // An empty file gets no allocation descriptor and no data block; its entry ends with the fixed
    // part.
    if (!e.Bytes.empty()) {
      // File data in the physical partition: long allocation descriptors name it.
      LongAd data = Long(ULONG(e.Bytes.size()), e.DataBlock, kPhysicalReference);
      std::memcpy(At<UCHAR>(Bytes_, block, length), &data, sizeof(data));
      fe->LengthOfAllocationDescriptors = sizeof(data);
      length += sizeof(data);
      std::memcpy(At<UCHAR>(Bytes_, kPartitionStart + e.DataBlock), e.Bytes.data(), e.Bytes.size());
    }
    Seal(block, 0, length, TAG_FILE_ENTRY, e.EntryBlock);
  }

  Image Bytes_;
  std::vector<Entry> Entries_;
  ULONG UsedBlocks_ = 0;
};

class MetadataPartitionVolume : public UdfDriveMachine {};

TEST_F(MetadataPartitionVolume, MountsAndEveryFileReadsBack) {
  MetadataLayout layout;
  const testtools::FileTree tree = layout.Tree();
  testtools::TempFolder folder;
  const std::string image = folder.Path + "/udf250.img";
  // The image is written and judged before the drive gets it, so a failure up to here lies in the
  // layout or the tools and not in the formatter.
  ASSERT_TRUE(testtools::WriteWholeFile(image, layout.Build()));
  // Readers no one here wrote take the layout for a sound 2.50 volume with these files.
  const testtools::UdfInfoReport info = testtools::UdfInfo(image);
  ASSERT_TRUE(info.Accepted);
  EXPECT_EQ("2.50", info.Value("udfrev"));
  const std::optional<testtools::FileTree> extracted = testtools::UdfClientExtract(image);
  ASSERT_TRUE(extracted);
  // Only the files are compared here; the folders are checked through the listings at the end.
  EXPECT_EQ(tree.Files, extracted->Files);

  ASSERT_TRUE(StartWithImage(image, "BD-RE"));
  ASSERT_TRUE(Recognized());
  // An ASSERT inside the lambda leaves only the lambda: a null volume fails the test, yet the
  // checks after this block still run.
  InCore([&] {
    udfm::UdfVolume* v = udfm::VolumeOf(Drive());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(kRevision, v->Revision);
    EXPECT_TRUE(v->MetadataPartition);
  });
  EXPECT_FALSE(Writable()) << "2.50 volumes are read here, not written";
  for (const auto& [path, bytes] : tree.Files) {
    const auto back = GetFile(BridgePath(path));
    ASSERT_TRUE(back) << path;
    EXPECT_EQ(bytes, *back) << path;
  }
  // Compared as sequences, so the names must come back in the order the identifiers were written
  // and without an entry for the parent.
  EXPECT_EQ((std::vector<std::u16string>{u"readme.txt", u"zero", u"docs"}), ListFolder(u"\\"));
  EXPECT_EQ((std::vector<std::u16string>{u"one block.bin", u"large.dat"}), ListFolder(u"\\docs"));
}

}  // namespace
