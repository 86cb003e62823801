// The layer's builders of volume structures and entries, read back by its descriptor readers:
// what the revision decides, the partition maps of a write-once volume, the integrity and file
// set descriptors, entry headers (a file entry carrying embedded data in any revision), file
// identifiers padded at a block's end, and what each tag's CRC covers.
#include <gtest/gtest.h>
#include <udf/builders/entry_builders.h>
#include <udf/builders/integrity_descriptors.h>
#include <udf/builders/volume_descriptors.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <string>
#include <vector>

namespace udf {
namespace {

// Builds volume structures and entries into memory blocks and hands them to the layer's own
// readers, so a layout error on either side shows as a mismatch. A test usually makes a stamp for
// a revision, fills a values struct, calls a builder and then checks the tag at the block number
// it was built for before it looks at fields. Entries and allocation extents take two steps: the
// contents and their lengths go in first and the tags are sealed last, since the CRC is worked out
// over what is there. Sizes are checked too, because callers place the next data by them.
constexpr ULONG kBlock = 2048;
constexpr char kImplementation[] = "*Test Builder";
constexpr LocalTime kTime = 1700000000;

// The 7 is the tag serial number, which the partition test expects to find in the built tag. The
// descriptor version is derived from the revision, so the two cannot disagree.
VolumeStamp StampFor(USHORT Revision) {
  return VolumeStamp{Revision, DescriptorVersionFor(Revision), 7, 0, kImplementation};
}

// A 128-byte field holds at most 126 characters, so 130 places leave room for the terminator and
// nothing is cut.
std::u16string DstringText(const UCHAR* Field, ULONG Length) {
  WCHAR text[130];
  EXPECT_TRUE(ReadDstring(Field, Length, text, 130));
  return std::u16string(text);
}

// What the revision decides: the tag version, the recognition record, the partition contents
// and the operating system class of identifier suffixes.
struct RevisionCase {
  USHORT Revision;
  USHORT DescriptorVersion;
  const char* Nsr;
  const char* Contents;
  UCHAR OsClass;
};

class RevisionValues : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(RevisionValues, DecideVersionIdentifiersAndSuffixes) {
  const RevisionCase& c = GetParam();
  VolumeStamp stamp = StampFor(c.Revision);
  EXPECT_EQ(c.DescriptorVersion, stamp.DescriptorVersion);
  EXPECT_STREQ("BEA01", RecognitionIdentifier(c.Revision, 0));
  EXPECT_STREQ(c.Nsr, RecognitionIdentifier(c.Revision, 1));
  // The index is the place in the recognition sequence; of the three, the middle identifier is the
  // one that changes with the revision.
  EXPECT_STREQ("TEA01", RecognitionIdentifier(c.Revision, 2));

  std::vector<UCHAR> block(kBlock);
  PartitionValues values{0, PARTITION_ACCESS_WRITE_ONCE, 549, 100000, {}};
  BuildPartitionDescriptor(stamp, values, block.data(), 18, 2);
  // The location must be the 18 given to the builder, as the tag records the block it belongs to.
  // The 2 passed beside it is the descriptor's sequence number.
  ASSERT_EQ(DESCRIPTOR_OK, CheckDescriptor(block.data(), 512, 18, TAG_PARTITION));
  auto* pd = reinterpret_cast<PartitionDescriptor*>(block.data());
  EXPECT_EQ(c.DescriptorVersion, pd->Tag.DescriptorVersion);
  EXPECT_EQ(7, pd->Tag.TagSerialNumber);
  EXPECT_EQ(2u, pd->VolumeDescriptorSequenceNumber);
  EXPECT_EQ(PARTITION_ACCESS_WRITE_ONCE, pd->AccessType);
  EXPECT_EQ(549u, pd->PartitionStartingLocation);
  EXPECT_EQ(100000u, pd->PartitionLength);
  EXPECT_TRUE(EntityIdIs(pd->PartitionContents, c.Contents));
  auto* contents = reinterpret_cast<UdfIdentifierSuffix*>(pd->PartitionContents.IdentifierSuffix);
  EXPECT_EQ(c.Revision, contents->UdfRevision);
  EXPECT_EQ(c.OsClass, contents->OsClass);
  EXPECT_TRUE(EntityIdIs(pd->ImplementationIdentifier, kImplementation));
  // The two suffixes are laid out differently: the contents suffix starts with the UDF revision,
  // while the implementation suffix has the operating system class in its first byte.
  EXPECT_EQ(c.OsClass, pd->ImplementationIdentifier.IdentifierSuffix[0]);
}

// The values change at two places: the system class goes from 1 to 6 at 1.50, and the descriptor
// version and NSR identifier change at 2.00. There is a case on either side of both.
INSTANTIATE_TEST_SUITE_P(Revisions, RevisionValues,
                         ::testing::Values(RevisionCase{UDF_REVISION_102, 2, "NSR02", "+NSR02", 1},
                                           RevisionCase{UDF_REVISION_150, 2, "NSR02", "+NSR02", 6},
                                           RevisionCase{UDF_REVISION_200, 3, "NSR03", "+NSR03", 6},
                                           RevisionCase{UDF_REVISION_250, 3, "NSR03", "+NSR03", 6}));

TEST(LogicalVolumeBuilder, WriteOnceMapsParseBackAsPhysicalAndVirtual) {
  VolumeStamp stamp = StampFor(UDF_REVISION_200);
  PartitionMapTable maps{};
  // The order of the maps sets their reference numbers: the physical map becomes 0 and the virtual
  // map 1.
  ASSERT_TRUE(AddPhysicalMap(&maps, 0));
  ASSERT_TRUE(AddVirtualMap(stamp.Revision, &maps, 0));
  // A physical map takes 6 bytes and a virtual one 64.
  EXPECT_EQ(70u, maps.Length);

  std::vector<UCHAR> block(kBlock);
  Extent fileSet{};
  fileSet.Block = 0;
  fileSet.SetLength(kBlock);
  // This is the index of the virtual map in the table and not a partition number, which is 0 for
  // both maps.
  fileSet.Partition = 1;
  LogicalVolumeValues values{u"Write once", kBlock, ExtentToLongAd(fileSet), ExtentAd{2 * kBlock, 66}, &maps};
  ULONG size = 0;
  ASSERT_TRUE(BuildLogicalVolumeDescriptor(stamp, values, block.data(), kBlock, 33, 1, &size));
  // The maps follow the 440 fixed bytes, which makes 510 in all.
  EXPECT_EQ(440u + 70, size);
  ASSERT_EQ(DESCRIPTOR_OK, CheckDescriptor(block.data(), size, 33, TAG_LOGICAL_VOLUME));
  auto* lvd = reinterpret_cast<LogicalVolumeDescriptor*>(block.data());
  // The CRC starts after the 16-byte tag and covers the maps as well: 510 - 16 = 494.
  EXPECT_EQ(size - 16, lvd->Tag.DescriptorCrcLength);
  EXPECT_EQ(u"Write once", DstringText(lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier)));
  EXPECT_EQ(1, lvd->LogicalVolumeContentsUse.ExtentLocation.PartitionReferenceNumber);
  EXPECT_EQ(66u, lvd->IntegritySequenceExtent.Location);
  EXPECT_TRUE(EntityIdIs(lvd->DomainIdentifier, kDomainIdentifier));

  PartitionMapView views[kMaxPartitionMaps];
  ULONG count = 0;
  ASSERT_EQ(DESCRIPTOR_OK, ReadPartitionMaps(lvd, size, views, &count));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(MAP_PHYSICAL, views[0].Kind);
  EXPECT_EQ(MAP_VIRTUAL, views[1].Kind);
  // The virtual map names the partition it lies on, the same number 0 as the physical map.
  EXPECT_EQ(0, views[1].PartitionNumber);
  auto* virtualMap = reinterpret_cast<const VirtualPartitionMap*>(views[1].Map);
  auto* suffix = reinterpret_cast<const UdfIdentifierSuffix*>(virtualMap->PartitionTypeIdentifier.IdentifierSuffix);
  EXPECT_EQ(UDF_REVISION_200, suffix->UdfRevision);
  EXPECT_EQ(1, virtualMap->VolumeSequenceNumber);
}

TEST(LogicalVolumeBuilder, RefusesMapsPastTheTableOrTheBuffer) {
  PartitionMapTable maps{};
  // Fills the table to its limit, so that the next map is refused and the count stays as it is.
  for (ULONG i = 0; i < kMaxPartitionMaps; i++) ASSERT_TRUE(AddVirtualMap(UDF_REVISION_150, &maps, USHORT(i)));
  EXPECT_FALSE(AddPhysicalMap(&maps, 0)) << "the reader takes no more maps than these";
  EXPECT_EQ(kMaxPartitionMaps, maps.Count);

  std::vector<UCHAR> block(kBlock, 0xEE);
  LogicalVolumeValues values{u"", 512, {}, {}, &maps};
  ULONG size = 0;
  // Two virtual maps alone would need 440 + 128 = 568 bytes, more than the 512 offered. The size
  // has to be checked before the first write, which the 0xEE fill shows.
  EXPECT_FALSE(BuildLogicalVolumeDescriptor(StampFor(UDF_REVISION_150), values, block.data(), 512, 33, 1, &size));
  EXPECT_EQ(0xEE, block[0]) << "nothing written when it does not fit";
}

TEST(IntegrityBuilder, WriteOncePartitionTablesAndCountsParseBack) {
  // The first partition has no free blocks and a size of 99451; the second, as a virtual one
  // would, reports both values as unknown.
  const IntegrityPartition partitions[] = {{0, 99451}, {kUnknownFreeSpace, kUnknownFreeSpace}};
  IntegrityValues values{kTime, INTEGRITY_OPEN, 16, partitions, 2, 3, 1, 0x150, 0x150, 0x150};
  std::vector<UCHAR> block(kBlock);
  ULONG size = 0;
  ASSERT_TRUE(BuildIntegrityDescriptor(StampFor(UDF_REVISION_150), values, block.data(), kBlock, 66, &size));
  // 80 fixed bytes, two tables of two 4-byte words, and 46 bytes of implementation use make 142.
  EXPECT_EQ(142u, size);
  IntegrityView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadIntegrity(block.data(), size, 66, &view));
  EXPECT_EQ(126, view.Lvid->Tag.DescriptorCrcLength);
  EXPECT_EQ(INTEGRITY_OPEN, view.Lvid->IntegrityType);
  EXPECT_EQ(16u, reinterpret_cast<const LogicalVolumeHeaderDescriptor*>(view.Lvid->LogicalVolumeContentsUse)->UniqueId);
  // The words are grouped by table and not by partition: both free counts come first, then both
  // sizes.
  EXPECT_EQ(0u, IntegrityWord(view.FreeSpaceTable, 0));
  EXPECT_EQ(kUnknownFreeSpace, IntegrityWord(view.FreeSpaceTable, 1));
  EXPECT_EQ(99451u, IntegrityWord(view.SizeTable, 0));
  EXPECT_EQ(kUnknownFreeSpace, IntegrityWord(view.SizeTable, 1));
  ASSERT_NE(nullptr, view.ImplementationUse);
  EXPECT_TRUE(EntityIdIs(view.ImplementationUse->ImplementationId, kImplementation));
  EXPECT_EQ(3u, view.ImplementationUse->NumberOfFiles);
  EXPECT_EQ(1u, view.ImplementationUse->NumberOfDirectories);
  EXPECT_EQ(0x150, view.ImplementationUse->MaximumUdfWriteRevision);
  EXPECT_EQ(kTime, TimestampToUnixTime(&view.Lvid->RecordingDateAndTime));

  // One byte less than the 142 needed is refused.
  EXPECT_FALSE(BuildIntegrityDescriptor(StampFor(UDF_REVISION_150), values, block.data(), 141, 66, &size));
}

TEST(FileSetBuilder, CarriesTheStreamDirectoryFromRevision200Only) {
  Extent root{};
  root.Block = 2;
  root.SetLength(kBlock);
  root.Partition = 1;
  // The copy keeps the root's length and partition, so a stream directory that was written shows a
  // length of one block.
  Extent streams = root;
  streams.Block = 1;
  FileSetValues values{kTime, u"Label", "Test file set", ExtentToLongAd(root), ExtentToLongAd(streams)};
  for (USHORT revision : {UDF_REVISION_150, UDF_REVISION_200}) {
    std::vector<UCHAR> block(kBlock);
    BuildFileSetDescriptor(StampFor(revision), values, block.data(), 0);
    ASSERT_EQ(DESCRIPTOR_OK, CheckDescriptor(block.data(), 512, 0, TAG_FILE_SET));
    auto* fsd = reinterpret_cast<FileSetDescriptor*>(block.data());
    EXPECT_EQ(2u, fsd->RootDirectoryIcb.ExtentLocation.LogicalBlockNumber);
    // The values carry a stream directory for both revisions; at 1.50 the builder must leave the
    // field zero.
    EXPECT_EQ(revision >= UDF_REVISION_200 ? kBlock : 0u, fsd->SystemStreamDirectoryIcb.ExtentLength);
    EXPECT_EQ(u"Label", DstringText(fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier)));
    EXPECT_EQ(u"Test file set", DstringText(fsd->FileSetIdentifier, sizeof(fsd->FileSetIdentifier)));
  }
}

// A file entry holding its data in itself, as an allocation table's entry is written in every
// revision: no extended attributes, the body right after the header.
TEST(EntryBuilder, FileEntryWithEmbeddedDataReadsBackInAnyRevision) {
  const UCHAR body[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (USHORT revision : {UDF_REVISION_150, UDF_REVISION_201}) {
    EntryValues values{};
    values.FileType = FILE_TYPE_VAT20;
    values.Flags = USHORT(ICB_FLAG_AD_IN_ICB) | USHORT(ICB_FLAG_ARCHIVE);
    values.LinkCount = 1;
    values.InformationLength = sizeof(body);
    values.Access = values.Modification = kTime;
    values.UniqueId = 40;
    // Sets the length and block words to all ones. The builder has to copy them as given, which
    // the extent length read back at the end confirms.
    std::memset(&values.ExtendedAttributeIcb, 0xFF, 8);
    std::vector<UCHAR> block(kBlock);
    VolumeStamp stamp = StampFor(revision);
    ULONG at = BuildEntryHeader(stamp, values, block.data());
    // The header builder returns where the next byte goes. With no extended attributes that is the
    // end of the fixed header, and the body is placed there.
    ASSERT_EQ(kFileEntryBytes, at);
    std::memcpy(&block[at], body, sizeof(body));
    // The builder does not know the body's length. It has to be set before sealing, because the
    // sealed CRC length and the reader both depend on it.
    reinterpret_cast<FileEntry*>(block.data())->LengthOfAllocationDescriptors = sizeof(body);
    SealEntryTags(stamp, block.data(), 900, kBlock, false);

    FileEntryView view;
    ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(block.data(), kBlock, 900, &view));
    EXPECT_FALSE(view.Extended);
    EXPECT_EQ(kFileEntryBytes + sizeof(body) - 16, reinterpret_cast<DescriptorTag*>(block.data())->DescriptorCrcLength);
    EXPECT_EQ(FILE_TYPE_VAT20, view.Icb->FileType);
    // The flags also carry the archive bit, so the mask picks out the part that tells how the data
    // is held.
    EXPECT_EQ(ICB_FLAG_AD_IN_ICB, view.Icb->Flags & ICB_FLAG_AD_MASK);
    EXPECT_EQ(0u, view.ExtendedAttributesLength);
    ASSERT_EQ(sizeof(body), view.AllocationDescriptorsLength);
    EXPECT_EQ(0, std::memcmp(body, view.AllocationDescriptors, sizeof(body)));
    EXPECT_EQ(40u, view.UniqueId);
    auto* entry = reinterpret_cast<const FileEntry*>(block.data());
    EXPECT_EQ(0xFFFFFFFFu, entry->ExtendedAttributeIcb.ExtentLength);
    // The values name no owner, and the builder writes the no-owner mark in place of a zero id.
    EXPECT_EQ(kNoOwner, entry->Uid);
    EXPECT_EQ(kCheckpoint, entry->Checkpoint);
  }
}

TEST(EntryBuilder, FileTimesAndExtendedEntriesCarryTheCreationTime) {
  EntryValues values{};
  values.FileType = FILE_TYPE_FILE;
  values.Flags = ICB_FLAG_AD_LONG;
  values.Modification = kTime;
  // Creation differs from modification by 100 seconds, so a reader or builder that swapped the two
  // would be caught.
  values.Creation = kTime - 100;
  values.Attribute = kTime - 100;
  VolumeStamp stamp = StampFor(UDF_REVISION_150);

  values.FileTimes = true;
  std::vector<UCHAR> plain(kBlock);
  // A plain file entry has no field for the creation time, so FileTimes adds an attribute area
  // behind the header and the returned offset grows by its size.
  ASSERT_EQ(kFileEntryBytes + sizeof(EntryAttributes), BuildEntryHeader(stamp, values, plain.data()));
  SealEntryTags(stamp, plain.data(), 12, kBlock, false);
  FileEntryView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(plain.data(), kBlock, 12, &view));
  ASSERT_EQ(sizeof(EntryAttributes), view.ExtendedAttributesLength);
  // The attribute area starts with a tag of its own, which must carry the entry's block number 12.
  // Sealing therefore has to cover two tags here.
  EXPECT_EQ(DESCRIPTOR_OK, CheckDescriptor(view.ExtendedAttributes, 24, 12, TAG_EXTENDED_ATTRIBUTE_HEADER));
  auto* attributes = reinterpret_cast<const EntryAttributes*>(view.ExtendedAttributes);
  EXPECT_EQ(kTime - 100, TimestampToUnixTime(&attributes->Times.FirstTime));

  values.Extended = true;
  // An extended entry has a creation field in its header and needs no attribute area, so the
  // returned offset is the bare header size.
  values.FileTimes = false;
  std::vector<UCHAR> extended(kBlock);
  ASSERT_EQ(kExtendedEntryBytes, BuildEntryHeader(stamp, values, extended.data()));
  SealEntryTags(stamp, extended.data(), 12, kBlock, true);
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(extended.data(), kBlock, 12, &view));
  EXPECT_TRUE(view.Extended);
  EXPECT_EQ(0u, view.ExtendedAttributesLength);
  EXPECT_EQ(kTime - 100, TimestampToUnixTime(view.CreationTime));
  EXPECT_EQ(kTime, TimestampToUnixTime(view.ModificationTime));
}

// Up to 2.00 an allocation extent's tag covers its own fields; later revisions cover its run.
TEST(EntryBuilder, AllocationExtentCoverageFollowsTheRevision) {
  const struct {
    USHORT Revision;
    USHORT CrcLength;
  } cases[] = {{UDF_REVISION_150, 8}, {UDF_REVISION_200, 8}, {UDF_REVISION_201, 8 + 32}, {UDF_REVISION_250, 8 + 32}};
  for (const auto& c : cases) {
    std::vector<UCHAR> block(kBlock);
    auto* aed = reinterpret_cast<AllocationExtentDescriptor*>(block.data());
    // Sealing reads this length from the block to find the run's end, so it is set first. Two long
    // descriptors take 32 bytes, and the descriptor's own fields after the tag take 8.
    aed->LengthOfAllocationDescriptors = 2 * kLongAdBytes;
    SealAllocationExtent(StampFor(c.Revision), block.data(), 77, kBlock);
    EXPECT_EQ(c.CrcLength, aed->Tag.DescriptorCrcLength) << std::hex << c.Revision;
    AllocationExtentView view;
    // The reader has to accept both coverages: 8 bytes at 1.50 and 2.00, and 40 at 2.01 and 2.50.
    EXPECT_EQ(DESCRIPTOR_OK, ReadAllocationExtent(block.data(), kBlock, 77, &view));
    EXPECT_EQ(TAG_ALLOCATION_EXTENT, aed->Tag.TagIdentifier);
  }
}

TEST(FileIdentifierBuilder, PaddingRuleKeepsTagsOutOfABlocksLast16Bytes) {
  const struct {
    ULONGLONG Offset;
    ULONG Bytes;
    bool Padded;
  } cases[] = {
      {2048 - 40, 40, false},        // ends on the block's end
      {2048 - 56, 40, false},        // 16 bytes left: room for the next tag
      {2048 - 48, 40, true},         // 8 bytes left
      {2048 - 44, 40, true},         // 4 bytes left
      {4096 + 2040, 44, false},      // runs into the next block, far from its end
      {2048 - 20, 2048 + 8, true},   // spans a block and ends 12 bytes before the next end
  };
  // What counts is the space between the identifier's end and the next block end: 0 or at least 16
  // bytes is fine, 1 to 15 needs padding. An offset of 2000 with 40 bytes ends at 2040 and leaves
  // 8. The last case ends at 4084, 12 short of 4096.
  for (const auto& c : cases)
    EXPECT_EQ(c.Padded, NeedsBlockEndPadding(c.Offset, c.Bytes, kBlock)) << c.Offset << "+" << c.Bytes;
}

TEST(FileIdentifierBuilder, ImplementationUseMovesTheNameAndKeepsTheIcbAsGiven) {
  Extent child{};
  child.Block = 9;
  child.SetLength(kBlock);
  child.Partition = 1;
  VolumeStamp stamp = StampFor(UDF_REVISION_200);
  FileIdentifierValues values{ExtentToLongAd(child), FID_DIRECTORY, u"Folder", false};
  // Six one-byte characters and their compression id take 7 bytes.
  const ULONG plainBytes = FileIdentifierBytes(6, false, false);
  EXPECT_EQ(48u, plainBytes);  // 38 + 7, padded
  // Where the plain identifier would leave 8 bytes in its block, it takes the padding.
  const ULONG offset = kBlock - plainBytes - 8;
  // The offset is 2048 - 48 - 8 = 1992, so the plain identifier would end at 2040.
  values.ImplementationUse = NeedsBlockEndPadding(offset, plainBytes, kBlock);
  ASSERT_TRUE(values.ImplementationUse);

  std::vector<UCHAR> bytes(kMaxFileIdentifierBytes);
  ULONG size = BuildFileIdentifierDescriptor(stamp, values, bytes.data(), 4);
  // The implementation use adds one 32-byte entity identifier, 80 bytes in all. The end moves to
  // 2072, which is 24 bytes into the next block and far from its end.
  EXPECT_EQ(plainBytes + 32, size);
  EXPECT_EQ(size, FileIdentifierBytes(6, false, true));
  EXPECT_FALSE(NeedsBlockEndPadding(offset, size, kBlock)) << "the next tag starts clear of the block's end";
  FileIdentifierView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileIdentifier(bytes.data(), size, 4, &view));
  EXPECT_EQ(size, view.TotalLength);
  EXPECT_EQ(32, view.Fid->LengthOfImplementationUse);
  // The entity identifier sits right after the 38 fixed bytes, so the name starts 32 bytes later
  // and the reader must add that length to find it.
  EXPECT_TRUE(EntityIdIs(*reinterpret_cast<const EntityId*>(bytes.data() + kIdentifierFixedBytes), kImplementation));
  WCHAR name[16];
  ASSERT_TRUE(FileIdentifierName(view, name, 16));
  EXPECT_EQ(u"Folder", std::u16string(name));
  EXPECT_EQ(9u, view.Fid->Icb.ExtentLocation.LogicalBlockNumber);
  const UCHAR zeros[6] = {};
  EXPECT_EQ(0, std::memcmp(zeros, view.Fid->Icb.ImplementationUse, 6)) << "no unique ID unless stamped";

  // Stamping changes the ICB in the values, so the identifier has to be built again to carry it.
  StampUniqueId(&values.Icb, 0x123456789ULL);
  values.ImplementationUse = false;
  size = BuildFileIdentifierDescriptor(stamp, values, bytes.data(), 4);
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileIdentifier(bytes.data(), size, 4, &view));
  ULONG low;
  // The ID's low 32 bits start at the third byte of the field, and the leading 1 of 0x123456789 is
  // dropped. Copying the bytes avoids reading a ULONG at an address that may not be aligned.
  std::memcpy(&low, view.Fid->Icb.ImplementationUse + 2, 4);
  EXPECT_EQ(0x23456789u, low);
}

TEST(FileIdentifierBuilder, ParentAndOverlongNames) {
  VolumeStamp stamp = StampFor(UDF_REVISION_150);
  std::vector<UCHAR> bytes(kMaxFileIdentifierBytes);
  // A parent entry is the one kind that may have a null name.
  FileIdentifierValues parent{{}, UCHAR(FID_DIRECTORY | FID_PARENT), nullptr, false};
  EXPECT_EQ(kParentIdentifierBytes, BuildFileIdentifierDescriptor(stamp, parent, bytes.data(), 3));
  std::u16string wide(128, u'\u0101');  // 257 bytes compressed: past L_FI
  FileIdentifierValues tooLong{{}, 0, wide.c_str(), false};
  // A result of 0 means the identifier was refused, so a caller must not advance by it as if
  // something had been written.
  EXPECT_EQ(0u, BuildFileIdentifierDescriptor(stamp, tooLong, bytes.data(), 3));
  wide.resize(127);  // 255 bytes: fits
  // The pointer is taken again because changing the string may leave the old one invalid.
  tooLong.Name = wide.c_str();
  EXPECT_EQ(FileIdentifierBytes(127, true, false), BuildFileIdentifierDescriptor(stamp, tooLong, bytes.data(), 3));
  FileIdentifierValues empty{{}, 0, u"", false};
  EXPECT_EQ(0u, BuildFileIdentifierDescriptor(stamp, empty, bytes.data(), 3)) << "only the parent entry has no name";
}

}  // namespace
}  // namespace udf
