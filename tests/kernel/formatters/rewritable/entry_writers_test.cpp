// File entries, identifiers and directories as the entry writers build them, read back with the
// UDF layer's own readers.
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <string>
#include <vector>

#include "entries/entry_layout.h"
#include "driver/formatter.h"
#include "entries/entry_writers.h"
#include "udf_judges.h"
#include "udf_machine.h"

namespace {

using namespace udf;
using udfm::UdfVolume;

// Block size of the volume and of each entry buffer. The size sums in the tests rest on it, such
// as how many long_ads fit behind an entry header.
constexpr ULONG kBlock = 2048;
// Extents in these tests count blocks from the start of the partition; ReadBack adds this offset
// to find the same block in the image.
constexpr ULONG kPartitionStart = 4192;
// A multiple of 32 (1875 words), so the bitmap loops that step by 32 cover the partition exactly,
// with no partial word at the end.
constexpr ULONG kPartitionLength = 60000;
constexpr ULONG kRootBlock = 2;

// Holds a prepared volume in one of two shapes: with a block writer, for tests that write nodes
// and read the medium back, or without, for tests that only fill buffers. The usual path is
// Prepare, Create, perhaps SetExtents, then a builder or Write. Helpers run their volume calls
// inside InCore, and an ASSERT that fails there leaves only the lambda, not the test.
class EntryVolume : public UdfMachine {
 protected:
  // A volume of the revision with partition 0 all free and a root, as a format leaves them;
  // without a block writer the builders work on buffers.
  void Prepare(USHORT Revision, bool WithWriter = false) {
    if (WithWriter) {
      // A blank medium takes writes once its format has started, as the format starts it.
      Start("CD-RW");
      // Volume is not assigned in this branch, unlike the other one: the steps below use the
      // volume the started machine already has.
      ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
    } else {
      Mount("CD-RW");
      InCore([&] { Volume = new UdfVolume(Drive()); });
    }
    InCore([&] {
      ASSERT_TRUE(Volume->Valid());
      // The revision selects the entry format: below UDF_REVISION_200 BuildEntry makes a plain
      // file entry, from there on an extended one.
      Volume->Revision = Revision;
      Volume->BlockBytes = kBlock;
      Volume->PacketSize = 32;
      // Nodes are written from inside the commit: the allocator does not start another one.
      Volume->CommitNesting = 1;
      Volume->Nodes->BlockSize = kBlock;
      ASSERT_TRUE(Volume->AddPartition(0, kPartitionStart, kPartitionLength));
      // A set bit is a free block, and the index is a block number, not a word number: each call
      // covers blocks w to w + 31.
      for (ULONG w = 0; w < kPartitionLength; w += 32) Volume->Partition0()->SetBitmapWord(w, 0xFFFFFFFF);
      // Replaces the whole first word with 0xFFFFFFFB, so only block 2 is taken. It has to follow
      // the loop, which would mark the root's block free again.
      Volume->Partition0()->SetBitmapWord(0, ~(1u << kRootBlock));  // the root's entry
      // The root is written directly instead of being created in a directory, so a record is
      // appended for it before WriteNode fills it.
      ASSERT_TRUE(Volume->NodeRecords.AppendRecord());
      NodeHeader root{};
      root.Kind = NODE_DIRECTORY;
      root.State = NODE_PRESENT;
      root.ModificationTime = 1700000000;
      root.CreationTime = 1600000000;
      root.UniqueId = 0;
      root.AllocationRecord = Volume->Nodes->NewAllocationRecord();
      // Unlike the nodes Create makes, the root has a recorded entry block from the start, so
      // identifiers that point at it can be checked against kRootBlock.
      root.Icb = RecordedIcb(kRootBlock);
      ASSERT_TRUE(Volume->Nodes->WriteNode(kRootNode, root, u"LABEL"));
    });
  }

  // The kind is left at its zeroed value, which counts as recorded. Callers that need another kind
  // or a longer extent change the result afterwards.
  static Extent RecordedIcb(ULONG Block) {
    Extent icb{};
    icb.Block = Block;
    icb.SetLength(kBlock);
    icb.Partition = 0;
    return icb;
  }

  // A node created as a program creates it: its entry has no block yet.
  ULONG Create(ULONG Directory, const std::u16string& Name, UCHAR Kind, UCHAR Attributes = 0, ULONGLONG Size = 0) {
    ULONG id = 0;
    InCore([&] {
      // The two fixed times are creation, then modification: the tests expect 1500000000 as an
      // entry's creation time and 1650000000 as its modification time.
      NodeValues values{Kind, Attributes, 1500000000, 1650000000, Size, Volume->NextUniqueIdValue(), Extent{}};
      values.Icb.SetLength(kBlock);
      values.Icb.SetKind(ExtentUnallocated);
      values.Icb.Partition = 0;
      bool failedAfter = false;
      NodeHeader parent;
      // The parent is read first because the new node is given a depth one below it.
      ASSERT_TRUE(Volume->Nodes->ReadNode(Directory, &parent, nullptr, false));
      ASSERT_TRUE(Volume->Nodes->CreateInDirectory(Directory, Name.c_str(), values, parent.Depth + 1, true, &id,
                                                   &failedAfter));
    });
    return id;
  }

  // Gives the node a whole new extent map and marks it changed. The list built here remains the
  // helper's own and is emptied after the call.
  void SetExtents(ULONG Node, const std::vector<Extent>& Extents) {
    InCore([&] {
      ExtentList list;
      for (const Extent& e : Extents) ASSERT_TRUE(list.PushBack(e));
      ASSERT_TRUE(Volume->Nodes->SetExtentList(Node, list, NODE_CHANGED));
      list.Clear();
    });
  }

  // The node's entry header as the writer starts it, with its tags finished.
  std::vector<UCHAR> BuildEntry(ULONG Node, bool* IsFile = nullptr) {
    std::vector<UCHAR> block(kBlock);
    InCore([&] {
      bool file = false;
      // Both builders fill the same zeroed block and report through the flag whether the node is a
      // file; a directory gives false.
      bool ok = Volume->Revision < UDF_REVISION_200 ? udfm::BuildFileEntry(*Volume, Node, block.data(), &file)
                                                    : udfm::BuildExtendedFileEntry(*Volume, Node, block.data(), &file);
      ASSERT_TRUE(ok);
      if (IsFile) *IsFile = file;
      // 77 is the block number the tags are sealed with. No such block is written; the tests hand
      // the same 77 to ReadFileEntry, which checks the tag against it.
      udfm::SealEntryBlock(*Volume, block.data(), 77, true);
    });
    return block;
  }

  std::vector<UCHAR> BuildIdentifier(ULONG Node, bool Parent, ULONG Location) {
    // Scratch room larger than any identifier these tests build; it is cut to the reported size
    // below, so callers can take bytes.size() as the identifier's length.
    std::vector<UCHAR> bytes(400);
    InCore([&] {
      ULONG size = 0;
      ASSERT_TRUE(udfm::BuildFileIdentifier(*Volume, Node, bytes.data(), Parent, Location, &size));
      // The size computed without building must match the bytes really produced, or a directory's
      // stated length would disagree with its contents.
      EXPECT_EQ(size, udfm::FileIdentifierSize(*Volume, Node, Parent));
      bytes.resize(size);
    });
    return bytes;
  }

  // What the medium holds at an extent of partition 0, once every write has reached it.
  std::vector<UCHAR> ReadBack(const Extent& At, ULONG Bytes) {
    // Only partition 0 begins at kPartitionStart, so an extent that refers to another partition
    // would be read from the wrong place.
    EXPECT_EQ(0, At.Partition);
    InCore([&] {
      // Queued writes have to be pushed out and waited for before the image is read, or the test
      // would see old blocks.
      Volume->Writer->Finish();
      Volume->Writer->WaitAll();
    });
    // Whole blocks are read and then trimmed: 4840 bytes need (4840 + 2047) / 2048 = 3 blocks, of
    // which the last is kept only in part.
    std::vector<UCHAR> bytes = ImageBlocks(kPartitionStart + At.Block, (Bytes + kBlock - 1) / kBlock);
    bytes.resize(Bytes);
    return bytes;
  }

  Extent IcbOf(ULONG Node) {
    Extent icb;
    UCHAR kind;
    InCore([&] { ASSERT_TRUE(Volume->Nodes->GetIcb(Node, &icb, nullptr, &kind)); });
    return icb;
  }

  // Hands the result back instead of asserting it, since several tests expect the write to fail.
  bool Write(ULONG Node) {
    bool ok = false;
    InCore([&] { ok = udfm::WriteNode(*Volume, Node); });
    return ok;
  }

  // Data as the mount keeps it when another writer embedded it: an in-memory copy (the first
  // of the volume's list) and the map entry that names it.
  Extent EmbeddedCopyOf(const std::vector<UCHAR>& Bytes) {
    InCore([&] {
      auto* copy = static_cast<udfm::EmbeddedCopy*>(Rtl::malloc(sizeof(udfm::EmbeddedCopy)));
      ASSERT_NE(nullptr, copy);
      copy->Bytes = static_cast<UCHAR*>(Rtl::malloc(ULONG(Bytes.size())));
      ASSERT_NE(nullptr, copy->Bytes);
      std::memcpy(copy->Bytes, Bytes.data(), Bytes.size());
      copy->Length = ULONG(Bytes.size());
      // Prepending makes this copy number 0, the number the map entry below carries in Block. A
      // second call would put another copy in that place, so a test makes one call at most.
      copy->Next = Volume->EmbeddedCopies;
      Volume->EmbeddedCopies = copy;
    });
    Extent embedded{};
    embedded.Block = 0;
    embedded.SetLength(ULONG(Bytes.size()));
    // This partition number tells the writer that the bytes are in memory and not on the medium.
    embedded.Partition = kEmbeddedPartition;
    return embedded;
  }
};

// Tests of the builders alone: Prepare runs without a writer, and the results are judged from
// buffers.
class EntryBuilders : public EntryVolume {};

// A plain file entry has no field for the creation time, so it travels in a file times attribute
// in the extended attribute space.
TEST_F(EntryBuilders, FileEntryBelowTwoCarriesTheCreationTimeInItsAttributes) {
  Prepare(UDF_REVISION_150);
  ULONG file = Create(kRootNode, u"a.txt", NODE_FILE, NODE_ARCHIVE | NODE_SYSTEM | NODE_READ_ONLY, 5000);
  bool isFile = false;
  std::vector<UCHAR> block = BuildEntry(file, &isFile);
  EXPECT_TRUE(isFile);
  FileEntryView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(block.data(), kBlock, 77, &view));
  EXPECT_FALSE(view.Extended);
  EXPECT_EQ(FILE_TYPE_FILE, view.Icb->FileType);
  // The archive and system attributes end up in the ICB flags beside the descriptor type.
  // Read-only does not; it shows in the permissions below.
  EXPECT_EQ(ICB_FLAG_AD_LONG | 0x20 | 0x400, view.Icb->Flags);
  auto* entry = reinterpret_cast<const FileEntry*>(block.data());
  // A file without attributes gets 0x3DEF, as the sparse test expects. Read-only takes 0x0842
  // away, the write bit in each of the three five-bit groups.
  EXPECT_EQ(0x35ADu, entry->Permissions);
  EXPECT_EQ(1u, entry->FileLinkCount);
  EXPECT_EQ(5000u, view.InformationLength);
  EXPECT_EQ(1650000000, TimestampToUnixTime(view.ModificationTime));
  // 24 bytes of header plus the 32 bytes of the file times attribute.
  ASSERT_EQ(56u, view.ExtendedAttributesLength);
  // The header has a tag of its own, sealed with the same block number as the entry around it.
  EXPECT_EQ(DESCRIPTOR_OK, CheckDescriptor(view.ExtendedAttributes, 24, 77, TAG_EXTENDED_ATTRIBUTE_HEADER));
  auto* attributes = reinterpret_cast<const udfm::EntryAttributes*>(view.ExtendedAttributes);
  // Both locations equal the full length of 56, which says that no implementation or application
  // attributes follow the file times.
  EXPECT_EQ(56u, attributes->Header.ImplementationAttributesLocation);
  EXPECT_EQ(56u, attributes->Header.ApplicationAttributesLocation);
  EXPECT_EQ(5u, attributes->Times.AttributeType);
  EXPECT_EQ(32u, attributes->Times.AttributeLength);
  EXPECT_EQ(1u, attributes->Times.FileTimeExistence);
  EXPECT_EQ(1500000000, TimestampToUnixTime(&attributes->Times.FirstTime));
}

// The file has 6 recorded, 3 allocated and 1 unallocated block. All 10 count toward its size, but
// only the 6 recorded ones toward the blocks recorded.
TEST_F(EntryBuilders, ExtentsNotRecordedAreLeftOutOfBlocksRecorded) {
  Prepare(UDF_REVISION_201);
  ULONG file = Create(kRootNode, u"sparse", NODE_FILE, 0, 10 * kBlock);
  Extent recorded = RecordedIcb(500), allocated = RecordedIcb(600), unallocated{};
  recorded.SetLength(6 * kBlock);
  allocated.SetLength(3 * kBlock);
  allocated.SetKind(ExtentAllocated);
  unallocated.SetLength(kBlock);
  unallocated.SetKind(ExtentUnallocated);
  SetExtents(file, {recorded, allocated, unallocated});
  std::vector<UCHAR> block = BuildEntry(file);
  FileEntryView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(block.data(), kBlock, 77, &view));
  ASSERT_TRUE(view.Extended);
  auto* entry = reinterpret_cast<const ExtendedFileEntry*>(block.data());
  EXPECT_EQ(6u, entry->LogicalBlocksRecorded);
  EXPECT_EQ(10u * kBlock, entry->ObjectSize);
  EXPECT_EQ(0x3DEFu, entry->Permissions);
  // The extended entry holds the creation time itself, which is why no extended attributes are
  // needed.
  EXPECT_EQ(1500000000, TimestampToUnixTime(view.CreationTime));
  EXPECT_EQ(0u, view.ExtendedAttributesLength);
}

// An identifier is 38 fixed bytes plus the name, rounded up to a multiple of 4. With 4 name bytes
// that is 42, padded to 44; with 7 it is 45, padded to 48.
TEST_F(EntryBuilders, IdentifiersCompressNamesAndPadToFour) {
  Prepare(UDF_REVISION_201);
  // NameBytes includes the leading compression byte. Characters up to 0xFF take one byte each, but
  // a single one above that puts the whole name in 16 bits: the last case is 1 + 2 * 2 = 5 bytes
  // although its first letter is plain ASCII.
  struct Case {
    std::u16string Name;
    UCHAR Compression;
    ULONG NameBytes;
  } cases[] = {
      {u"abc", kCompression8, 4},
      {u"\u00e9t\u00e9", kCompression8, 4},
      {u"\u0416\u0443\u043a", kCompression16, 7},
      {u"x\u4e2d", kCompression16, 5},
  };
  for (const Case& c : cases) {
    ULONG node = Create(kRootNode, c.Name, NODE_FILE, NODE_HIDDEN);
    std::vector<UCHAR> bytes = BuildIdentifier(node, false, 1234);
    FileIdentifierView view;
    ASSERT_EQ(DESCRIPTOR_OK, ReadFileIdentifier(bytes.data(), ULONG(bytes.size()), 1234, &view));
    EXPECT_EQ(0u, bytes.size() % 4);
    EXPECT_EQ(bytes.size(), view.TotalLength);
    ASSERT_EQ(c.NameBytes, view.NameLength);
    EXPECT_EQ(c.Compression, view.Name[0]);
    WCHAR name[kMaxLongName + 1];
    ASSERT_TRUE(FileIdentifierName(view, name, kMaxLongName + 1));
    EXPECT_EQ(c.Name, std::u16string(name));
    EXPECT_EQ(FID_HIDDEN, view.Fid->FileCharacteristics);
    // The entry got its block when the identifier was built.
    Extent icb;
    UCHAR kind;
    InCore([&] { ASSERT_TRUE(Volume->Nodes->GetIcb(node, &icb, nullptr, &kind)); });
    // Create left the node's entry unallocated. An identifier has to name a block, so building it
    // assigns one, and the node must remember the same block for its own later write.
    EXPECT_EQ(ExtentRecorded, icb.Kind());
    EXPECT_EQ(icb.Block, view.Fid->Icb.ExtentLocation.LogicalBlockNumber);
  }
}

// The root is its own parent, and the parent of "sub" is the root, so both cases must name
// kRootBlock. With no name the 38 fixed bytes are padded to 40.
TEST_F(EntryBuilders, ParentIdentifierOfTheRootPointsAtTheRoot) {
  Prepare(UDF_REVISION_150);
  ULONG dir = Create(kRootNode, u"sub", NODE_DIRECTORY);
  for (auto [node, target] : {std::pair<ULONG, ULONG>{kRootNode, kRootBlock}, {dir, kRootBlock}}) {
    std::vector<UCHAR> bytes = BuildIdentifier(node, true, 9);
    FileIdentifierView view;
    ASSERT_EQ(DESCRIPTOR_OK, ReadFileIdentifier(bytes.data(), ULONG(bytes.size()), 9, &view));
    EXPECT_EQ(40u, view.TotalLength);
    EXPECT_EQ(FID_DIRECTORY | FID_PARENT, view.Fid->FileCharacteristics);
    EXPECT_EQ(0u, view.NameLength);
    EXPECT_EQ(target, view.Fid->Icb.ExtentLocation.LogicalBlockNumber);
  }
}

TEST_F(EntryBuilders, StreamDirectoryLinkKeepsItsPartitionReference) {
  Prepare(UDF_REVISION_250);
  // The volume has only partition 0, so a reference to 1 shows that the number is passed through
  // as stored and not replaced by a default.
  for (SHORT partition : {SHORT(0), SHORT(1)}) {
    ULONG file = Create(kRootNode, partition ? u"on-one" : u"on-zero", NODE_FILE);
    InCore([&] {
      NodeHeader header;
      ASSERT_TRUE(Volume->Nodes->ReadNode(file, &header, nullptr, false));
      header.Link = RecordedIcb(321);
      header.Link.Partition = partition;
      ASSERT_TRUE(Volume->Nodes->WriteNode(file, header, nullptr));
    });
    std::vector<UCHAR> block = BuildEntry(file);
    auto* entry = reinterpret_cast<const ExtendedFileEntry*>(block.data());
    EXPECT_EQ(321u, entry->StreamDirectoryIcb.ExtentLocation.LogicalBlockNumber);
    EXPECT_EQ(USHORT(partition), entry->StreamDirectoryIcb.ExtentLocation.PartitionReferenceNumber);
    // One link from the directory that names the file and one more for its stream directory; a
    // file without streams has 1.
    EXPECT_EQ(2u, entry->FileLinkCount);
  }
}

// The link count is 1 plus the number of subdirectories, here 1 + 2. The plain file adds to the
// length but not to the links.
TEST_F(EntryBuilders, DirectoryLinkCountsItsSubdirectories) {
  Prepare(UDF_REVISION_201);
  Create(kRootNode, u"one", NODE_DIRECTORY);
  Create(kRootNode, u"two", NODE_DIRECTORY);
  Create(kRootNode, u"file", NODE_FILE);
  bool isFile = true;
  std::vector<UCHAR> block = BuildEntry(kRootNode, &isFile);
  EXPECT_FALSE(isFile);
  auto* entry = reinterpret_cast<const ExtendedFileEntry*>(block.data());
  EXPECT_EQ(FILE_TYPE_DIRECTORY, entry->Icb.FileType);
  EXPECT_EQ(3u, entry->FileLinkCount);
  // The names "one" and "two" take 4 bytes with the compression byte and "file" takes 5; 42 and 43
  // both round up to 44, so the total is 172.
  EXPECT_EQ(40u + 3 * 44, entry->InformationLength);  // the parent entry and three identifiers
  EXPECT_EQ(entry->InformationLength, entry->ObjectSize);
}

// Tests that go all the way to the medium: Prepare runs with a writer, Write puts a node out, and
// the entry is read back from the image. ReadDirectory combines the helpers, taking identifiers
// either from inside the entry or from the extents that AllocatedExtents collects, and
// ParseIdentifiers turns the bytes into a list.
class NodeWrites : public EntryVolume {
 protected:
  struct Listed {
    std::u16string Name;  // ".." for the parent entry
    UCHAR Characteristics;
    ULONG Icb;
  };

  // The identifiers of a byte run whose pieces lie in Extents (each starting a new block).
  static std::vector<Listed> ParseIdentifiers(const std::vector<UCHAR>& Bytes, const std::vector<Extent>& Extents) {
    std::vector<Listed> out;
    ULONG at = 0;
    while (at < Bytes.size()) {
      // An identifier's tag carries the block its first byte lies in, so the byte offset is mapped
      // through the extents. With a first extent of two blocks, offset 4040 is in its second
      // block, while offset 4120 is 24 bytes into the next extent.
      ULONG location = 0, start = 0;
      for (const Extent& e : Extents) {
        if (at < start + e.Length()) {
          location = e.Block + (at - start) / kBlock;
          break;
        }
        start += e.Length();
      }
      FileIdentifierView view;
      EXPECT_EQ(DESCRIPTOR_OK, ReadFileIdentifier(Bytes.data() + at, ULONG(Bytes.size() - at), location, &view))
          << "at " << at;
      // After a failed read the view has no length to step by, so going on could loop forever.
      // HasFailure also sees earlier failures of the same test.
      if (::testing::Test::HasFailure()) break;
      WCHAR name[kMaxLongName + 1] = {};
      if (view.NameLength) FileIdentifierName(view, name, kMaxLongName + 1);
      out.push_back({view.NameLength ? std::u16string(name) : u"..", view.Fid->FileCharacteristics,
                     view.Fid->Icb.ExtentLocation.LogicalBlockNumber});
      // TotalLength includes the padding, so this lands on the start of the next identifier.
      at += view.TotalLength;
    }
    return out;
  }

  // The extents an entry's long_ads name, following continuation blocks.
  std::vector<Extent> AllocatedExtents(const FileEntryView& View, ULONG* ContinuationBlocks = nullptr) {
    std::vector<Extent> out;
    ExtentList list;
    EXPECT_EQ(DESCRIPTOR_OK, ReadAllocationDescriptors(View.AllocationDescriptors, View.AllocationDescriptorsLength,
                                                       View.Icb->Flags, 0, &list));
    ULONG continuations = 0;
    // Each round handles one block of descriptors. The limit of 16 ends the loop even if a damaged
    // chain of continuations leads back to itself.
    for (ULONG round = 0; round < 16 && list.Head; round++) {
      Extent next{};
      bool more = false;
      for (ExtentNode* n = list.Head; n; n = n->Next) {
        // A continuation names the block with further descriptors, not file data, so it is
        // followed and kept out of the result.
        if (n->Value.Kind() == ExtentContinuation) {
          next = n->Value;
          more = true;
        } else {
          out.push_back(n->Value);
        }
      }
      // Emptied before the next block's descriptors are read into the same list, or the extents of
      // this round would be collected twice.
      list.Clear();
      if (!more) break;
      continuations++;
      next.SetKind(ExtentRecorded);
      std::vector<UCHAR> block = ReadBack(next, kBlock);
      AllocationExtentView aed;
      EXPECT_EQ(DESCRIPTOR_OK, ReadAllocationExtent(block.data(), kBlock, next.Block, &aed));
      if (::testing::Test::HasFailure()) break;
      EXPECT_EQ(DESCRIPTOR_OK,
                ReadAllocationDescriptors(aed.AllocationDescriptors, aed.Length, ICB_FLAG_AD_LONG, 0, &list));
    }
    list.Clear();
    if (ContinuationBlocks) *ContinuationBlocks = continuations;
    return out;
  }

  // View points into the bytes of Entry, so the caller passes both and has to keep Entry unchanged
  // for as long as it uses the view.
  std::vector<Listed> ReadDirectory(ULONG Node, FileEntryView* View, std::vector<UCHAR>* Entry) {
    Extent icb = IcbOf(Node);
    *Entry = ReadBack(icb, kBlock);
    EXPECT_EQ(DESCRIPTOR_OK, ReadFileEntry(Entry->data(), kBlock, icb.Block, View));
    if ((View->Icb->Flags & ICB_FLAG_AD_MASK) == ICB_FLAG_AD_IN_ICB) {
      std::vector<UCHAR> bytes(View->AllocationDescriptors,
                               View->AllocationDescriptors + View->AllocationDescriptorsLength);
      // Embedded identifiers lie in the entry's own block, so that block is the location their
      // tags are checked against.
      return ParseIdentifiers(bytes, {icb});
    }
    std::vector<Extent> extents = AllocatedExtents(*View);
    std::vector<UCHAR> bytes;
    // The pieces are joined before parsing, so an identifier that starts in one extent and ends in
    // the next is whole again. Each piece is cut to its extent's length, which keeps block padding
    // out of the run.
    for (const Extent& e : extents) {
      std::vector<UCHAR> piece = ReadBack(e, e.Length());
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return ParseIdentifiers(bytes, extents);
  }
};

TEST_F(NodeWrites, ThreeShortNamesAreEmbeddedInTheDirectoryEntry) {
  Prepare(UDF_REVISION_150, true);
  ULONG a = Create(kRootNode, u"a", NODE_FILE);
  ULONG b = Create(kRootNode, u"b", NODE_DIRECTORY, NODE_HIDDEN);
  Create(kRootNode, u"c", NODE_FILE);
  ASSERT_TRUE(Write(kRootNode));
  FileEntryView view;
  std::vector<UCHAR> entry;
  std::vector<Listed> listed = ReadDirectory(kRootNode, &view, &entry);
  EXPECT_EQ(ICB_FLAG_AD_IN_ICB, view.Icb->Flags & ICB_FLAG_AD_MASK);
  // The identifiers live in the entry itself, so the directory occupies no blocks beyond it.
  EXPECT_EQ(0u, reinterpret_cast<const FileEntry*>(entry.data())->LogicalBlocksRecorded);
  EXPECT_EQ(2u, reinterpret_cast<const FileEntry*>(entry.data())->FileLinkCount);
  // A one-letter name needs 38 + 2 = 40 bytes with no padding. The 160 bytes in all fit easily
  // behind the entry header.
  EXPECT_EQ(40u + 3 * 40, view.InformationLength);
  ASSERT_EQ(4u, listed.size());
  EXPECT_EQ(u"..", listed[0].Name);
  EXPECT_EQ(kRootBlock, listed[0].Icb);
  EXPECT_EQ(u"a", listed[1].Name);
  EXPECT_EQ(IcbOf(a).Block, listed[1].Icb);
  // Only the root was written. Listing a child is enough to give its entry a block.
  EXPECT_EQ(ExtentRecorded, IcbOf(a).Kind());
  EXPECT_EQ(u"b", listed[2].Name);
  EXPECT_EQ(FID_DIRECTORY | FID_HIDDEN, listed[2].Characteristics);
  EXPECT_EQ(IcbOf(b).Block, listed[2].Icb);
  EXPECT_EQ(u"c", listed[3].Name);
}

TEST_F(NodeWrites, FromTwoTheNonAllocatableSpaceIsAStreamOfTheSystemStreamDirectory) {
  Prepare(UDF_REVISION_200, true);
  ULONG space = Create(kRootNode, u"Non-Allocatable Space", NODE_FILE);
  Create(kRootNode, u"kept", NODE_FILE);
  InCore([&] {
    // Naming the node here makes the root's listing skip it and the system stream directory take
    // it up.
    Volume->NonAllocatableNode = space;
    Volume->StreamDirectoryIcb = RecordedIcb(0);
    Volume->StreamDirectoryIcb.SetKind(ExtentUnallocated);
  });
  ASSERT_TRUE(Write(kRootNode));
  FileEntryView view;
  std::vector<UCHAR> entry;
  std::vector<Listed> listed = ReadDirectory(kRootNode, &view, &entry);
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ(u"kept", listed[1].Name);

  bool ok = false;
  InCore([&] { ok = udfm::WriteStreamDirectory(*Volume); });
  ASSERT_TRUE(ok);
  // Copied only after the write, which is what gives the stream directory its block.
  Extent streams = Volume->StreamDirectoryIcb;
  ASSERT_EQ(ExtentRecorded, streams.Kind());
  entry = ReadBack(streams, kBlock);
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(entry.data(), kBlock, streams.Block, &view));
  EXPECT_EQ(FILE_TYPE_STREAM_DIRECTORY, view.Icb->FileType);
  EXPECT_EQ(ICB_FLAG_AD_IN_ICB | 0x400, view.Icb->Flags);
  std::vector<UCHAR> bytes(view.AllocationDescriptors, view.AllocationDescriptors + view.AllocationDescriptorsLength);
  listed = ParseIdentifiers(bytes, {streams});
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ(FID_DIRECTORY | FID_PARENT, listed[0].Characteristics);
  // This stream directory belongs to no file, so its parent entry points back at itself.
  EXPECT_EQ(streams.Block, listed[0].Icb);
  // The name on the medium differs from the one the node has in the tree.
  EXPECT_EQ(u"*UDF Non-Allocatable Space", listed[1].Name);
  EXPECT_EQ(FID_METADATA, listed[1].Characteristics);
  EXPECT_EQ(IcbOf(space).Block, listed[1].Icb);
}

TEST_F(NodeWrites, ANamedStreamGetsItsStreamDirectoryWrittenAndLinkedFromTheFile) {
  Prepare(UDF_REVISION_201, true);
  ULONG file = Create(kRootNode, u"f", NODE_FILE, 0, 100);
  ULONG stream = 0;
  InCore([&] {
    // A component below a file names a stream. The stream directory between the two is not created
    // by hand; the test finds it through the file's header.
    const WCHAR* path[] = {u"f", u"s1", nullptr};
    NodeValues values{NODE_FILE, 0, 1500000000, 1650000000, 7, Volume->NextUniqueIdValue(), Extent{}};
    values.Icb.SetLength(kBlock);
    values.Icb.SetKind(ExtentUnallocated);
    values.Icb.Partition = 0;
    bool failedAfter = false;
    ASSERT_TRUE(Volume->Nodes->CreateByPath(path, values, true, &stream, &failedAfter));
  });
  NodeHeader header;
  InCore([&] { ASSERT_TRUE(Volume->Nodes->ReadNode(file, &header, nullptr, false)); });
  ULONG streams = header.StreamDirectory;
  ASSERT_NE(0u, streams);
  // Deepest first, as the commit takes them.
  ASSERT_TRUE(Write(stream));
  ASSERT_TRUE(Write(streams));
  ASSERT_TRUE(Write(file));

  FileEntryView view;
  std::vector<UCHAR> entry;
  std::vector<Listed> listed = ReadDirectory(streams, &view, &entry);
  EXPECT_EQ(FILE_TYPE_STREAM_DIRECTORY, view.Icb->FileType);
  ASSERT_EQ(2u, listed.size());
  // The stream directory's parent entry names the file's entry, yet it was written before the
  // file. The file's block must therefore be assigned by then and kept when the file itself is
  // written.
  EXPECT_EQ(IcbOf(file).Block, listed[0].Icb);
  EXPECT_EQ(u"s1", listed[1].Name);
  EXPECT_EQ(IcbOf(stream).Block, listed[1].Icb);

  entry = ReadBack(IcbOf(file), kBlock);
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(entry.data(), kBlock, IcbOf(file).Block, &view));
  ASSERT_NE(nullptr, view.StreamDirectoryIcb);
  EXPECT_EQ(IcbOf(streams).Block, view.StreamDirectoryIcb->ExtentLocation.LogicalBlockNumber);
  EXPECT_EQ(2u, reinterpret_cast<const ExtendedFileEntry*>(entry.data())->FileLinkCount);
  entry = ReadBack(IcbOf(stream), kBlock);
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(entry.data(), kBlock, IcbOf(stream).Block, &view));
  // A stream's entry is marked by a flag of its own, 0x2000, on top of the usual descriptor type.
  EXPECT_EQ(ICB_FLAG_AD_LONG | 0x2000, view.Icb->Flags);
}

TEST_F(NodeWrites, DataReadEmbeddedStaysEmbeddedInTheEntry) {
  Prepare(UDF_REVISION_201, true);
  ULONG file = Create(kRootNode, u"small", NODE_FILE, 0, 5);
  Extent embedded = EmbeddedCopyOf({'h', 'e', 'l', 'l', 'o'});
  // The map holds nothing but the in-memory copy, the one case in which the data can go where the
  // allocation descriptors would be.
  SetExtents(file, {embedded});
  ASSERT_TRUE(Write(file));
  std::vector<UCHAR> entry = ReadBack(IcbOf(file), kBlock);
  FileEntryView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(entry.data(), kBlock, IcbOf(file).Block, &view));
  EXPECT_EQ(ICB_FLAG_AD_IN_ICB, view.Icb->Flags & ICB_FLAG_AD_MASK);
  ASSERT_EQ(5u, view.AllocationDescriptorsLength);
  EXPECT_EQ(0, std::memcmp(view.AllocationDescriptors, "hello", 5));
  EXPECT_EQ(0u, reinterpret_cast<const ExtendedFileEntry*>(entry.data())->LogicalBlocksRecorded);

  // Beside recorded extents it cannot be recorded at all: the write fails, nothing is made up.
  SetExtents(file, {embedded, RecordedIcb(900)});
  EXPECT_FALSE(Write(file));
}

// Another writer's entry had more room (a plain file entry without extended attributes) than
// the one written here: the data moves to a block of its own instead of failing the write.
TEST_F(NodeWrites, EmbeddedDataTooLongForThisEntryMovesToABlock) {
  Prepare(UDF_REVISION_150, true);
  // 2048 - 176 - 20 = 1852 bytes, which fit behind a bare file entry. The entry written here also
  // has 56 bytes of attributes, leaving room for only 1816.
  const std::vector<UCHAR> data = testtools::PatternBytes(kBlock - sizeof(FileEntry) - 20, 9);
  ULONG file = Create(kRootNode, u"nearly a block", NODE_FILE, 0, data.size());
  SetExtents(file, {EmbeddedCopyOf(data)});
  ASSERT_TRUE(Write(file));
  std::vector<UCHAR> entry = ReadBack(IcbOf(file), kBlock);
  FileEntryView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(entry.data(), kBlock, IcbOf(file).Block, &view));
  EXPECT_EQ(ICB_FLAG_AD_LONG, view.Icb->Flags & ICB_FLAG_AD_MASK);
  ASSERT_EQ(sizeof(LongAd), view.AllocationDescriptorsLength);
  LongAd ad;
  std::memcpy(&ad, view.AllocationDescriptors, sizeof(ad));
  // The raw field is compared, kind bits included, so this also shows that the extent is recorded.
  EXPECT_EQ(data.size(), ad.ExtentLength);
  EXPECT_EQ(data, ReadBack(ExtentFromLongAd(ad), ULONG(data.size())));
}

TEST_F(NodeWrites, AFullPartitionFailsTheWriteWithoutTouchingTheNode) {
  Prepare(UDF_REVISION_150, true);
  ULONG file = Create(kRootNode, u"late", NODE_FILE);
  // Clears every word, so no block is free for the file's entry.
  InCore([&] {
    for (ULONG w = 0; w < kPartitionLength; w += 32) Volume->Partition0()->SetBitmapWord(w, 0);
  });
  EXPECT_FALSE(Write(file));
  // The failed write must leave the node as it was, so that a later attempt still knows it needs a
  // block.
  EXPECT_EQ(ExtentUnallocated, IcbOf(file).Kind());
  EXPECT_FALSE(Write(kRootNode));  // its child's entry cannot get a block either
}

TEST_F(NodeWrites, ABigDirectoryGoesToExtentsAndAnIdentifierSplitAcrossThemReadsBackWhole) {
  Prepare(UDF_REVISION_201, true);
  // Free runs of two blocks: each directory extent is two blocks long.
  InCore([&] {
    // Each hex digit 3 frees two blocks and takes the next two: 0, 1, 4, 5 and so on. Block 2
    // stays taken, so the root's entry is not given away.
    for (ULONG w = 0; w < kPartitionLength; w += 32) Volume->Partition0()->SetBitmapWord(w, 0x33333333);
  });
  std::vector<std::u16string> names;
  for (int i = 0; i < 60; i++) {
    // Every name has 40 characters, so its identifier is 38 + 41 = 79 bytes, padded to 80. Letter
    // and digit repeat together only after 130 names, so all 60 are distinct.
    names.push_back(u"entry-" + std::u16string(33, u'a' + i % 26) + char16_t(u'0' + i % 10));
    Create(kRootNode, names.back(), NODE_FILE);
  }
  ASSERT_TRUE(Write(kRootNode));
  FileEntryView view;
  std::vector<UCHAR> entry;
  std::vector<Listed> listed = ReadDirectory(kRootNode, &view, &entry);
  EXPECT_EQ(ICB_FLAG_AD_LONG, view.Icb->Flags & ICB_FLAG_AD_MASK);
  // 4840 bytes take three blocks, split into extents of two and one. The identifier of the name at
  // index 50 covers bytes 4040 to 4119 and so crosses the boundary at 4096.
  EXPECT_EQ(40u + 60 * 80, view.InformationLength);
  std::vector<Extent> extents = AllocatedExtents(view);
  ASSERT_GE(extents.size(), 2u);
  EXPECT_EQ(2u * kBlock, extents[0].Length());
  EXPECT_EQ(3u, reinterpret_cast<const ExtendedFileEntry*>(entry.data())->LogicalBlocksRecorded);
  ASSERT_EQ(61u, listed.size());
  for (int i = 0; i < 60; i++) EXPECT_EQ(names[i], listed[i + 1].Name);

  // Written again, its old extents wait on the freed list for the next commit.
  InCore([&] { Volume->FreedExtents.Clear(); });
  ASSERT_TRUE(Write(kRootNode));
  ULONG freed = 0;
  for (ExtentNode* n = Volume->FreedExtents.Head; n; n = n->Next) {
    // The old extents must appear in the order the directory used them, each with its first block
    // unchanged.
    EXPECT_EQ(extents[freed].Block, n->Value.Block);
    freed++;
  }
  EXPECT_EQ(extents.size(), freed);
}

// The partition holds room for the directory's extent and no more: its children's entries find
// no block and the write fails. The extent it took goes to the freed list, as no entry names it.
TEST_F(NodeWrites, ADirectoryWriteThatFailsFreesTheExtentsItTook) {
  Prepare(UDF_REVISION_201, true);
  for (int i = 0; i < 60; i++)
    Create(kRootNode, u"entry-" + std::u16string(33, u'a' + i % 26) + char16_t(u'0' + i % 10), NODE_FILE);
  // A multiple of 32, as the bitmap is set a word at a time.
  constexpr ULONG kRunAt = 64;
  auto freeBlocks = [&] {
    ULONG count = 0;
    InCore([&] {
      for (ULONG w = 0; w < kPartitionLength; w += 32) count += CountBits(Volume->Partition0()->GetBitmapWord(w));
    });
    return count;
  };
  InCore([&] {
    for (ULONG w = 0; w < kPartitionLength; w += 32) Volume->Partition0()->SetBitmapWord(w, 0);
    // Frees blocks 64 to 66 and nothing else, which is just enough for 4840 bytes of identifiers.
    Volume->Partition0()->SetBitmapWord(kRunAt, 0x7);  // the identifiers' three blocks
  });
  ASSERT_EQ(3u, freeBlocks());
  EXPECT_FALSE(Write(kRootNode));
  const ULONGLONG given = Volume->FreedExtents.CountBlocks(kBlock);
  // Blocks the failed write took may not be back in the bitmap yet, so the two counts are added:
  // their sum must still be the three blocks there were at the start.
  EXPECT_EQ(3u, freeBlocks() + given) << "every block is free or waits on the freed list";
  ASSERT_NE(nullptr, Volume->FreedExtents.Head);
  EXPECT_EQ(kRunAt, Volume->FreedExtents.Head->Value.Block);
}

TEST_F(NodeWrites, AFileWithManyExtentsContinuesInAllocationExtentDescriptors) {
  Prepare(UDF_REVISION_201, true);
  ULONG file = Create(kRootNode, u"fragmented", NODE_FILE, 0, 300 * kBlock);
  std::vector<Extent> written;
  for (ULONG i = 0; i < 300; i++) {
    // Every second block is used, so no two neighbours can merge and the map needs 300 separate
    // descriptors.
    Extent e = RecordedIcb(20000 + 2 * i);
    written.push_back(e);
  }
  SetExtents(file, written);
  ASSERT_TRUE(Write(file));
  std::vector<UCHAR> entry = ReadBack(IcbOf(file), kBlock);
  FileEntryView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(entry.data(), kBlock, IcbOf(file).Block, &view));
  ULONG continuations = 0;
  std::vector<Extent> read = AllocatedExtents(view, &continuations);
  // The 216-byte header leaves room for 114 long_ads of 16 bytes, and a continuation block with
  // its 24-byte header holds 126. One continuation reaches at most 113 + 126 = 239 extents; two
  // reach 364, enough for 300.
  EXPECT_EQ(2u, continuations);
  ASSERT_EQ(written.size(), read.size());
  for (size_t i = 0; i < read.size(); i++) EXPECT_EQ(written[i].Block, read[i].Block) << i;
  EXPECT_EQ(300u, reinterpret_cast<const ExtendedFileEntry*>(entry.data())->LogicalBlocksRecorded);

  // The node keeps its continuation blocks; writing it again frees the old ones.
  InCore([&] {
    NodeAccess access;
    ASSERT_TRUE(Volume->Nodes->BeginNodeAccess(file, &access));
    // The node must record its continuation blocks, as that is how the next write knows what to
    // free.
    EXPECT_EQ(2u, access.AedCount);
    Volume->Nodes->EndNodeAccess(&access, kEndAccessOnly);
    Volume->FreedExtents.Clear();
  });
  ASSERT_TRUE(Write(file));
  // Only the two old continuation blocks are given up. The 300 data extents are still in use and
  // must not appear here.
  EXPECT_EQ(2u, Volume->FreedExtents.Count());
}

TEST_F(NodeWrites, DefectsJoinTheNonAllocatableSpaceAsAllocatedExtents) {
  Prepare(UDF_REVISION_150, true);
  ULONG space = Create(kRootNode, u"Non-Allocatable Space", NODE_FILE);
  InCore([&] {
    Volume->NonAllocatableNode = space;
    // Blocks 1000 to 1002, then 1003 and 1004, form one extent of five. Block 1001 is not counted
    // again and 3000 stands apart, giving 6 blocks in two extents.
    Volume->AppendNonAllocatable(1000, 3);
    Volume->AppendNonAllocatable(1003, 2);  // continues the last extent
    Volume->AppendNonAllocatable(1001, 1);  // already held
    Volume->AppendNonAllocatable(3000, 1);
    EXPECT_EQ(6u, Volume->NonAllocatableBlocks);
  });
  bool ok = false;
  InCore([&] { ok = udfm::WriteNonAllocatableSpace(*Volume); });
  ASSERT_TRUE(ok);
  std::vector<UCHAR> entry = ReadBack(IcbOf(space), kBlock);
  FileEntryView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(entry.data(), kBlock, IcbOf(space).Block, &view));
  // The extents are allocated but not recorded, so the file claims space while its length and its
  // recorded blocks stay 0.
  EXPECT_EQ(0u, view.InformationLength);
  EXPECT_EQ(0u, reinterpret_cast<const FileEntry*>(entry.data())->LogicalBlocksRecorded);
  std::vector<Extent> extents = AllocatedExtents(view);
  ASSERT_EQ(2u, extents.size());
  EXPECT_EQ(1000u, extents[0].Block);
  EXPECT_EQ(5u * kBlock, extents[0].Length());
  EXPECT_EQ(ExtentAllocated, extents[0].Kind());
  EXPECT_EQ(3000u, extents[1].Block);
  EXPECT_EQ(ExtentAllocated, extents[1].Kind());
}

// A tree the writers put on a freshly formatted volume, judged by readers no one here wrote.
class JudgedEntries : public UdfMachine, public ::testing::WithParamInterface<USHORT> {
 protected:
  void TearDown() override {
    // Takes back the write permission that Format sets, while the machine is still up, so that it
    // does not carry over into the next test.
    if (Hardware) InCore([&] { SetPCLongValue(PC_ALLOWWRITE, 0); });
    UdfMachine::TearDown();
  }

  // A blank CD-RW formatted as the mount entry formats it: physically, then the volume, with
  // a Non-Allocatable Space since the drive keeps no defects itself.
  void Format(USHORT Revision) {
    Mount("CD-RW");
    InCore([&] {
      ASSERT_EQ(STATUS_SUCCESS, UdfDriverEntry(nullptr, nullptr));
      // Writing is switched on before the volume is made and formatted.
      ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
      Volume = new UdfVolume(Drive());
      ASSERT_TRUE(Volume->Valid());
      ASSERT_TRUE(udfm::PhysicalFormat(Drive(), OPFLAG_MOUNT_FORMAT | 0x2));
      // Set between the two formatting steps, because the logical format lays the volume out for
      // this revision.
      Volume->Revision = Revision;
      ASSERT_TRUE(Volume->Format(u"JUDGED"));
    });
  }

  void Create(const std::vector<std::u16string>& Path, UCHAR Kind, UCHAR Attributes = 0) {
    // Holds pointers into the strings of Path, closed by a null pointer that marks the end for
    // CreateByPath.
    std::vector<const WCHAR*> components;
    for (const auto& part : Path) components.push_back(part.c_str());
    components.push_back(nullptr);
    InCore([&] {
      NodeValues values{Kind, Attributes, 1500000000, 1650000000, 0, Volume->NextUniqueIdValue(), Extent{}};
      values.Icb.SetLength(kBlock);
      values.Icb.SetKind(ExtentUnallocated);
      values.Icb.Partition = 0;
      ULONG id = 0;
      bool failedAfter = false;
      ASSERT_TRUE(Volume->Nodes->CreateByPath(components.data(), values, true, &id, &failedAfter));
      // The volume's counters are raised here by hand, so that they agree with the tree when it is
      // committed.
      if (Kind == NODE_FILE) Volume->FileCount++;
      else Volume->DirectoryCount++;
    });
  }
};

TEST_P(JudgedEntries, ReadersListEveryNameTheCommitWrote) {
  const USHORT revision = GetParam();
  Format(revision);
  // An ASSERT that fails inside Format returns only from there, so the test has to check for it
  // before it builds on the volume.
  ASSERT_FALSE(HasFatalFailure());
  std::vector<testtools::JudgedEntry> expected;
  Create({u"docs"}, NODE_DIRECTORY);
  expected.push_back({"docs", 0, true});
  Create({u"docs", u"a.txt"}, NODE_FILE);
  // udfclient leaves hidden entries out, the Non-Allocatable Space of a 1.50 root with them.
  Create({u"docs", u"hidden"}, NODE_FILE, NODE_HIDDEN);
  expected.push_back({"docs/a.txt", 0, false});
  Create({u"big"}, NODE_DIRECTORY);
  expected.push_back({"big", 0, true});
  // Their identifiers come to 4840 bytes, too many for one block, so this directory has to use
  // extents while "docs" stays small.
  for (int i = 0; i < 60; i++) {
    std::string name = "entry-" + std::string(33, char('a' + i % 26)) + char('0' + i % 10);
    Create({u"big", std::u16string(name.begin(), name.end())}, NODE_FILE);
    expected.push_back({"big/" + name, 0, false});
  }
  // udfclient shows a name it cannot print in 8 bits as the OSTA translation does: one '_' for
  // the run of such characters, then '#' and the CRC of the name's UTF-16 characters, which
  // matches only when the 16-bit name was read back exactly.
  Create({u"\u0416\u0443\u043a"}, NODE_FILE);
  expected.push_back({"_#1AAF", 0, false});
  ASSERT_TRUE(InCore([&] {
    // The writer is drained whatever the commit returned, and the result is handed out only then,
    // so the image is complete before the volume is dropped.
    bool ok = Volume->Commit();
    Volume->Writer->Finish();
    Volume->Writer->WaitAll();
    return ok;
  }));
  // The volume is let go before the outside readers open the image file.
  DropVolume();

  testtools::UdfInfoReport report = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(report.Accepted) << report.Output;
  EXPECT_EQ("JUDGED", report.Label);
  std::optional<std::vector<testtools::JudgedEntry>> listed = testtools::UdfClientList(ImagePath());
  ASSERT_TRUE(listed.has_value());
  // The comparison goes position by position, so the names expected are put into sorted order
  // first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, *listed);
}

// One revision on each side of UDF_REVISION_200, so the outside readers see both plain and
// extended file entries.
INSTANTIATE_TEST_SUITE_P(Revisions, JudgedEntries, ::testing::Values(UDF_REVISION_150, UDF_REVISION_201));

}  // namespace
