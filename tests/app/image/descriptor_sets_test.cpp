// The two descriptor sets of a disc prepared for two UDF revisions, on a volume mkudffs made:
// set B its own (UDF 1.50, named by the anchor at 512), set A a copy of it of another revision
// standing right after each of its sequences, with a stale label and a file set of its own.
// After a sync udfinfo reads set B's identifiers through the anchor at 256.
#include <gtest/gtest.h>
#include <image/block_cache.h>
#include <image/descriptor_library.h>
#include <image/descriptor_sets.h>
#include <image/memory_drive.h>
#include <udf/ecma167.h>
#include <udf/osta_udf.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "mkudffs_media.h"

namespace {

using namespace image;

// Builds a disc with two descriptor sets in memory and checks how SyncUdfVersions and
// ShiftAnchorSequences bring the sets into line and move the anchor at 256. TwoRevisionDisc
// patches a copy of the formatted image and seals each changed descriptor again, and Load puts the
// result into the fixture's drive. The functions work through a BlockCache, so a test flushes it
// before it looks at the drive. The outcome is judged by udfinfo on the written image, by tags and
// labels read from the drive's bytes, or, for refused discs, by comparing the whole disc.
constexpr uint32_t kBlock = 2048;
// Where mkudffs puts a CD-RW volume's structures.
constexpr uint32_t kMainB = 96, kReserveB = 16224, kSparingTable = 160, kPartitionStart = 1312;
// Each sequence is given 16 blocks, so set A starts at 96 + 16 = 112 and its reserve at 16224 + 16
// = 16240.
constexpr uint32_t kMainA = kMainB + 16, kReserveA = kReserveB + 16;
// These count from the start of the partition: block 200 is block 1312 + 200 = 1512 of the disc.
constexpr uint32_t kFileSetB = 32, kFileSetA = 200;  // set A's: a free block of the partition
// The second is the disc's last block, the first lies 256 before it: 16383 - 256 = 16127.
constexpr uint32_t kEndAnchors[] = {16127, 16383};
constexpr char kLabel[] = "ZEVMEDIA";

// The format runs once, at the first call; an empty result means it failed, and SetUp checks for
// that. Tests change copies of these bytes, not the bytes themselves.
const std::vector<uint8_t>& MkudffsDisc() {
  static const std::vector<uint8_t> bytes = [] {
    const testtools::TempFolder folder;
    const std::string path = folder.Path + "/cdrw.img";
    if (!testtools::MkudffsFormat(path, "cdrw", "1.50")) return std::vector<uint8_t>();
    return testtools::ReadWholeFile(path);
  }();
  return bytes;
}

uint8_t* At(std::vector<uint8_t>& Disc, uint32_t Block) { return Disc.data() + size_t(Block) * kBlock; }

udf::DescriptorTag TagOf(const uint8_t* Block) {
  udf::DescriptorTag tag;
  std::memcpy(&tag, Block, sizeof tag);
  return tag;
}

// Writes a field at its byte offset. T must be trivially copyable, because its bytes go to the
// disc as they lie in memory.
template <typename T>
void Put(uint8_t* Block, size_t Offset, const T& Value) {
  std::memcpy(Block + Offset, &Value, sizeof Value);
}

// Needed after a descriptor is copied to another block or changed. Location is what the tag must
// name, which for a file set is the block within the partition and not the block of the disc.
void Retag(uint8_t* Block, uint32_t Location) {
  Put(Block, offsetof(udf::DescriptorTag, TagLocation), Location);
  testtools::ResealDescriptor(Block);
}

// Changes the first two bytes of the suffix and leaves the descriptor's CRC stale, so the caller
// has to seal it again.
void SetRevision(uint8_t* Lvd, uint16_t Revision) {
  Put(Lvd, offsetof(udf::LogicalVolumeDescriptor, DomainIdentifier) + offsetof(udf::EntityId, IdentifierSuffix),
      Revision);
}

// The anchor at 256 serves as the pattern, so it must still be there when this is called. Both
// sequences are recorded as 16 * 2048 = 32768 bytes long, whatever they really hold.
void WriteAnchor(std::vector<uint8_t>& Disc, uint32_t Block, uint32_t Main, uint32_t Reserve) {
  std::memcpy(At(Disc, Block), At(Disc, 256), kBlock);
  udf::AnchorVolumeDescriptorPointer a;
  std::memcpy(&a, At(Disc, Block), sizeof a);
  a.MainVolumeDescriptorSequence = {16 * kBlock, Main};
  a.ReserveVolumeDescriptorSequence = {16 * kBlock, Reserve};
  std::memcpy(At(Disc, Block), &a, sizeof a);
  Retag(At(Disc, Block), Block);
}

enum class Anchor256 { SetA, SetB };

// Set A of RevisionA after set B; the anchor at 512 names set B, the one at 256 (and those at
// the disc's end, which udfinfo reads too) names set A or set B.
std::vector<uint8_t> TwoRevisionDisc(uint16_t RevisionA, Anchor256 First) {
  std::vector<uint8_t> disc = MkudffsDisc();
  for (uint32_t i = 0; i < 16; ++i)
    for (auto [from, to] : {std::pair{kMainB + i, kMainA + i}, std::pair{kReserveB + i, kReserveA + i}}) {
      const udf::DescriptorTag tag = TagOf(At(disc, from));
      // Blocks without a descriptor are left out, and so are those whose tag names another block.
      if (!tag.TagIdentifier || tag.TagLocation != from) continue;
      uint8_t* copy = At(disc, to);
      std::memcpy(copy, At(disc, from), kBlock);
      switch (tag.TagIdentifier) {
        case udf::TAG_PRIMARY_VOLUME:
          MakeAnsiDstring("OLD", copy + offsetof(udf::PrimaryVolumeDescriptor, VolumeIdentifier), 32);
          break;
        case udf::TAG_LOGICAL_VOLUME: {
          SetRevision(copy, RevisionA);
          MakeAnsiDstring("OLD", copy + offsetof(udf::LogicalVolumeDescriptor, LogicalVolumeIdentifier), 128);
          udf::LongAd fsd;
          std::memcpy(&fsd, copy + offsetof(udf::LogicalVolumeDescriptor, LogicalVolumeContentsUse), sizeof fsd);
          // Set A has to point to a file set of its own: one shared by both sets is refused, as a
          // case further down shows. The rest of the address stays as copied.
          fsd.ExtentLocation.LogicalBlockNumber = kFileSetA;
          Put(copy, offsetof(udf::LogicalVolumeDescriptor, LogicalVolumeContentsUse), fsd);
          break;
        }
        case udf::TAG_IMPLEMENTATION_USE_VOLUME:
          MakeAnsiDstring("OLD", copy + 116, 128);
          break;
      }
      // Comes after the switch, so that the new CRC covers the patched fields as well as the new
      // location.
      Retag(copy, to);
    }
  // Set A's own file set descriptor, a stale copy of set B's.
  uint8_t* fileSet = At(disc, kPartitionStart + kFileSetA);
  std::memcpy(fileSet, At(disc, kPartitionStart + kFileSetB), kBlock);
  MakeAnsiDstring("OLD", fileSet + offsetof(udf::FileSetDescriptor, LogicalVolumeIdentifier), 128);
  MakeAnsiDstring("OLD", fileSet + offsetof(udf::FileSetDescriptor, FileSetIdentifier), 32);
  // The tag gets 200, the block within the partition, although the descriptor lies at block 1512
  // of the disc.
  Retag(fileSet, kFileSetA);

  WriteAnchor(disc, 512, kMainB, kReserveB);
  const bool a = First == Anchor256::SetA;
  for (uint32_t block : {256u, kEndAnchors[0], kEndAnchors[1]})
    WriteAnchor(disc, block, a ? kMainA : kMainB, a ? kReserveA : kReserveB);
  return disc;
}

// Length is the size of the whole field, at most 128 here, which leaves a zero at the end of the
// 129 characters. Each character is narrowed to a char, which is enough for the ASCII labels used
// here.
std::string LabelAt(std::vector<uint8_t>& Disc, uint32_t Block, size_t Offset, size_t Length) {
  char16_t text[129] = {};
  DecodeDstring(At(Disc, Block) + Offset, text, Length);
  return std::string(text, text + std::char_traits<char16_t>::length(text));
}

uint32_t MainOfAnchor256(std::vector<uint8_t>& Disc) {
  udf::AnchorVolumeDescriptorPointer anchor;
  std::memcpy(&anchor, At(Disc, 256), sizeof anchor);
  return anchor.MainVolumeDescriptorSequence.Location;
}

struct SetsFixture : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(MkudffsDisc().empty()); }
  // Replaces the contents of Drive in place, so Device goes on using the same object. It has to be
  // initialized again for the new disc, which lets one test load two discs in turn.
  void Load(const std::vector<uint8_t>& Disc) {
    Drive = MemoryDrive::Closed(Disc);
    ASSERT_EQ(0u, Device.Initialize());
  }
  // Writes the drive's present bytes to a file for udfinfo. Changes still held in a cache are not
  // among them, so FlushAll has to come first.
  testtools::UdfInfoReport Judge() {
    const std::string path = Folder.Path + "/disc.img";
    EXPECT_TRUE(testtools::WriteWholeFile(path, Drive.Bytes));
    return testtools::UdfInfo(path);
  }
  // One blank block until Load puts a disc here.
  MemoryDrive Drive = MemoryDrive::Blank(1);
  DiscDevice Device{Drive, 2};
  testtools::TempFolder Folder;
};

TEST_F(SetsFixture, SetATakesSetBsIdentifiers) {
  Load(TwoRevisionDisc(0x0200, Anchor256::SetA));
  const testtools::UdfInfoReport before = Judge();
  ASSERT_TRUE(before.Accepted) << before.Output;
  EXPECT_EQ("OLD", before.Label) << "udfinfo reads set A";

  BlockCache cache(Device);
  // The revision of set A comes first, then that of set B, whose identifiers are taken over.
  ASSERT_EQ(0, SyncUdfVersions(cache, 0x0200, 0x0150));
  ASSERT_EQ(0u, cache.FlushAll());
  const testtools::UdfInfoReport after = Judge();
  ASSERT_TRUE(after.Accepted) << after.Output;
  EXPECT_EQ(kLabel, after.Label) << after.Output;
  EXPECT_EQ(kLabel, after.Fields.at("vid"));
  EXPECT_EQ(kLabel, after.Fields.at("lvid"));
  // The reserve copy and the file set of set A, each sealed where it lies.
  std::vector<uint8_t>& disc = Drive.Bytes;
  EXPECT_EQ(kLabel, LabelAt(disc, kReserveA, offsetof(udf::PrimaryVolumeDescriptor, VolumeIdentifier), 32));
  // The tag must name the reserve block itself, so copying the main sequence's descriptor
  // unchanged would fail.
  EXPECT_TRUE(CheckDescriptorTag(At(disc, kReserveA), kBlock, kReserveA, udf::TAG_PRIMARY_VOLUME));
  const uint32_t fileSet = kPartitionStart + kFileSetA;
  EXPECT_EQ(kLabel, LabelAt(disc, fileSet, offsetof(udf::FileSetDescriptor, LogicalVolumeIdentifier), 128));
  EXPECT_TRUE(CheckDescriptorTag(At(disc, fileSet), kBlock, kFileSetA, udf::TAG_FILE_SET));
  EXPECT_EQ(3, TagOf(At(disc, kMainA)).DescriptorVersion) << "sealed for UDF 2.00";
  // The anchor already named set A and must stay there.
  EXPECT_EQ(kMainA, MainOfAnchor256(disc));
}

// Both anchors name set B: set A is found after its sequences and the anchor at 256 moves to it.
TEST_F(SetsFixture, AnchorMovesToTheSetFoundAfterSetB) {
  Load(TwoRevisionDisc(0x0200, Anchor256::SetB));
  BlockCache cache(Device);
  ASSERT_EQ(0, SyncUdfVersions(cache, 0x0200, 0x0150));
  ASSERT_EQ(0u, cache.FlushAll());
  udf::AnchorVolumeDescriptorPointer anchor;
  std::memcpy(&anchor, At(Drive.Bytes, 256), sizeof anchor);
  EXPECT_TRUE(CheckDescriptorTag(At(Drive.Bytes, 256), kBlock, 256, udf::TAG_ANCHOR_POINTER));
  EXPECT_EQ(kMainA, anchor.MainVolumeDescriptorSequence.Location);
  EXPECT_EQ(kReserveA, anchor.ReserveVolumeDescriptorSequence.Location);
  EXPECT_EQ(0x8000u, anchor.MainVolumeDescriptorSequence.Length) << "a short sequence counts as 16 blocks";
  // udfinfo reads these anchors too, so they get the new sequences before it judges the disc. The
  // loop after this one gives each its own block number back.
  for (uint32_t block : kEndAnchors) std::memcpy(At(Drive.Bytes, block), At(Drive.Bytes, 256), kBlock);
  for (uint32_t block : kEndAnchors) Retag(At(Drive.Bytes, block), block);
  const testtools::UdfInfoReport info = Judge();
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(kLabel, info.Label);
}

// One revision asked for on a disc of two: the anchor at 256 becomes the one at 512.
TEST_F(SetsFixture, OneRevisionAskedFor) {
  Load(TwoRevisionDisc(0x0200, Anchor256::SetA));
  BlockCache cache(Device);
  ASSERT_EQ(0, SyncUdfVersions(cache, 0x0150, 0x0150));
  // No FlushAll is called here: with one revision the sync flushes by itself, and a flushed cache
  // is detached.
  EXPECT_FALSE(cache.Attached()) << "flushed";
  std::vector<uint8_t> expected(At(Drive.Bytes, 512), At(Drive.Bytes, 512) + kBlock);
  Retag(expected.data(), 256);
  // The two anchors may differ in the tag's location and what depends on it, so the expected bytes
  // are those at 512 sealed for 256. The descriptor fills the first 512 bytes of the block.
  EXPECT_EQ(0, std::memcmp(expected.data(), At(Drive.Bytes, 256), 512));
}

TEST_F(SetsFixture, MalformedDiscsAreRefusedUnchanged) {
  struct Case {
    const char* What;
    uint16_t RevisionA, RevisionB;
    int Code;
    // Changes one thing on an otherwise good disc. Where the aim is a wrong value and not a broken
    // seal, the descriptor is sealed again, or the CRC would be the reason for the refusal.
    void (*Damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"no anchor at 512", 0x0200, 0x0150, kSetsBadFormat, [](std::vector<uint8_t>& D) { At(D, 512)[0] = 0; }},
      {"set B is not of revision B", 0x0200, 0x0201, kSetsBadFormat, [](std::vector<uint8_t>&) {}},
      {"no logical volume descriptor by the anchor at 256", 0x0200, 0x0150, kSetsNoLogicalVolume,
       [](std::vector<uint8_t>& D) { std::memset(At(D, kMainA + 1), 0, kBlock); }},
      {"a logical volume descriptor without a revision", 0x0200, 0x0150, kSetsNoLogicalVolume,
       [](std::vector<uint8_t>& D) {
         SetRevision(At(D, kMainA + 1), 0);
         // With a valid seal the descriptor is readable, and the zero revision is what makes it
         // unusable.
         testtools::ResealDescriptor(At(D, kMainA + 1));
       }},
      {"set A is not of revision A", 0x0201, 0x0150, kSetsBadFormat, [](std::vector<uint8_t>&) {}},
      {"a main sequence off a 16-block boundary", 0x0200, 0x0150, kSetsBadFormat,
       [](std::vector<uint8_t>& D) { WriteAnchor(D, 256, kMainA + 1, kReserveA); }},
      {"both sets share a file set", 0x0200, 0x0150, kSetsBadFormat,
       [](std::vector<uint8_t>& D) {
         std::memcpy(At(D, kMainA + 1) + offsetof(udf::LogicalVolumeDescriptor, LogicalVolumeContentsUse),
                     At(D, kMainB + 1) + offsetof(udf::LogicalVolumeDescriptor, LogicalVolumeContentsUse),
                     sizeof(udf::LongAd));
         testtools::ResealDescriptor(At(D, kMainA + 1));
       }},
      {"set A's file set descriptor damaged", 0x0200, 0x0150, kSetsBadFormat,
       [](std::vector<uint8_t>& D) { At(D, kPartitionStart + kFileSetA)[20] ^= 1; }},
      {"no sparing table", 0x0200, 0x0150, kSetsBadFormat,
       [](std::vector<uint8_t>& D) {
         // Both copies of the table are cleared, so neither can be used in place of the other.
         std::memset(At(D, kSparingTable), 0, kBlock);
         std::memset(At(D, 16352), 0, kBlock);
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> disc = TwoRevisionDisc(0x0200, Anchor256::SetA);
    c.Damage(disc);
    Load(disc);
    BlockCache cache(Device);
    EXPECT_EQ(c.Code, SyncUdfVersions(cache, c.RevisionA, c.RevisionB)) << c.What;
    // Writes out whatever the refused call may have left changed in the cache, so that the
    // comparison below would see it.
    cache.FlushAll();
    EXPECT_TRUE(Drive.Bytes == disc) << c.What << ": nothing written";
  }
  // The disc ends before block 512.
  std::vector<uint8_t> shortDisc = TwoRevisionDisc(0x0200, Anchor256::SetA);
  // The anchor at 256 is still on a disc of 400 blocks, the one at 512 is not.
  shortDisc.resize(size_t(400) * kBlock);
  Load(shortDisc);
  BlockCache cache(Device);
  EXPECT_EQ(kSetsBadFormat, SyncUdfVersions(cache, 0x0200, 0x0150));
}

TEST_F(SetsFixture, AnchorShiftsForwardAndBack) {
  Load(TwoRevisionDisc(0x0200, Anchor256::SetB));
  {
    BlockCache cache(Device);
    // The revision to move to comes first, the one the anchor names now second. Both refused calls
    // use the same cache as the good one, so they must leave nothing behind that spoils it.
    EXPECT_EQ(kSetsBadFormat, ShiftAnchorSequences(cache, 0x0200, 0x0102)) << "the set is no 1.02 one";
    EXPECT_EQ(kSetsBadFormat, ShiftAnchorSequences(cache, 0x0201, 0x0150)) << "no 2.01 set after it";
    ASSERT_EQ(0, ShiftAnchorSequences(cache, 0x0200, 0x0150));
    ASSERT_EQ(0u, cache.FlushAll());
  }
  EXPECT_EQ(kMainA, MainOfAnchor256(Drive.Bytes));
  EXPECT_TRUE(CheckDescriptorTag(At(Drive.Bytes, 256), kBlock, 256, udf::TAG_ANCHOR_POINTER));

  // From a 1.02 set back to the set before it.
  Load(TwoRevisionDisc(0x0102, Anchor256::SetA));
  {
    BlockCache cache(Device);
    // Set A is the 1.02 set here, and the move goes 16 blocks back, from 112 to 96.
    ASSERT_EQ(0, ShiftAnchorSequences(cache, 0x0150, 0x0102));
    ASSERT_EQ(0u, cache.FlushAll());
  }
  EXPECT_EQ(kMainB, MainOfAnchor256(Drive.Bytes));
  const testtools::UdfInfoReport info = Judge();
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ("1.50", info.Revision) << info.Output;
}

TEST_F(SetsFixture, NoShiftPastASparingTableInUse) {
  std::vector<uint8_t> disc = TwoRevisionDisc(0x0200, Anchor256::SetB);
  for (uint32_t table : {kSparingTable, 16352u}) {
    // Both copies of the table are changed and sealed again, so they are valid and agree that a
    // packet is spared. The shift is then refused for the entry in use and not for a damaged
    // table.
    const uint32_t used = 0;  // the first entry now spares block 0
    std::memcpy(At(disc, table) + sizeof(udf::SparingTable), &used, sizeof used);
    testtools::ResealDescriptor(At(disc, table));
  }
  Load(disc);
  BlockCache cache(Device);
  EXPECT_EQ(kSetsBadFormat, ShiftAnchorSequences(cache, 0x0200, 0x0150));
  cache.FlushAll();
  EXPECT_TRUE(Drive.Bytes == disc);
}

}  // namespace
