// A whole write-once volume as an image file holds it, made block by block for the mount's
// tests: the anchor at 256, main and reserve descriptor sequences (primary, LV information,
// partition, logical volume with a physical and a virtual map, unallocated space,
// terminator), an integrity sequence, and in the partition the file set, a root directory
// with a file and a folder holding another file, each entry at a virtual block, the files'
// data in the physical partition, and the allocation table in the last block. Tests corrupt
// its blocks (Block(n)) before they put it in the drive.
//
// The metadata form (UDF 2.50) has the same tree at the same places, reached through a
// metadata partition instead: a metadata file whose two extents cover the entries' blocks
// (metadata blocks 0-2 and 3-4, the virtual blocks of the table's form), and its mirror as the
// last blocks written. Beside a virtual partition (as another writer may record a 2.50
// write-once volume), the maps are the physical, the virtual and the metadata partition's, the
// entries name the metadata partition, and an allocation table follows the mirror as the last
// block written.
#pragma once
#include <udf/descriptor_reader.h>
#include <udf/osta_udf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace udfa::test {

class VatVolumeImage {
 public:
  static constexpr uint32_t kBlock = 2048;
  static constexpr uint32_t kAnchor = 256;
  static constexpr uint32_t kMain = 32, kReserve = 48, kIntegrity = 64;
  static constexpr uint32_t kSequenceBlocks = 6;  // PVD, IUVD, PD, LVD, USD, TD
  static constexpr uint32_t kPartitionStart = 272;
  // Partition blocks of the file set, the entries, the data and the table.
  static constexpr uint32_t kFileSet = 0, kRoot = 1, kFileEntry = 2, kFileData = 3, kFolder = 5, kInnerEntry = 6,
                            kInnerData = 7;
  // Virtual blocks the table maps to those.
  static constexpr uint32_t kVirtualFileSet = 0, kVirtualRoot = 1, kVirtualFile = 2, kVirtualFolder = 3,
                            kVirtualInner = 4, kVirtualEntries = 5;
  static constexpr uint32_t kFileBytes = 3000, kInnerBytes = 100;
  static constexpr uint16_t kRevision = udf::UDF_REVISION_201;
  static constexpr uint16_t kMetadataRevision = udf::UDF_REVISION_250;
  // Metadata form: the metadata file and its mirror, after the data.
  static constexpr uint32_t kMetadataFile = kInnerData + 1, kMetadataMirror = kInnerData + 2;

  // Gap: blocks left unwritten before the table, which stays the last block written.
  explicit VatVolumeImage(uint32_t Gap = 0)
      : Vat(kInnerData + 1 + Gap), Bytes(size_t(kPartitionStart + Vat + 1) * kBlock) {
    Build();
  }
  struct MetadataForm {};
  explicit VatVolumeImage(MetadataForm)
      : Vat(kMetadataMirror), Bytes(size_t(kPartitionStart + kMetadataMirror + 1) * kBlock),
        Metadata(true), Revision(kMetadataRevision) {
    Build();
  }
  struct MetadataBesideVirtualForm {};
  explicit VatVolumeImage(MetadataBesideVirtualForm)
      : Vat(kMetadataMirror + 1), Bytes(size_t(kPartitionStart + kMetadataMirror + 2) * kBlock), Metadata(true),
        BesideVirtual(true), Revision(kMetadataRevision) {
    Build();
  }

  uint8_t* Block(uint32_t Absolute) { return Bytes.data() + size_t(Absolute) * kBlock; }
  uint8_t* PartitionBlock(uint32_t Block) { return this->Block(kPartitionStart + Block); }
  // Seals a descriptor after a test changed it: its tag for Location, CRC over Length bytes.
  static void Reseal(uint8_t* At, uint32_t Length, uint32_t Location) {
    auto* tag = reinterpret_cast<udf::DescriptorTag*>(At);
    udf::SealDescriptor(At, Length, tag->TagIdentifier, tag->DescriptorVersion, tag->TagSerialNumber, Location);
  }
  // Bytes the file's data holds at each offset.
  static uint8_t FileByte(uint32_t Offset) { return uint8_t(Offset * 7 + 1); }

  const uint32_t Vat;  // partition block of the table (the last block of the partition)
  std::vector<uint8_t> Bytes;
  const bool Metadata = false;
  const bool BesideVirtual = false;  // a metadata partition beside a virtual one
  const uint16_t Revision = kRevision;

  // The metadata partition's map inside the logical volume descriptor of a sequence.
  udf::MetadataPartitionMap* MetadataMap(uint32_t Sequence) {
    auto* lvd = At<udf::LogicalVolumeDescriptor>(Sequence + 3);
    return reinterpret_cast<udf::MetadataPartitionMap*>(reinterpret_cast<uint8_t*>(lvd + 1) +
                                                        sizeof(udf::Type1PartitionMap) +
                                                        (BesideVirtual ? sizeof(udf::Type2PartitionMap) : 0));
  }
  // Seals the descriptor sequence's logical volume descriptor again after a test changed it.
  void ResealVolume(uint32_t Sequence) {
    auto* lvd = At<udf::LogicalVolumeDescriptor>(Sequence + 3);
    Reseal(reinterpret_cast<uint8_t*>(lvd), sizeof(*lvd) + lvd->MapTableLength, Sequence + 3);
  }
  // A metadata file's entry (main or mirror) and its short allocation descriptors.
  udf::ExtendedFileEntry* MetadataEntry(uint32_t PartitionBlock) {
    return reinterpret_cast<udf::ExtendedFileEntry*>(this->PartitionBlock(PartitionBlock));
  }
  udf::ShortAd* MetadataExtents(uint32_t PartitionBlock) {
    return reinterpret_cast<udf::ShortAd*>(MetadataEntry(PartitionBlock) + 1);
  }
  void ResealMetadataEntry(uint32_t PartitionBlock) {
    udf::ExtendedFileEntry* e = MetadataEntry(PartitionBlock);
    Reseal(reinterpret_cast<uint8_t*>(e), sizeof(*e) + e->LengthOfAllocationDescriptors, PartitionBlock);
  }

 private:
  template <typename T>
  T* At(uint32_t Absolute) {
    return reinterpret_cast<T*>(Block(Absolute));
  }
  static void Seal(void* At, uint32_t Length, uint16_t Id, uint32_t Location) {
    udf::SealDescriptor(At, Length, Id, 3, 1, Location);
  }
  static void Identify(udf::EntityId* Id, const char* Text, uint16_t Revision) {
    std::memcpy(Id->Identifier, Text, std::strlen(Text));
    std::memcpy(Id->IdentifierSuffix, &Revision, sizeof(Revision));
  }
  static void Dstring(uint8_t* Field, uint32_t FieldLength, const char* Text) {
    uint32_t n = uint32_t(std::strlen(Text));
    Field[0] = 8;
    std::memcpy(Field + 1, Text, n);
    Field[FieldLength - 1] = uint8_t(n + 1);
  }
  // The partition reference of the file set and the entries.
  uint16_t EntryReference() const { return BesideVirtual ? 2 : 1; }
  static udf::LongAd Long(uint32_t Bytes, uint32_t Block, uint16_t Partition) {
    udf::LongAd ad{};
    ad.ExtentLength = Bytes;
    ad.ExtentLocation.LogicalBlockNumber = Block;
    ad.ExtentLocation.PartitionReferenceNumber = Partition;
    return ad;
  }

  void Build() {
    udf::AnchorVolumeDescriptorPointer* anchor = At<udf::AnchorVolumeDescriptorPointer>(kAnchor);
    anchor->MainVolumeDescriptorSequence = {kSequenceBlocks * kBlock, kMain};
    anchor->ReserveVolumeDescriptorSequence = {kSequenceBlocks * kBlock, kReserve};
    Seal(anchor, sizeof(*anchor), udf::TAG_ANCHOR_POINTER, kAnchor);
    BuildSequence(kMain);
    BuildSequence(kReserve);
    BuildIntegrity();
    BuildTree();
    if (Metadata) {
      BuildMetadataFile(kMetadataFile, udf::FILE_TYPE_METADATA_MAIN);
      BuildMetadataFile(kMetadataMirror, udf::FILE_TYPE_METADATA_MIRROR);
    }
    if (!Metadata || BesideVirtual) BuildVat();
  }

  void BuildSequence(uint32_t First) {
    auto* pvd = At<udf::PrimaryVolumeDescriptor>(First);
    Dstring(pvd->VolumeIdentifier, sizeof(pvd->VolumeIdentifier), "TESTVOL");
    Identify(&pvd->ApplicationIdentifier, "*Another Writer", 0);
    Identify(&pvd->ImplementationIdentifier, "*Another Writer", 0);
    Seal(pvd, sizeof(*pvd), udf::TAG_PRIMARY_VOLUME, First);
    auto* iuvd = At<udf::ImplementationUseVolumeDescriptor>(First + 1);
    Identify(&iuvd->ImplementationIdentifier, udf::kLvInfoIdentifier, Revision);
    Seal(iuvd, sizeof(*iuvd), udf::TAG_IMPLEMENTATION_USE_VOLUME, First + 1);
    auto* pd = At<udf::PartitionDescriptor>(First + 2);
    pd->PartitionNumber = 0;
    pd->AccessType = 2;  // write-once
    pd->PartitionStartingLocation = kPartitionStart;
    pd->PartitionLength = Vat + 1;
    Seal(pd, sizeof(*pd), udf::TAG_PARTITION, First + 2);
    auto* lvd = At<udf::LogicalVolumeDescriptor>(First + 3);
    lvd->LogicalBlockSize = kBlock;
    lvd->LogicalVolumeContentsUse = Long(kBlock, kVirtualFileSet, EntryReference());
    lvd->IntegritySequenceExtent = {2 * kBlock, kIntegrity};
    lvd->NumberOfPartitionMaps = BesideVirtual ? 3 : 2;
    lvd->MapTableLength = sizeof(udf::Type1PartitionMap) + (lvd->NumberOfPartitionMaps - 1) * sizeof(udf::Type2PartitionMap);
    auto* physical = reinterpret_cast<udf::Type1PartitionMap*>(lvd + 1);
    *physical = {1, sizeof(udf::Type1PartitionMap), 1, 0};
    auto* virtualMap = reinterpret_cast<udf::Type2PartitionMap*>(physical + 1);
    for (auto* map = virtualMap; map < virtualMap + lvd->NumberOfPartitionMaps - 1; map++) {
      map->PartitionMapType = 2;
      map->PartitionMapLength = sizeof(udf::Type2PartitionMap);
      const bool metadataMap = Metadata && map == virtualMap + lvd->NumberOfPartitionMaps - 2;
      Identify(&map->PartitionTypeIdentifier,
               metadataMap ? udf::kMetadataPartitionIdentifier : udf::kVirtualPartitionIdentifier, Revision);
      const uint16_t volumeSequence = 1, partitionNumber = 0;
      std::memcpy(map->PartitionTypeUse, &volumeSequence, 2);
      std::memcpy(map->PartitionTypeUse + 2, &partitionNumber, 2);
    }
    if (Metadata) {
      auto* map = reinterpret_cast<udf::MetadataPartitionMap*>(virtualMap + (BesideVirtual ? 1 : 0));
      map->MetadataFileLocation = kMetadataFile;
      map->MetadataMirrorFileLocation = kMetadataMirror;
      map->MetadataBitmapFileLocation = 0xFFFFFFFF;  // none on a write-once partition
      map->AllocationUnitSize = 32;
      map->AlignmentUnitSize = 1;
      map->Flags = 1;  // the mirror duplicates the metadata
    }
    Seal(lvd, sizeof(*lvd) + lvd->MapTableLength, udf::TAG_LOGICAL_VOLUME, First + 3);
    Seal(Block(First + 4), sizeof(udf::UnallocatedSpaceDescriptor), udf::TAG_UNALLOCATED_SPACE, First + 4);
    Seal(Block(First + 5), sizeof(udf::TerminatingDescriptor), udf::TAG_TERMINATING, First + 5);
  }

  void BuildIntegrity() {
    auto* lvid = At<udf::LogicalVolumeIntegrityDescriptor>(kIntegrity);
    lvid->IntegrityType = udf::INTEGRITY_CLOSE;
    lvid->NumberOfPartitions = 2;
    lvid->LengthOfImplementationUse = sizeof(udf::LvidImplementationUse);
    auto* use = reinterpret_cast<udf::LvidImplementationUse*>(reinterpret_cast<uint8_t*>(lvid + 1) + 16);
    Identify(&use->ImplementationId, "*Another Writer", 0);
    use->NumberOfFiles = 2;
    use->NumberOfDirectories = 2;
    Seal(lvid, sizeof(*lvid) + 16 + sizeof(udf::LvidImplementationUse), udf::TAG_LOGICAL_VOLUME_INTEGRITY, kIntegrity);
    Seal(Block(kIntegrity + 1), sizeof(udf::TerminatingDescriptor), udf::TAG_TERMINATING, kIntegrity + 1);
  }

  // An entry at a virtual block: a directory with embedded identifiers, or a file whose data
  // is a long allocation descriptor into the physical partition.
  void Entry(uint32_t Block, uint32_t Virtual, bool Directory, const std::vector<uint8_t>& Embedded, uint32_t DataBlock,
             uint32_t DataBytes, uint64_t UniqueId) {
    auto* fe = reinterpret_cast<udf::FileEntry*>(PartitionBlock(Block));
    fe->Icb.StrategyType = 4;
    fe->Icb.MaximumNumberOfEntries = 1;
    fe->Icb.FileType = Directory ? udf::FILE_TYPE_DIRECTORY : udf::FILE_TYPE_FILE;
    fe->Icb.Flags = Directory ? udf::ICB_FLAG_AD_IN_ICB : udf::ICB_FLAG_AD_LONG;
    fe->Permissions = 0x1CA5;  // rwx for the owner, r-x for the others
    fe->FileLinkCount = 1;
    fe->UniqueId = UniqueId;
    uint8_t* tail = reinterpret_cast<uint8_t*>(fe + 1);
    if (Directory) {
      fe->InformationLength = Embedded.size();
      fe->LengthOfAllocationDescriptors = uint32_t(Embedded.size());
      std::memcpy(tail, Embedded.data(), Embedded.size());
    } else {
      fe->InformationLength = DataBytes;
      fe->LengthOfAllocationDescriptors = sizeof(udf::LongAd);
      udf::LongAd data = Long(DataBytes, DataBlock, 0);
      std::memcpy(tail, &data, sizeof(data));
      for (uint32_t i = 0; i < DataBytes; i++) PartitionBlock(DataBlock)[i] = FileByte(i);
    }
    Seal(fe, sizeof(*fe) + fe->LengthOfAllocationDescriptors, udf::TAG_FILE_ENTRY, Virtual);
  }

  // A file identifier naming Name at a virtual block; the parent's has no name.
  void Identifier(std::vector<uint8_t>& Out, const char* Name, uint32_t Virtual, uint8_t Characteristics,
                  uint32_t Location) const {
    uint32_t nameBytes = Name ? uint32_t(std::strlen(Name)) + 1 : 0;
    uint32_t length = (sizeof(udf::FileIdentifierDescriptor) + nameBytes + 3) & ~3u;
    size_t at = Out.size();
    Out.resize(at + length);
    auto* fid = reinterpret_cast<udf::FileIdentifierDescriptor*>(Out.data() + at);
    fid->FileVersionNumber = 1;
    fid->FileCharacteristics = Characteristics;
    fid->LengthOfFileIdentifier = uint8_t(nameBytes);
    fid->Icb = Long(kBlock, Virtual, EntryReference());
    if (Name) {
      Out[at + sizeof(*fid)] = 8;
      std::memcpy(Out.data() + at + sizeof(*fid) + 1, Name, nameBytes - 1);
    }
    Seal(fid, sizeof(*fid) + nameBytes, udf::TAG_FILE_IDENTIFIER, Location);
  }

  void BuildTree() {
    auto* fsd = reinterpret_cast<udf::FileSetDescriptor*>(PartitionBlock(kFileSet));
    Dstring(fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier), "TESTVOL");
    fsd->RootDirectoryIcb = Long(kBlock, kVirtualRoot, EntryReference());
    Identify(&fsd->DomainIdentifier, "*OSTA UDF Compliant", Revision);
    Seal(fsd, sizeof(*fsd), udf::TAG_FILE_SET, kVirtualFileSet);
    std::vector<uint8_t> root;
    Identifier(root, nullptr, kVirtualRoot, udf::FID_PARENT | udf::FID_DIRECTORY, kVirtualRoot);
    Identifier(root, "A.TXT", kVirtualFile, 0, kVirtualRoot);
    Identifier(root, "SUB", kVirtualFolder, udf::FID_DIRECTORY, kVirtualRoot);
    Entry(kRoot, kVirtualRoot, true, root, 0, 0, 0);
    Entry(kFileEntry, kVirtualFile, false, {}, kFileData, kFileBytes, 16);
    std::vector<uint8_t> folder;
    Identifier(folder, nullptr, kVirtualRoot, udf::FID_PARENT | udf::FID_DIRECTORY, kVirtualFolder);
    Identifier(folder, "B.BIN", kVirtualInner, 0, kVirtualFolder);
    Entry(kFolder, kVirtualFolder, true, folder, 0, 0, 17);
    Entry(kInnerEntry, kVirtualInner, false, {}, kInnerData, kInnerBytes, 18);
  }

  // The metadata file (or its mirror): the entries' blocks, metadata blocks 0-2 at partition
  // blocks 0-2 and 3-4 at partition blocks 5-6.
  void BuildMetadataFile(uint32_t At, uint8_t FileType) {
    udf::ExtendedFileEntry* e = MetadataEntry(At);
    e->Icb.StrategyType = 4;
    e->Icb.MaximumNumberOfEntries = 1;
    e->Icb.FileType = FileType;
    e->Icb.Flags = udf::ICB_FLAG_AD_SHORT;
    e->FileLinkCount = 1;
    e->InformationLength = e->ObjectSize = 5 * kBlock;
    e->LogicalBlocksRecorded = 5;
    e->LengthOfAllocationDescriptors = 2 * sizeof(udf::ShortAd);
    udf::ShortAd* ads = MetadataExtents(At);
    ads[0] = {3 * kBlock, kFileSet};
    ads[1] = {2 * kBlock, kFolder};
    Seal(e, sizeof(*e) + e->LengthOfAllocationDescriptors, udf::TAG_EXTENDED_FILE_ENTRY, At);
  }

  // A 2.00 table embedded in its file entry, the last block written.
  void BuildVat() {
    auto* fe = reinterpret_cast<udf::FileEntry*>(PartitionBlock(Vat));
    fe->Icb.StrategyType = 4;
    fe->Icb.MaximumNumberOfEntries = 1;
    fe->Icb.FileType = udf::FILE_TYPE_VAT20;
    fe->Icb.Flags = udf::ICB_FLAG_AD_IN_ICB;
    fe->UniqueId = 19;
    udf::VatHeader header{};
    header.LengthOfHeader = sizeof(header);
    Dstring(header.LogicalVolumeIdentifier, sizeof(header.LogicalVolumeIdentifier), "TESTVOL");
    header.PreviousVatIcbLocation = 0xFFFFFFFF;
    header.NumberOfFiles = 2;
    header.NumberOfDirectories = 2;
    header.MinimumUdfReadRevision = header.MinimumUdfWriteRevision = header.MaximumUdfWriteRevision = Revision;
    const uint32_t entries[kVirtualEntries] = {kFileSet, kRoot, kFileEntry, kFolder, kInnerEntry};
    uint8_t* body = reinterpret_cast<uint8_t*>(fe + 1);
    std::memcpy(body, &header, sizeof(header));
    std::memcpy(body + sizeof(header), entries, sizeof(entries));
    fe->InformationLength = sizeof(header) + sizeof(entries);
    fe->LengthOfAllocationDescriptors = uint32_t(fe->InformationLength);
    Seal(fe, sizeof(*fe) + fe->LengthOfAllocationDescriptors, udf::TAG_FILE_ENTRY, Vat);
  }
};

}  // namespace udfa::test
