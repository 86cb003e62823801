// Recorded allocation tables read back: both forms round trip through the builder, revisions
// decide whether the volume is writable, malformed tables are refused without reading past
// what they hold, and the mount finds the newest table that describes the volume.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vat_disc.h"

namespace {

using namespace udfa;
using namespace udfa::test;
using udf::Extent;

// Records a table on the in-memory disc through the writer's budget, alters its bytes where a case
// needs it, and reads it back into the fixture's own budget, so that written and read state stay
// apart. ReadAt goes straight to one entry and serves the tests of a table's form; Find sets the
// written end and runs the mount's search, for the tests of which table wins. An entry altered in
// place has to be resealed before the read, or its tag no longer matches its contents and the
// altered field is never reached.
class VatReadingTest : public RecordedVatFixture {};

struct RoundTripCase {
  USHORT Revision;
  ULONG Entries;
};

class VatRoundTripTest : public VatReadingTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(VatRoundTripTest, BuiltTableReadsBackTheSame) {
  const RoundTripCase& c = GetParam();
  RecordedVat recorded = Record(c.Entries, c.Revision);
  // The extra one is the entry's own block: 3000 entries in the 1.50 form make 12036 bytes, so 6
  // body blocks and 7 in all.
  EXPECT_EQ(recorded.BodyBlocks + 1, Writer->Views.Vat.Blocks()) << "the blocks the table said it would take";
  ASSERT_TRUE(Find(kVatBlock));

  VatTable& source = Writer->Views.Vat;
  ASSERT_EQ(source.Count(), Table().Count());
  for (ULONG i = 0; i < source.Count(); i++) ASSERT_EQ(source.ReadEntry(i), Table().ReadEntry(i)) << i;
  EXPECT_EQ(1u, Table().FreeCount());
  EXPECT_EQ(source.Blocks(), Table().Blocks());
  EXPECT_TRUE(Table().Unchanged);
  // One less than the entries, because entry 2 is free and maps no block; the others map distinct
  // blocks.
  EXPECT_EQ(c.Entries - 1, Disc.Recorded.size()) << "every mapped block is known as written";
  EXPECT_TRUE(Disc.Recorded.count(kStart + kRootBlock));

  EXPECT_TRUE(Fields.Clean);
  EXPECT_EQ(kUniqueId + 1, Fields.NextUniqueId);
  EXPECT_EQ(kVatBlock, Fields.VatIcbLocation);
  EXPECT_EQ(0, std::memcmp(Icb.data(), EntryBytes(kVatBlock), kBlock)) << "the entry is kept for the next write-back";
  bool headerForm = c.Revision >= udf::UDF_REVISION_200;
  EXPECT_EQ(!headerForm, Fields.ReadOnly) << "a 1.50 table is read-only unless 1.50 writing is configured";
  EXPECT_EQ(headerForm ? 12u : 0u, Fields.NumberOfFiles);
  EXPECT_EQ(headerForm ? 4u : 0u, Fields.NumberOfDirectories);
  EXPECT_EQ(headerForm, Fields.HasIdentifier);
  if (headerForm) {
    EXPECT_EQ(0, std::memcmp(Label, Fields.LogicalVolumeIdentifier, sizeof(Label)));
  }
  EXPECT_EQ(0u, Disc.RecoveryTotal) << "the last written block was the table: no scan";
}

// The counts cover both places a body can live. A block has 2048 - 176 = 1872 bytes after the file
// entry. Five entries fit there, while 460 with the 36-byte trailer (1840 + 36) and 431 with the
// 152-byte header (1724 + 152) both need 1876 and so go to a block of their own.
INSTANTIATE_TEST_SUITE_P(Forms, VatRoundTripTest,
                         testing::Values(RoundTripCase{udf::UDF_REVISION_150, 5},
                                         RoundTripCase{udf::UDF_REVISION_150, 460},
                                         RoundTripCase{udf::UDF_REVISION_150, 3000},
                                         RoundTripCase{udf::UDF_REVISION_200, 5},
                                         RoundTripCase{udf::UDF_REVISION_200, 431},
                                         RoundTripCase{udf::UDF_REVISION_201, 3000}));

// The recorded id 3 would give 4 by the usual plus one; the result is raised to 16 instead.
TEST_F(VatReadingTest, SmallUniqueIdsRestartAtSixteen) {
  Record(5, udf::UDF_REVISION_200, kVatBlock, 3);
  ASSERT_TRUE(Find(kVatBlock));
  EXPECT_EQ(16u, Fields.NextUniqueId);
}

// The trailer's revision (1.50 form) or the header's write revisions (2.00 form) decide.
struct RevisionCase {
  const char* What;
  USHORT Revision;  // the form written
  USHORT Patched;  // trailer revision, or the header's maximum write revision
  USHORT MinimumWrite;  // header form only
  // Copied to Fields before the read: it is an input to the decision, not a result.
  bool UseUdf15;
  // When false the whole table is refused, and ReadOnly is not checked.
  bool Reads;
  bool ReadOnly;
};

// Each case records a good table of five entries, overwrites only the revision fields in the
// embedded body and reads the entry directly. Recording again at the top of the loop also removes
// the previous case's patch.
TEST_F(VatReadingTest, RevisionDecidesWhetherTheVolumeIsWritable) {
  const RevisionCase cases[] = {
      {"1.50 trailer", 0x150, 0x150, 0, false, true, true},
      {"1.50 trailer, 1.50 writing on", 0x150, 0x150, 0, true, true, false},
      {"1.02 trailer, 1.50 writing on", 0x150, 0x102, 0, true, true, true},
      {"2.01 trailer", 0x150, 0x201, 0, false, true, false},
      {"2.50 trailer", 0x150, 0x250, 0, true, true, true},
      {"2.60 trailer", 0x150, 0x260, 0, false, false, false},
      {"1.01 trailer", 0x150, 0x101, 0, false, false, false},
      {"2.00 header", 0x200, 0x200, 0x200, false, true, false},
      {"2.00 header, maximum 2.60", 0x200, 0x260, 0x200, false, true, false},
      {"2.00 header, maximum past 2.60", 0x200, 0x270, 0x200, false, true, true},
      {"2.00 header, minimum past 2.60", 0x200, 0x270, 0x270, false, true, true},
      {"2.00 header, minimum 1.01", 0x200, 0x200, 0x101, false, true, true},
  };
  for (const RevisionCase& c : cases) {
    Record(5, c.Revision);
    UCHAR* entry = EntryBytes(kVatBlock);
    UCHAR* body = entry + sizeof(udf::FileEntry);
    if (c.Revision < udf::UDF_REVISION_200) {
      // The 1.50 form has its trailer behind the entries, here at byte 5 * 4 = 20 of the body, and
      // the revision is the first two bytes of the identifier's suffix.
      std::memcpy(body + 5 * 4 + offsetof(udf::EntityId, IdentifierSuffix), &c.Patched, 2);
    } else {
      std::memcpy(body + offsetof(udf::VatHeader, MaximumUdfWriteRevision), &c.Patched, 2);
      std::memcpy(body + offsetof(udf::VatHeader, MinimumUdfWriteRevision), &c.MinimumWrite, 2);
    }
    ResealEntry(entry, kVatBlock);
    // The reset drops the previous case's results, and UseUdf15 with them, so the setting has to
    // be stored after it.
    Fields = VatVolumeFields{};
    Fields.UseUdf15 = c.UseUdf15;
    EXPECT_EQ(c.Reads, ReadAt(kVatBlock)) << c.What;
    if (c.Reads) {
      EXPECT_EQ(c.ReadOnly, Fields.ReadOnly) << c.What;
    }
  }
}

// Another tool records the 2.00 table in an extended file entry; such discs mount.
TEST_F(VatReadingTest, TableInAnExtendedFileEntryIsRead) {
  FillSource(6, udf::UDF_REVISION_201);
  ULONG body = VatBodyLength(6, udf::UDF_REVISION_201);
  Block entry(kBlock);
  auto* efe = reinterpret_cast<udf::ExtendedFileEntry*>(entry.data());
  efe->Icb.StrategyType = 4;
  efe->Icb.MaximumNumberOfEntries = 1;
  efe->Icb.FileType = udf::FILE_TYPE_VAT20;
  efe->Icb.Flags = udf::ICB_FLAG_AD_IN_ICB;
  efe->InformationLength = efe->ObjectSize = body;
  efe->UniqueId = 99;
  // With an embedded body the descriptor area holds the body itself, so this length equals
  // InformationLength: 152 + 6 * 4 = 176 bytes.
  efe->LengthOfAllocationDescriptors = body;
  ULONG position = 0;
  WriteVirtualAllocationTable(Writer->Views.Vat, Values(udf::UDF_REVISION_201), &position,
                              entry.data() + sizeof(udf::ExtendedFileEntry), body);
  udf::SealDescriptor(entry.data(), sizeof(udf::ExtendedFileEntry) + body, udf::TAG_EXTENDED_FILE_ENTRY, 3, 0,
                      kVatBlock);
  Disc.Write(kStart + kVatBlock, entry);
  ASSERT_TRUE(Find(kVatBlock));
  EXPECT_EQ(6u, Table().Count());
  EXPECT_EQ(105u, Table().ReadEntry(5));
  EXPECT_EQ(100u, Fields.NextUniqueId);
  EXPECT_FALSE(Fields.ReadOnly);
}

// An extended attribute area of Bytes put in front of the allocation descriptors.
void InsertExtendedAttributes(UCHAR* Entry, const Block& Area) {
  auto* fe = reinterpret_cast<udf::FileEntry*>(Entry);
  UCHAR* ad = Entry + sizeof(udf::FileEntry);
  std::memmove(ad + Area.size(), ad, fe->LengthOfAllocationDescriptors);
  std::memcpy(ad, Area.data(), Area.size());
  fe->LengthOfExtendedAttributes = ULONG(Area.size());
}

// Builds an attribute area with a single implementation attribute, sealed for the block of the
// entry it will go into. The application attributes are placed at the area's end, which means
// there are none.
Block LvExtensionArea(ULONG Location, ULONGLONG UniqueId, bool GoodChecksum) {
  Block area(sizeof(udf::ExtendedAttributeHeaderDescriptor) + sizeof(VatLvExtension));
  auto* header = reinterpret_cast<udf::ExtendedAttributeHeaderDescriptor*>(area.data());
  header->ImplementationAttributesLocation = sizeof(*header);
  header->ApplicationAttributesLocation = ULONG(area.size());
  udf::SealDescriptor(area.data(), sizeof(*header), udf::TAG_EXTENDED_ATTRIBUTE_HEADER, 2, 0, Location);
  VatLvExtension ext{};
  ext.AttributeType = 2048;
  ext.AttributeSubtype = 1;
  ext.AttributeLength = sizeof(ext);
  ext.ImplementationUseLength = 148;
  std::memcpy(ext.ImplementationIdentifier.Identifier, kVatLvExtensionIdentifier, sizeof(kVatLvExtensionIdentifier) - 1);
  const UCHAR* bytes = reinterpret_cast<const UCHAR*>(&ext);
  // The checksum is the 16-bit sum of the 48 bytes in front of it, so the type, lengths and
  // identifier have to be filled in first. The id check and the counts lie behind it and may be
  // set later.
  for (ULONG i = 0; i < 48; i++) ext.HeaderChecksum = USHORT(ext.HeaderChecksum + bytes[i]);
  if (!GoodChecksum) ext.HeaderChecksum++;
  ext.UniqueIdCheck = UniqueId;
  ext.NumberOfFiles = 70;
  ext.NumberOfDirectories = 9;
  std::memcpy(area.data() + sizeof(*header), &ext, sizeof(ext));
  return area;
}

// The counts are optional: an attribute that does not check, or a malformed area, gives none
// and the table still reads.
TEST_F(VatReadingTest, LvExtensionGivesTheCountsOfA150Table) {
  struct {
    const char* What;
    ULONGLONG Check;
    bool GoodChecksum;
    ULONG AttributeLength;
    ULONG Files;
  } cases[] = {{"valid", kUniqueId, true, sizeof(VatLvExtension), 70},
               {"bad checksum", kUniqueId, false, sizeof(VatLvExtension), 0},
               {"other entry", 5, true, sizeof(VatLvExtension), 0},
               {"attribute past its area", kUniqueId, true, 4000, 0},
               {"attribute shorter than its head", kUniqueId, true, 4, 0}};
  for (const auto& c : cases) {
    // A fresh table for each case, because the previous round left its attribute area inside the
    // entry.
    Record(5, udf::UDF_REVISION_150);
    Block area = LvExtensionArea(kVatBlock, c.Check, c.GoodChecksum);
    reinterpret_cast<VatLvExtension*>(area.data() + sizeof(udf::ExtendedAttributeHeaderDescriptor))->AttributeLength =
        c.AttributeLength;
    InsertExtendedAttributes(EntryBytes(kVatBlock), area);
    ResealEntry(EntryBytes(kVatBlock), kVatBlock);
    Fields = VatVolumeFields{};
    ASSERT_TRUE(ReadAt(kVatBlock)) << c.What;
    EXPECT_EQ(c.Files, Fields.NumberOfFiles) << c.What;
    EXPECT_EQ(5u, Table().Count()) << c.What;
  }
}

// A body over two extents joined by an allocation extent block.
TEST_F(VatReadingTest, BodyAcrossAnAllocationExtentIsRead) {
  RecordedVat recorded = Record(1000, udf::UDF_REVISION_150);  // body 4036 bytes in blocks 29, 30
  ASSERT_EQ(2u, recorded.BodyBlocks);
  // The entry names the first block and a continuation at block 40; that names the second.
  UCHAR* entry = EntryBytes(kVatBlock);
  auto* fe = reinterpret_cast<udf::FileEntry*>(entry);
  udf::LongAd first{kBlock, {29, 0}, {}};
  // The top two bits of an extent length give its type and the low 30 its bytes; here they mark a
  // block of further descriptors instead of body data.
  udf::LongAd next{(ULONG(udf::ExtentContinuation) << 30) | kBlock, {40, 0}, {}};
  std::memcpy(entry + sizeof(udf::FileEntry), &first, sizeof(first));
  std::memcpy(entry + sizeof(udf::FileEntry) + sizeof(first), &next, sizeof(next));
  fe->LengthOfAllocationDescriptors = 2 * sizeof(udf::LongAd);
  ResealEntry(entry, kVatBlock);
  Block aed(kBlock);
  auto* head = reinterpret_cast<udf::AllocationExtentDescriptor*>(aed.data());
  head->LengthOfAllocationDescriptors = sizeof(udf::LongAd);
  // What the first block did not hold: 4036 - 2048 = 1988 bytes.
  udf::LongAd second{4036 - kBlock, {30, 0}, {}};
  std::memcpy(aed.data() + sizeof(*head), &second, sizeof(second));
  // The tag carries the block's number within the partition, 40, while the disc is written at the
  // absolute block, kStart + 40.
  udf::SealDescriptor(aed.data(), sizeof(*head) + sizeof(second), udf::TAG_ALLOCATION_EXTENT, 2, 0, 40);
  Disc.Write(kStart + 40, aed);
  ASSERT_TRUE(ReadAt(kVatBlock));
  EXPECT_EQ(1000u, Table().Count());
  EXPECT_EQ(103u + 996, Table().ReadEntry(999));
}

// --- malformed tables -------------------------------------------------------------------
struct MalformedCase {
  const char* What;
  USHORT Revision;
  ULONG Entries;
  // Damages the recorded entry in place and may write more blocks to the disc. Entry stays valid
  // meanwhile, as inserting into the disc's std::map does not move the blocks already there. The
  // loop reseals the entry afterwards, so Break need not.
  std::function<void(MemoryDisc&, UCHAR* Entry)> Break;
};

// These three views assume an entry without extended attributes. Body is for an embedded table and
// Ad for one whose body lies in blocks of its own, as both point at the same bytes.
udf::FileEntry* Fe(UCHAR* Entry) { return reinterpret_cast<udf::FileEntry*>(Entry); }
UCHAR* Body(UCHAR* Entry) { return Entry + sizeof(udf::FileEntry); }
udf::LongAd* Ad(UCHAR* Entry) { return reinterpret_cast<udf::LongAd*>(Entry + sizeof(udf::FileEntry)); }

// An allocation extent block at Block whose one descriptor continues at Next.
void WriteContinuation(MemoryDisc& Disc, ULONG Block, ULONG Next) {
  // The qualified name is needed because the parameter Block hides the type.
  udfa::test::Block aed(kBlock);
  auto* head = reinterpret_cast<udf::AllocationExtentDescriptor*>(aed.data());
  head->LengthOfAllocationDescriptors = sizeof(udf::LongAd);
  udf::LongAd ad{(ULONG(udf::ExtentContinuation) << 30) | kBlock, {Next, 0}, {}};
  std::memcpy(aed.data() + sizeof(*head), &ad, sizeof(ad));
  udf::SealDescriptor(aed.data(), sizeof(*head) + sizeof(ad), udf::TAG_ALLOCATION_EXTENT, 2, 0, Block);
  Disc.Write(kStart + Block, aed);
}

TEST_F(VatReadingTest, MalformedTablesAreRefused) {
  const USHORT v150 = udf::UDF_REVISION_150, v200 = udf::UDF_REVISION_200;
  // Five entries in the 2.00 form make a body of 152 + 20 = 172 bytes, so a header length of 400
  // runs past it, 100 cuts into the header's fields, and 154 leaves 18 bytes, which is no whole
  // number of 4-byte entries. In the 1.50 form 1000 entries take two blocks; moved to partition
  // block 9727, the second would be block 9728, one past the last.
  const MalformedCase cases[] = {
      {"no body", v200, 5, [](MemoryDisc&, UCHAR* e) { Fe(e)->InformationLength = 0; }},
      {"body longer than the entry holds", v200, 5,
       [](MemoryDisc&, UCHAR* e) { Fe(e)->InformationLength = Fe(e)->LengthOfAllocationDescriptors + 4; }},
      {"more entries than the partition has blocks", v150, 1000,
       [](MemoryDisc&, UCHAR* e) {
         // Claims 10000 entries, while only 10000 - 272 = 9728 blocks lie between the partition
         // start and the end of the medium.
         Fe(e)->InformationLength = ULONGLONG(kCapacity) * 4 + 36;
         // The largest whole number of blocks that 30 bits can hold, so the extent is not too
         // short for the claimed body.
         Ad(e)->ExtentLength = 0x3FFFF800;
       }},
      {"header longer than the body", v200, 5,
       [](MemoryDisc&, UCHAR* e) { reinterpret_cast<udf::VatHeader*>(Body(e))->LengthOfHeader = 400; }},
      {"header shorter than its fields", v200, 5,
       [](MemoryDisc&, UCHAR* e) { reinterpret_cast<udf::VatHeader*>(Body(e))->LengthOfHeader = 100; }},
      {"header leaving part of an entry", v200, 5,
       [](MemoryDisc&, UCHAR* e) { reinterpret_cast<udf::VatHeader*>(Body(e))->LengthOfHeader = 154; }},
      {"another file type", v200, 5, [](MemoryDisc&, UCHAR* e) { Fe(e)->Icb.FileType = udf::FILE_TYPE_FILE; }},
      {"trailer of something else", v150, 5, [](MemoryDisc&, UCHAR* e) { Body(e)[5 * 4 + 2] = 'X'; }},
      {"body of part entries", v150, 5,
       [](MemoryDisc&, UCHAR* e) { Fe(e)->InformationLength = Fe(e)->LengthOfAllocationDescriptors = 5 * 4 + 36 + 1; }},
      {"body outside the partition", v150, 1000,
       [](MemoryDisc&, UCHAR* e) { Ad(e)->ExtentLocation.LogicalBlockNumber = kCapacity - kStart - 1; }},
      {"body shorter than its length", v150, 1000, [](MemoryDisc&, UCHAR* e) { Ad(e)->ExtentLength = kBlock; }},
      {"body in the virtual partition", v150, 1000,
       [](MemoryDisc&, UCHAR* e) { Ad(e)->ExtentLocation.PartitionReferenceNumber = PARTITION_VIRTUAL; }},
      {"body not recorded", v150, 1000, [](MemoryDisc&, UCHAR* e) { Ad(e)->ExtentLength |= 1u << 30; }},
      {"continuation that names itself", v150, 1000,
       [](MemoryDisc& d, UCHAR* e) {
         *Ad(e) = udf::LongAd{(ULONG(udf::ExtentContinuation) << 30) | kBlock, {50, 0}, {}};
         WriteContinuation(d, 50, 50);
       }},
      {"continuations without end", v150, 1000,
       [](MemoryDisc& d, UCHAR* e) {
         *Ad(e) = udf::LongAd{(ULONG(udf::ExtentContinuation) << 30) | kBlock, {100, 0}, {}};
         // The chain is twice as long as the limit on continuations, and its blocks all differ, so
         // only a count can stop the reader, not a check for a repeated block.
         for (ULONG b = 100; b < 100 + 2 * kMaxVatContinuations; b++) WriteContinuation(d, b, b + 1);
       }},
  };
  for (const MalformedCase& c : cases) {
    // Removes continuation blocks left by an earlier case. The file set goes with them and is
    // recorded again, so that a refusal comes from the damage and not from a missing file set.
    Disc.Blocks.clear();
    RecordFileSet(Disc, kStart, kFileSetBlock, kRootBlock);
    Record(c.Entries, c.Revision);
    c.Break(Disc, EntryBytes(kVatBlock));
    // Gives the damaged entry a valid tag, so the refusal has to come from the field that was
    // broken.
    ResealEntry(EntryBytes(kVatBlock), kVatBlock);
    Disc.Reads = 0;
    EXPECT_FALSE(ReadAt(kVatBlock)) << c.What;
    // Bounds the work as well as the result: a chain that loops or runs on must not keep the
    // reader going.
    EXPECT_LE(Disc.Reads, 2 + kMaxVatContinuations) << c.What;
  }
  // Intact, the same table reads.
  Record(1000, v150);
  EXPECT_TRUE(ReadAt(kVatBlock));
  Record(5, v200);
  // The contents are intact and the seal is valid, but for block 32 while the entry lies in block
  // 31.
  ResealEntry(EntryBytes(kVatBlock), kVatBlock + 1);
  EXPECT_FALSE(ReadAt(kVatBlock)) << "an entry recorded for another block";
}

// --- the search at mount ----------------------------------------------------------------
TEST_F(VatReadingTest, AfterAPowerLossTheScanFindsTheNewestTable) {
  Record(5, udf::UDF_REVISION_200, kVatBlock, 20);
  Record(8, udf::UDF_REVISION_200, 300, 30);  // a later write-back, one window below the end
  // Covers blocks 301 to 700, so the last written block holds data and the search cannot end
  // there. The unreadable block 500 lies between that end and the table at 300, and the scan has
  // to get past it.
  Disc.WriteData(kStart + 301, 400);  // file data written after it, then the power went
  Disc.Failing.insert(kStart + 500);

  EXPECT_FALSE(Find(700, true)) << "a probe does not scan";
  EXPECT_TRUE(Fields.NoVatFound);
  EXPECT_EQ(0u, Table().Count());

  // Clears the NoVatFound mark that the probe left behind.
  Fields = VatVolumeFields{};
  ASSERT_TRUE(Find(700));
  // The session starts at the partition start, so blocks 0 to 700 of the partition make 701.
  EXPECT_EQ(701u, Disc.RecoveryTotal);
  EXPECT_EQ(300u, Fields.VatIcbLocation);
  // Eight entries and the next id 31 belong to the table at block 300; the older one at 31 would
  // give 5 and 21.
  EXPECT_EQ(8u, Table().Count());
  EXPECT_EQ(31u, Fields.NextUniqueId);
}

TEST_F(VatReadingTest, NoTableInTheSessionFailsTheSearch) {
  // The file set and root from SetUp are still on the disc, but no table maps them, and that alone
  // does not make a mount.
  Disc.WriteData(kStart + 20, 100);
  EXPECT_FALSE(Find(119));
  EXPECT_TRUE(Fields.NoVatFound);
  EXPECT_EQ(0u, Table().Count());
}

// A table recorded inside a user's file, sealed for the block it lands on, is no volume's
// table: it must map the volume's file set and root directory to count.
TEST_F(VatReadingTest, ForgedTableInFileDataDoesNotTakeOverTheMount) {
  Record(5, udf::UDF_REVISION_200, kVatBlock, 20);  // the volume's real table
  // Has to come before the two forgeries, as it fills blocks 32 to 431 and would overwrite them at
  // 350 and 431.
  Disc.WriteData(kStart + 32, 400);

  // One maps the file set to a data block, the other the file set right and the root to data;
  // the last written block is a forgery too.
  VatTable& forged = Writer->Views.Vat;
  forged.Reset();
  ASSERT_TRUE(forged.SetEntries(0, 200, 2));
  RecordVat(Disc, kStart, forged, Values(udf::UDF_REVISION_200), 350, 500);
  forged.Reset();
  ASSERT_TRUE(forged.SetEntries(0, kFileSetBlock, 1));
  // The file set at virtual block 0 is the real one, and it names virtual block 1 as the root.
  // That now leads to data block 201, so this table fails only at the second check.
  ASSERT_TRUE(forged.SetEntries(1, 201, 1));
  RecordVat(Disc, kStart, forged, Values(udf::UDF_REVISION_200), 431, 600);

  ASSERT_TRUE(Find(431));
  EXPECT_EQ(kVatBlock, Fields.VatIcbLocation);
  EXPECT_EQ(kRootBlock, Table().ReadEntry(1));
  // The real table's 20 plus one; neither 500 nor 600 from the rejected tables is carried over.
  EXPECT_EQ(21u, Fields.NextUniqueId);
  EXPECT_FALSE(Disc.Recorded.count(kStart + 200)) << "a forgery's blocks are not taken as written";
}

}  // namespace
