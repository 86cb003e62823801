// A write-once disc in memory for the readers of recorded allocation tables: blocks as a
// writer left them (those it did not write read as zeros, a failing one does not read), a file set and root directory for the
// tables to map, and a table recorded the way a write-back records it.
#pragma once
#include <udf/descriptor_reader.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "space_fixture.h"
#include "vat/vat_format.h"
#include "vat/vat_search.h"
#include "vat/vat_volume.h"

namespace udfa::test {

using Block = std::vector<UCHAR>;

class MemoryDisc : public VatBlockSource, public VatBlockSink {
 public:
  bool ReadBlock(ULONG Absolute, UCHAR* Buffer) override {
    Reads++;
    if (Failing.count(Absolute)) return false;
    auto it = Blocks.find(Absolute);
    if (it == Blocks.end())
      std::memset(Buffer, 0, kBlock);
    else
      std::memcpy(Buffer, it->second.data(), kBlock);
    return true;
  }
  void NoteRecorded(ULONG Absolute) override { Recorded.insert(Absolute); }
  void RecoveryStarted(ULONG TotalBlocks) override { RecoveryTotal = TotalBlocks; }
  bool WriteBlocks(ULONG Absolute, const UCHAR* Data, ULONG Count) override {
    for (ULONG i = 0; i < Count; i++) {
      Write(Absolute + i, Data ? Block(Data + i * kBlock, Data + (i + 1) * kBlock) : Block(kBlock));
      Appended.push_back(Absolute + i);
    }
    return true;
  }

  void Write(ULONG Absolute, const Block& Bytes) {
    Block b(kBlock);
    std::memcpy(b.data(), Bytes.data(), Bytes.size() < kBlock ? Bytes.size() : kBlock);
    Blocks[Absolute] = b;
  }
  // Blocks of file data from an absolute block: bytes that are no descriptor.
  void WriteData(ULONG First, ULONG Count) {
    for (ULONG b = First; b < First + Count; b++) Write(b, Block(kBlock, UCHAR(0x5A + b)));
  }

  std::map<ULONG, Block> Blocks;
  std::set<ULONG> Failing;
  std::set<ULONG> Recorded;
  std::vector<ULONG> Appended;  // blocks written through the sink, in order
  ULONG RecoveryTotal = 0;
  ULONG Reads = 0;
};

// Seals a file entry (or extended file entry) after its bytes changed, for its location.
inline void ResealEntry(UCHAR* Entry, ULONG Location) {
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(Entry);
  ULONG fixed = udf::DescriptorFixedSize(tag->TagIdentifier);
  ULONG ea, ad;
  std::memcpy(&ea, Entry + fixed - 8, 4);
  std::memcpy(&ad, Entry + fixed - 4, 4);
  ULONG length = fixed + ea + ad;
  if (length > kBlock) length = kBlock;
  udf::SealDescriptor(Entry, length, tag->TagIdentifier, tag->DescriptorVersion, tag->TagSerialNumber, Location);
}

// A volume's file set descriptor at virtual block 0 and its root directory's entry at virtual
// block 1, written at the partition blocks the caller's table maps them to.
inline void RecordFileSet(MemoryDisc& Disc, ULONG PartitionStart, ULONG FileSetBlock, ULONG RootBlock) {
  Block fsd(kBlock);
  auto* set = reinterpret_cast<udf::FileSetDescriptor*>(fsd.data());
  set->RootDirectoryIcb.ExtentLength = kBlock;
  set->RootDirectoryIcb.ExtentLocation.LogicalBlockNumber = 1;
  set->RootDirectoryIcb.ExtentLocation.PartitionReferenceNumber = PARTITION_VIRTUAL;
  udf::SealDescriptor(fsd.data(), sizeof(udf::FileSetDescriptor), udf::TAG_FILE_SET, 2, 0, 0);
  Disc.Write(PartitionStart + FileSetBlock, fsd);
  Block root(kBlock);
  auto* fe = reinterpret_cast<udf::FileEntry*>(root.data());
  fe->Icb.FileType = udf::FILE_TYPE_DIRECTORY;
  fe->Icb.Flags = udf::ICB_FLAG_AD_IN_ICB;
  udf::SealDescriptor(root.data(), sizeof(udf::FileEntry), udf::TAG_FILE_ENTRY, 2, 0, 1);
  Disc.Write(PartitionStart + RootBlock, root);
}

struct RecordedVat {
  ULONG EntryBlock;  // partition block of the table's entry
  ULONG BodyBlocks;  // blocks of its body before it, 0 when embedded
};

// Records Table as a write-back does: the body embedded when it fits, else in the blocks just
// before the entry; the entry at EntryBlock of the partition.
inline RecordedVat RecordVat(MemoryDisc& Disc, ULONG PartitionStart, VatTable& Table, const VatBodyValues& Values,
                             ULONG EntryBlock, ULONGLONG UniqueId) {
  ULONG body = VatBodyLength(Table.Count(), Values.Revision);
  bool embedded = VatBodyEmbeds(body, kBlock);
  ULONG bodyBlocks = embedded ? 0 : (body + kBlock - 1) / kBlock;
  Block entry(kBlock);
  udf::Extent extent{};
  ULONG position = 0;
  if (embedded) {
    WriteVirtualAllocationTable(Table, Values, &position, entry.data() + sizeof(udf::FileEntry), body);
  } else {
    Block bytes(size_t(bodyBlocks) * kBlock);
    WriteVirtualAllocationTable(Table, Values, &position, bytes.data(), body);
    for (ULONG i = 0; i < bodyBlocks; i++)
      Disc.Write(PartitionStart + EntryBlock - bodyBlocks + i, Block(bytes.begin() + i * kBlock, bytes.begin() + (i + 1) * kBlock));
    extent.Block = EntryBlock - bodyBlocks;
    extent.Partition = PARTITION_PHYSICAL;
  }
  VatEntryValues values{Values.Revision, body, embedded, extent, UniqueId, 1700000000, 1600000000, 0, 1};
  BuildVatFileEntry(entry.data(), kBlock, values, EntryBlock);
  Disc.Write(PartitionStart + EntryBlock, entry);
  return RecordedVat{EntryBlock, bodyBlocks};
}

constexpr ULONG kCapacity = 10000;
constexpr ULONG kStart = 272;
constexpr ULONG kFileSetBlock = 10;
constexpr ULONG kRootBlock = 11;
constexpr ULONG kVatBlock = 31;
constexpr ULONGLONG kUniqueId = 41;

// A disc with a volume's file set and root recorded, a writer's budget whose table the tests
// record, and the fixture's budget that reads it back as the mount does.
class RecordedVatFixture : public SpaceFixture {
 protected:
  using Extent = udf::Extent;

  void SetUp() override {
    SpaceFixture::SetUp();
    Bind(kCapacity, kStart + 4000, kStart);
    Layout.SessionStart = kStart;
    WriterLayout = Layout;
    Writer = std::make_unique<SpaceBudget>(&WriterLayout);
    Writer->Bind(kStart);
    RecordFileSet(Disc, kStart, kFileSetBlock, kRootBlock);
    std::memcpy(Label + 1, "LABEL", 5);
    Label[0] = 8;
    Label[127] = 6;
  }
  void TearDown() override {
    Writer.reset();
    SpaceFixture::TearDown();
  }

  // The writer's table: the file set and root, a freed entry, then Count - 3 more.
  void FillSource(ULONG Count, USHORT Revision) {
    VatTable& t = Writer->Views.Vat;
    t.Reset();
    t.Revision = Revision;
    ASSERT_TRUE(t.SetEntries(0, kFileSetBlock, 2));
    ASSERT_TRUE(t.SetEntries(2, kFreeEntry, 1));
    if (Count > 3) {
      ASSERT_TRUE(t.SetEntries(3, 103, Count - 3));
    }
  }
  VatBodyValues Values(USHORT Revision) { return VatBodyValues{Revision, 7, Label, 12, 4}; }
  RecordedVat Record(ULONG Count, USHORT Revision, ULONG EntryBlock = kVatBlock, ULONGLONG UniqueId = kUniqueId) {
    FillSource(Count, Revision);
    return RecordVat(Disc, kStart, Writer->Views.Vat, Values(Revision), EntryBlock, UniqueId);
  }

  VatSearch Search() {
    Extent fileSet{};
    fileSet.Block = 0;
    fileSet.SetLength(kBlock);
    fileSet.Partition = PARTITION_VIRTUAL;
    return VatSearch{&Disc, Budget.get(), &Fields, Icb.data(), fileSet};
  }
  // The mount's search with the last written block at LastBlock of the partition.
  bool Find(ULONG LastBlock, bool Probe = false) {
    Layout.WrittenEnd = Layout.RecordedEnd = kStart + LastBlock + 1;
    VatSearch s = Search();
    return FindVirtualAllocationTable(s, Probe);
  }
  bool ReadAt(ULONG EntryBlock) {
    Table().Reset();
    Extent icb{};
    icb.Block = EntryBlock;
    icb.Partition = PARTITION_PHYSICAL;
    VatSearch s = Search();
    return ReadVirtualAllocationTable(s, icb);
  }
  UCHAR* EntryBytes(ULONG EntryBlock) { return Disc.Blocks[kStart + EntryBlock].data(); }

  MemoryDisc Disc;
  VatVolumeFields Fields;
  std::vector<UCHAR> Icb = std::vector<UCHAR>(kBlock);
  std::unique_ptr<SpaceBudget> Writer;
  UCHAR Label[128] = {};

  MediaLayout WriterLayout;
};

}  // namespace udfa::test
