// The empty volume a blank medium is shown as, built in memory: the structures of a sparable
// CD-RW and a write-once CD-R as readers find them, what the medium decides, the volume
// identifier's cut, the layouts and capacities refused, memory that runs out, and blocks that
// read as zeros. The judges' view of every layout is in judged_image_test.cpp.
#include <gtest/gtest.h>
#include <udf/osta_udf.h>

#include <string>
#include <vector>

#include "blank_image_fixture.h"

namespace bmfs::test {
namespace {

using namespace udf;

// Offset counts bytes into the directory's block, and the reader is given only what remains of
// that block. Location is the block number the identifier's tag must carry, counted from the
// partition's start.
std::u16string IdentifierName(const UCHAR* Directory, ULONG Offset, ULONG Location, UCHAR* Characteristics) {
  FileIdentifierView view;
  EXPECT_EQ(DESCRIPTOR_OK, ReadFileIdentifier(Directory + Offset, kImageBlockBytes - Offset, Location, &view));
  *Characteristics = view.Fid->FileCharacteristics;
  WCHAR name[64] = {};
  FileIdentifierName(view, name, 64);
  return name;
}

// Identifiers follow one another without gaps, so this length added to Offset is where the next
// one begins. The tag's location is not checked here.
ULONG IdentifierBytes(const UCHAR* Directory, ULONG Offset) {
  FileIdentifierView view;
  EXPECT_EQ(DESCRIPTOR_OK, ReadFileIdentifier(Directory + Offset, kImageBlockBytes - Offset, kAnyLocation, &view));
  return view.TotalLength;
}

// Every block the image holds that starts with a tag passes the readers' checks at its place.
void ExpectSoundTags(const BuiltImage& Built, ULONG PartitionStart, const std::vector<ULONG>& Blocks) {
  for (ULONG at : Blocks) {
    const auto* tag = Built.At<DescriptorTag>(at);
    // Descriptors from the file set on are located from the partition's start, the others by their
    // block on the medium. With a partition at 4192, block 4194 must carry 2. For the former the
    // location comes from the tag itself, so the check below it is what ties the tag to its place.
    const ULONG location = tag->TagIdentifier >= TAG_FILE_SET ? tag->TagLocation : at;
    EXPECT_EQ(DESCRIPTOR_OK, CheckDescriptor(Built.Block(at), kImageBlockBytes, location, kAnyTag)) << at;
    if (tag->TagIdentifier >= TAG_FILE_SET) {
      EXPECT_EQ(at - PartitionStart, location) << at;
    }
  }
}

TEST(BlankImage, CdRwAtRevision150IsASparableVolumeWithItsNonAllocatableSpace) {
  BuiltImage b(0x10, 359849, 0x150);
  ASSERT_EQ(0, b.Status);
  EXPECT_EQ(4384u, b.Image->BlockCount);
  EXPECT_EQ(32u, b.Image->Chunk);

  const auto* anchor = b.At<AnchorVolumeDescriptorPointer>(256);
  EXPECT_EQ(TAG_ANCHOR_POINTER, anchor->Tag.TagIdentifier);
  // 32768 bytes are 16 blocks of 2048, so the main sequence covers 352 to 367 and the reserve one
  // 384 to 399.
  EXPECT_EQ(32768u, anchor->MainVolumeDescriptorSequence.Length);
  EXPECT_EQ(352u, anchor->MainVolumeDescriptorSequence.Location);
  EXPECT_EQ(32768u, anchor->ReserveVolumeDescriptorSequence.Length);
  EXPECT_EQ(384u, anchor->ReserveVolumeDescriptorSequence.Location);

  // Both sequences alike, each descriptor tagged with its own block; the IUVD before the TD.
  for (ULONG start : {352u, 384u}) {
    EXPECT_EQ(TAG_PRIMARY_VOLUME, b.TagAt(start));
    EXPECT_EQ(TAG_LOGICAL_VOLUME, b.TagAt(start + 1));
    EXPECT_EQ(TAG_PARTITION, b.TagAt(start + 2));
    EXPECT_EQ(TAG_UNALLOCATED_SPACE, b.TagAt(start + 3));
    EXPECT_EQ(TAG_IMPLEMENTATION_USE_VOLUME, b.TagAt(start + 4));
    EXPECT_EQ(TAG_IMPLEMENTATION_USE_VOLUME, b.TagAt(start + 5));
    EXPECT_EQ(TAG_TERMINATING, b.TagAt(start + 6));
  }
  // The first 16 bytes are the tag, which differs between the copies because it holds each one's
  // own block; the rest of the logical volume descriptor must be identical.
  EXPECT_EQ(0, std::memcmp(b.Block(353) + 16, b.Block(385) + 16, kImageBlockBytes - 16));

  const auto* map = b.At<SparablePartitionMap>(353, 440);
  EXPECT_EQ(2, map->PartitionMapType);
  EXPECT_EQ(32, map->PacketLength);
  EXPECT_EQ(1, map->NumberOfSparingTables);
  EXPECT_EQ(288u, map->LocationsOfSparingTables[0]);
  const auto* table = b.At<SparingTable>(288);
  ASSERT_EQ(114, table->ReallocationTableLength);
  const auto* spares = b.At<SparingMapEntry>(288, sizeof(SparingTable));
  // Spare packets lie back to back from 544. The last, 544 + 32 * 113 = 4160, ends at 4191, right
  // before the partition at 4192, so a change to the entry count or to the partition start has to
  // move the other.
  for (ULONG i = 0; i < 114; i++) {
    EXPECT_EQ(kSparingEntryFree, spares[i].OriginalLocation);
    EXPECT_EQ(544 + 32 * i, spares[i].MappedLocation);
  }

  const auto* usd = b.At<UnallocatedSpaceDescriptor>(355);
  ASSERT_EQ(1u, usd->NumberOfAllocationDescriptors);
  // 196608 bytes are 96 blocks, 448 to 543, which end where the first spare packet begins.
  const auto* chunk = b.At<ExtentAd>(355, sizeof(UnallocatedSpaceDescriptor));
  EXPECT_EQ(196608u, chunk->Length);
  EXPECT_EQ(448u, chunk->Location);

  const auto* pd = b.At<PartitionDescriptor>(354);
  EXPECT_EQ(4192u, pd->PartitionStartingLocation);
  // The partition is cut to whole packets of 32 blocks: 359849 - 4192 - 288 = 355369, which
  // becomes 355360.
  const ULONG length = (359849 - 4192 - 288) / 32 * 32;
  EXPECT_EQ(length, pd->PartitionLength);

  // The root lists the hidden Non-Allocatable Space file after its parent.
  UCHAR characteristics = 0;
  // Block 4195 is block 3 of the partition, hence the location 3 below. The parent's identifier
  // comes first, and its length gives the offset of the one after it.
  const ULONG parentBytes = IdentifierBytes(b.Block(4195), 0);
  EXPECT_EQ(u"Non-Allocatable Space", IdentifierName(b.Block(4195), parentBytes, 3, &characteristics));
  EXPECT_EQ(1, characteristics);

  const auto* lvid = b.At<LogicalVolumeIntegrityDescriptor>(416);
  EXPECT_EQ(INTEGRITY_CLOSE, lvid->IntegrityType);
  EXPECT_EQ(32u, reinterpret_cast<const LogicalVolumeHeaderDescriptor*>(lvid->LogicalVolumeContentsUse)->UniqueId);
  ASSERT_EQ(1u, lvid->NumberOfPartitions);
  // Behind the fixed part come the free blocks of each partition, then the size of each. With one
  // partition that is words[0] and words[1], and the implementation use starts 8 bytes in.
  const auto* words = b.At<ULONG>(416, sizeof(LogicalVolumeIntegrityDescriptor));
  EXPECT_EQ(length, words[1]);
  // Used in the partition: the Non-Allocatable Space entry, the file set, the root's entry and
  // data, and the bitmap's own blocks.
  const ULONG bitmapBlocks = ((length + 7) / 8 + 24 + 2047) / 2048;
  // The bits of 355360 blocks take 44420 bytes, 44444 with the 24-byte header, so 22 blocks. That
  // leaves 355360 - 4 - 22 = 355334 free.
  EXPECT_EQ(length - 4 - bitmapBlocks, words[0]);
  const auto* use = b.At<LvidImplementationUse>(416, sizeof(LogicalVolumeIntegrityDescriptor) + 8);
  EXPECT_EQ(1u, use->NumberOfFiles);
  EXPECT_EQ(1u, use->NumberOfDirectories);
  EXPECT_EQ(0x150, use->MinimumUdfReadRevision);

  ExpectSoundTags(b, 4192, {256, 288, 352, 353, 354, 355, 356, 357, 358, 416, 417, 4192, 4193, 4194, 4288});
}

TEST(BlankImage, CdRAtRevision200EndsWithItsVirtualAllocationTable) {
  BuiltImage b(0x18, 359849, 0x200);
  ASSERT_EQ(0, b.Status);
  EXPECT_EQ(560u, b.Image->BlockCount);
  EXPECT_EQ(TAG_ANCHOR_POINTER, b.TagAt(512));
  EXPECT_EQ(0u, b.At<DescriptorTag>(16)->TagIdentifier) << "no recognition sequence on write-once media";

  // The table's entry sits in the image's last block, 560 - 1, because readers of write-once media
  // look for it in the last block written.
  const auto* vatEntry = b.At<FileEntry>(559);
  EXPECT_EQ(TAG_FILE_ENTRY, vatEntry->Tag.TagIdentifier);
  EXPECT_EQ(FILE_TYPE_VAT20, vatEntry->Icb.FileType);
  // The table's data is embedded in its file entry, so the header follows the entry directly and
  // the mapping follows the header.
  const auto* header = b.At<VatHeader>(559, sizeof(FileEntry));
  EXPECT_EQ(152, header->LengthOfHeader);
  EXPECT_EQ(0xFFFFFFFFu, header->PreviousVatIcbLocation);
  EXPECT_EQ(0, std::memcmp(header->LogicalVolumeIdentifier, b.At<FileSetDescriptor>(549)->LogicalVolumeIdentifier,
                           128));
  const auto* entries = b.At<ULONG>(559, sizeof(FileEntry) + sizeof(VatHeader));
  // The index is a virtual address and the value a block counted from the partition's start at
  // 549: 0 maps to 549, 1 to 552 and 2 to 550. The tag locations checked further down are the same
  // mapping read backwards.
  EXPECT_EQ(0u, entries[0]);
  EXPECT_EQ(3u, entries[1]);
  EXPECT_EQ(1u, entries[2]);

  const auto* lvid = b.At<LogicalVolumeIntegrityDescriptor>(545);
  EXPECT_EQ(INTEGRITY_OPEN, lvid->IntegrityType);
  EXPECT_EQ(2u, lvid->NumberOfPartitions);
  EXPECT_EQ(PARTITION_ACCESS_WRITE_ONCE, b.At<PartitionDescriptor>(515)->AccessType);
  const auto* lvd = b.At<LogicalVolumeDescriptor>(514);
  // 4096 bytes are two blocks, 545 and 546: the integrity descriptor and the one that ends the
  // sequence.
  EXPECT_EQ(4096u, lvd->IntegritySequenceExtent.Length);
  EXPECT_EQ(545u, lvd->IntegritySequenceExtent.Location);

  // The file set, root and stream directory carry their virtual addresses.
  EXPECT_EQ(0u, b.At<DescriptorTag>(549)->TagLocation);
  EXPECT_EQ(2u, b.At<DescriptorTag>(550)->TagLocation);
  EXPECT_EQ(1u, b.At<DescriptorTag>(552)->TagLocation);
  // Partition reference 1 is the virtual partition, so block 2 is looked up in the table and leads
  // to 550, not to 549 + 2.
  EXPECT_EQ(2, b.At<FileSetDescriptor>(549)->SystemStreamDirectoryIcb.ExtentLocation.LogicalBlockNumber);
  EXPECT_EQ(1, b.At<FileSetDescriptor>(549)->SystemStreamDirectoryIcb.ExtentLocation.PartitionReferenceNumber);
  // Blocks before the partition carry their own number. The table's entry at 559 is not reached
  // through the table and carries its place in the partition, 559 - 549 = 10.
  for (ULONG at : {512u, 513u, 514u, 515u, 516u, 517u, 518u, 519u, 529u, 535u, 545u, 546u, 559u})
    EXPECT_EQ(DESCRIPTOR_OK, CheckDescriptor(b.Block(at), kImageBlockBytes, at < 549 ? at : 10, kAnyTag)) << at;
}

TEST(BlankImage, PartitionAccessFollowsTheMedium) {
  struct Case {
    ULONG Key, Capacity, Revision, Access;
  };
  const Case cases[] = {{0x80, 2236704, 0x200, PARTITION_ACCESS_OVERWRITABLE},
                        {0x80, 2236704, 0x150, PARTITION_ACCESS_OVERWRITABLE},
                        {0x100, 12219392, 0x200, PARTITION_ACCESS_REWRITABLE},
                        {0x10, 359849, 0x200, PARTITION_ACCESS_REWRITABLE},
                        {0x22, 2295104, 0x102, PARTITION_ACCESS_REWRITABLE},
                        {0x48, 2298496, 0x150, PARTITION_ACCESS_WRITE_ONCE}};
  for (const Case& c : cases) {
    BuiltImage b(c.Key, c.Capacity, c.Revision);
    ASSERT_EQ(0, b.Status) << std::hex << c.Key;
    // Keys with bit 8 set are the write-once media, whose anchor is at 512 instead of 256. The
    // partition descriptor is the third of the main sequence, hence main + 2.
    const ULONG main = b.At<AnchorVolumeDescriptorPointer>(c.Key & 8 ? 512 : 256)->MainVolumeDescriptorSequence.Location;
    EXPECT_EQ(c.Access, b.At<PartitionDescriptor>(main + 2)->AccessType) << std::hex << c.Key;
  }
}

TEST(BlankImage, VolumeIdentifierKeepsFifteenCharactersAndEveryCopyMatches) {
  BuiltImage b(0x100, 12219392, 0x200, u"ABCDEFGHIJKLMNOPQRST");
  ASSERT_EQ(0, b.Status);
  const UCHAR* volume = b.At<PrimaryVolumeDescriptor>(352)->VolumeIdentifier;
  WCHAR text[40];
  ASSERT_TRUE(ReadDstring(volume, 32, text, 40));
  EXPECT_EQ(u"ABCDEFGHIJKLMNO", std::u16string(text));
  // The logical volume identifiers are 128-byte fields and the primary volume's is 32. Such a
  // field keeps its used length in its last byte, so byte 31 of the one is compared with byte 127
  // of the others, and the text before it separately.
  const UCHAR* copies[] = {b.At<LogicalVolumeDescriptor>(353)->LogicalVolumeIdentifier,
                           b.At<LvInformation>(356, 52)->LogicalVolumeIdentifier,
                           b.At<FileSetDescriptor>(864)->LogicalVolumeIdentifier};
  for (const UCHAR* copy : copies) {
    EXPECT_EQ(0, std::memcmp(copy, volume, 31));
    EXPECT_EQ(volume[31], copy[127]);
  }
  EXPECT_EQ(0, std::memcmp(b.At<FileSetDescriptor>(864)->FileSetIdentifier, volume, 32));
}

TEST(BlankImage, LayoutsAndCapacitiesThatCannotHoldTheVolumeAreRefused) {
  struct Case {
    const char* What;
    ULONG Key, Capacity, Revision;
    LONG Status;
  };
  // The two CD cases sit exactly on the limit: 4192 + 288 less the start and the 288 leaves 0
  // blocks for a partition. The medium of 2000 blocks is less than the 2528 its image takes.
  const Case cases[] = {
      {"a key no layout serves", 0x30, 359849, 0x200, kNoLayout},
      {"a revision no layout has", 0x10, 359849, 0x250, kNoLayout},
      {"1.02 outside a Mount Rainier drive", 0x10, 359849, 0x102, kNoLayout},
      {"CD-RW no larger than partition start + 288", 0x10, 4192 + 288, 0x200, kBadLayout},
      {"CD-R no larger than partition start + 288", 0x18, 549 + 288, 0x200, kBadLayout},
      {"a medium smaller than the image", 0x100, 2000, 0x200, kBadLayout},
      {"no capacity at all", 0x108, 0, 0x150, kBadLayout},
  };
  for (const Case& c : cases) {
    // Starts out non-null so that the check for null proves the builder clears the pointer when it
    // refuses.
    BlankImage* image = reinterpret_cast<BlankImage*>(1);
    EXPECT_EQ(c.Status, BuildBlankImage(c.Key, c.Capacity, c.Revision, kVolumeText, &image)) << c.What;
    EXPECT_EQ(nullptr, image) << c.What;
    EXPECT_EQ(0, NtPoolOutstanding(kImageTag)) << c.What;
  }
  // One block more than the partition start + 288 is a partition of one packet's worth less.
  BuiltImage smallest(0x18, 549 + 289, 0x200);
  // 837 blocks were refused above and 838 are accepted, which pins the limit from both sides.
  EXPECT_EQ(0, smallest.Status);
}

TEST(BlankImage, MemoryThatRunsOutFreesWhatWasBuilt) {
  // The first allocation is the image's record, the second its block table, then the chunks.
  struct Case {
    LONG FailingAllocation;
    LONG Status;
  };
  // A failure in either of the first two allocations is reported as missing memory; one in a later
  // chunk surfaces as a bad layout. In both cases the pool must end up empty.
  for (const Case& c : {Case{1, kImageNoMemory}, Case{2, kImageNoMemory}, Case{3, kBadLayout}, Case{6, kBadLayout}}) {
    NtPoolFailAfter(kImageTag, c.FailingAllocation);
    BlankImage* image = nullptr;
    EXPECT_EQ(c.Status, BuildBlankImage(0x10, 359849, 0x200, kVolumeText, &image)) << c.FailingAllocation;
    // Disarms the failure, so that it cannot reach allocations made after this build.
    NtPoolFailAfter(0, 0);
    EXPECT_EQ(nullptr, image);
    EXPECT_EQ(0, NtPoolOutstanding(kImageTag)) << c.FailingAllocation;
  }
}

TEST(BlankImage, BlocksNeverTouchedOrBeyondTheImageReadAsZeros) {
  BuiltImage b(0x100, 12219392, 0x200);
  ASSERT_EQ(0, b.Status);
  EXPECT_EQ(79u * 32, b.Image->BlockCount);
  ULONG chunks = 0;
  // Memory is taken by chunks of 32 blocks, so the first block of each tells whether the chunk
  // exists: 31 of 79 here.
  for (ULONG first = 0; first < b.Image->BlockCount; first += 32) chunks += PeekImageBlock(b.Image, first) != nullptr;
  EXPECT_EQ(31u, chunks);
  // Block 2000 lies inside the image's 2528 but in a chunk nothing was written to, while the index
  // below is the first one past the end.
  EXPECT_EQ(nullptr, PeekImageBlock(b.Image, 2000));
  EXPECT_EQ(nullptr, GetImageBlock(b.Image, b.Image->BlockCount));

  // Filled with a non-zero pattern, so zeros found later can only come from the reads.
  std::vector<UCHAR> out(4 * kImageBlockBytes, 0xAA);
  // The anchor, an untouched block, and two past the end.
  ReadImageBlocks(b.Image, 256, 1, out.data());
  EXPECT_EQ(TAG_ANCHOR_POINTER, reinterpret_cast<DescriptorTag*>(out.data())->TagIdentifier);
  ReadImageBlocks(b.Image, 2000, 1, out.data() + kImageBlockBytes);
  ReadImageBlocks(b.Image, b.Image->BlockCount, 2, out.data() + 2 * kImageBlockBytes);
  EXPECT_TRUE(IsFilledWith(out.data() + kImageBlockBytes, 3 * kImageBlockBytes, 0));
}

}  // namespace
}  // namespace bmfs::test
