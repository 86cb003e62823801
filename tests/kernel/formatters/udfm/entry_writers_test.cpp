// File entries, identifiers and directories as the entry writers build them, read back with the
// UDF layer's own readers.
#include <udf/descriptor_reader.h>

#include <cstring>
#include <string>
#include <vector>

#include "entries/entry_layout.h"
#include "entries/entry_writers.h"
#include "udf_machine.h"

namespace {

using namespace udf;
using udfm::UdfVolume;

constexpr ULONG kBlock = 2048;
constexpr ULONG kPartitionStart = 4192;
// A multiple of 32, so whole bitmap words cover the partition exactly: 60000 / 32 = 1875 words.
constexpr ULONG kPartitionLength = 60000;
// Counted from the start of the partition, not of the medium: the parent identifier test expects
// this same number in LogicalBlockNumber.
constexpr ULONG kRootBlock = 2;

// Disabled until the descriptor tags of the structures part are in: every reader checks them.
class DISABLED_EntryWriters : public UdfMachine {
 protected:
  // A volume of the revision with partition 0 all free and a root, as a format leaves them,
  // but without a block writer: the builders work on buffers.
  void Prepare(USHORT Revision) {
    Mount("CD-RW");
    InCore([&] {
      Volume = new UdfVolume(Drive());
      ASSERT_TRUE(Volume->Valid());
      Volume->Revision = Revision;
      Volume->BlockBytes = kBlock;
      Volume->PacketSize = 32;
      // The volume and its node table each hold the block size, so both are set to the same value.
      Volume->Nodes->BlockSize = kBlock;
      ASSERT_TRUE(Volume->AddPartition(0, kPartitionStart, kPartitionLength));
      // The index is a block number, and each word stands for 32 blocks, hence the step of 32 with
      // all bits set for free.
      for (ULONG w = 0; w < kPartitionLength; w += 32) Volume->Partition0()->SetBitmapWord(w, 0xFFFFFFFF);
      // The root's record has to exist before WriteNode fills it. The root is written directly
      // because CreateInDirectory needs a parent directory to put a node in.
      ASSERT_TRUE(Volume->NodeRecords.AppendRecord());
      NodeHeader root{};
      root.Kind = NODE_DIRECTORY;
      root.State = NODE_PRESENT;
      root.ModificationTime = 1700000000;
      root.CreationTime = 1600000000;
      root.UniqueId = 0;
      root.AllocationRecord = Volume->Nodes->NewAllocationRecord();
      root.Icb = RecordedIcb(kRootBlock);
      ASSERT_TRUE(Volume->Nodes->WriteNode(kRootNode, root, u"LABEL"));
    });
  }

  // No kind is set here: a zeroed extent counts as recorded, and tests that need another kind call
  // SetKind on the result.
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
      // Creation and modification times differ, so a writer that swapped them would fail the
      // timestamp checks.
      NodeValues values{Kind, Attributes, 1500000000, 1650000000, Size, Volume->NextUniqueIdValue(), Extent{}};
      values.Icb.SetLength(kBlock);
      // A full block long but unallocated: the node knows the size of its entry while the block
      // number means nothing yet. Building its identifier is what turns this into a recorded
      // block.
      values.Icb.SetKind(ExtentUnallocated);
      values.Icb.Partition = 0;
      bool failedAfter = false;
      NodeHeader parent;
      // The parent is read first only for its depth, since the new node lies one level deeper.
      ASSERT_TRUE(Volume->Nodes->ReadNode(Directory, &parent, nullptr, false));
      ASSERT_TRUE(Volume->Nodes->CreateInDirectory(Directory, Name.c_str(), values, parent.Depth + 1, true, &id,
                                                   &failedAfter));
    });
    return id;
  }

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
      // Below revision 2.00 a node gets a plain file entry, from 2.00 on an extended one. Tests
      // that cast the block to a structure must pick the one matching the revision given to
      // Prepare.
      bool ok = Volume->Revision < UDF_REVISION_200 ? udfm::BuildFileEntry(*Volume, Node, block.data(), &file)
                                                    : udfm::BuildExtendedFileEntry(*Volume, Node, block.data(), &file);
      // A failed assertion leaves only the lambda, so the caller still gets a block, zeroed or
      // half built, and fails again on its own checks.
      ASSERT_TRUE(ok);
      if (IsFile) *IsFile = file;
      // The readers must be given this same location, 77, or the tag check refuses the block.
      udfm::SealEntryBlock(*Volume, block.data(), 77, true);
    });
    return block;
  }

  std::vector<UCHAR> BuildIdentifier(ULONG Node, bool Parent, ULONG Location) {
    std::vector<UCHAR> bytes(400);
    InCore([&] {
      ULONG size = 0;
      ASSERT_TRUE(udfm::BuildFileIdentifier(*Volume, Node, bytes.data(), Parent, Location, &size));
      // The size computed ahead of building must agree with the bytes really built, for parent
      // identifiers as well as named ones.
      EXPECT_EQ(size, udfm::FileIdentifierSize(*Volume, Node, Parent));
      // Cut to the built size, so that bytes.size() is the length of the identifier and not of the
      // buffer.
      bytes.resize(size);
    });
    return bytes;
  }
};

TEST_F(DISABLED_EntryWriters, FileEntryBelowTwoCarriesTheCreationTimeInItsAttributes) {
  Prepare(UDF_REVISION_150);
  ULONG file = Create(kRootNode, u"a.txt", NODE_FILE, NODE_ARCHIVE | NODE_SYSTEM | NODE_READ_ONLY, 5000);
  bool isFile = false;
  std::vector<UCHAR> block = BuildEntry(file, &isFile);
  EXPECT_TRUE(isFile);
  FileEntryView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadFileEntry(block.data(), kBlock, 77, &view));
  EXPECT_FALSE(view.Extended);
  EXPECT_EQ(FILE_TYPE_FILE, view.Icb->FileType);
  // Archive and system show up as the two flag bits beside the descriptor type; read-only shows in
  // the permissions instead.
  EXPECT_EQ(ICB_FLAG_AD_LONG | 0x20 | 0x400, view.Icb->Flags);
  auto* entry = reinterpret_cast<const FileEntry*>(block.data());
  // Compared with 0x3DEF, which the writable file of the next test gets, the bits 0x0842 are
  // missing: the write permissions of owner, group and others.
  EXPECT_EQ(0x35ADu, entry->Permissions);
  EXPECT_EQ(1u, entry->FileLinkCount);
  EXPECT_EQ(5000u, view.InformationLength);
  EXPECT_EQ(1650000000, TimestampToUnixTime(view.ModificationTime));
  // 24 bytes of attribute header and 32 of file times make 56.
  ASSERT_EQ(56u, view.ExtendedAttributesLength);
  // The builder is never told the location, so SealEntryBlock has to finish this inner tag as well
  // as the entry's own.
  EXPECT_EQ(DESCRIPTOR_OK, CheckDescriptor(view.ExtendedAttributes, 24, 77, TAG_EXTENDED_ATTRIBUTE_HEADER));
  auto* attributes = reinterpret_cast<const udfm::EntryAttributes*>(view.ExtendedAttributes);
  // Both locations equal the total length, which means that no implementation or application
  // attributes follow the times.
  EXPECT_EQ(56u, attributes->Header.ImplementationAttributesLocation);
  EXPECT_EQ(56u, attributes->Header.ApplicationAttributesLocation);
  EXPECT_EQ(5u, attributes->Times.AttributeType);
  EXPECT_EQ(32u, attributes->Times.AttributeLength);
  EXPECT_EQ(1u, attributes->Times.FileTimeExistence);
  EXPECT_EQ(1500000000, TimestampToUnixTime(&attributes->Times.CreationTime));
}

TEST_F(DISABLED_EntryWriters, ExtentsNotRecordedAreLeftOutOfBlocksRecorded) {
  Prepare(UDF_REVISION_201);
  ULONG file = Create(kRootNode, u"sparse", NODE_FILE, 0, 10 * kBlock);
  Extent recorded = RecordedIcb(500), allocated = RecordedIcb(600), unallocated{};
  // The three extents cover 6 + 3 + 1 = 10 blocks, the size the file was created with, and only
  // the first 6 hold recorded data.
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
  EXPECT_EQ(1500000000, TimestampToUnixTime(view.CreationTime));
  // The extended entry has a creation time field of its own, so no attribute is needed to carry
  // it.
  EXPECT_EQ(0u, view.ExtendedAttributesLength);
}

TEST_F(DISABLED_EntryWriters, IdentifiersCompressNamesAndPadToFour) {
  Prepare(UDF_REVISION_201);
  struct Case {
    std::u16string Name;
    UCHAR Compression;
    // Counts the compression byte too: three characters below 256 take 1 + 3 = 4, three Cyrillic
    // ones 1 + 3 * 2 = 7. One wide character puts the whole name in 16 bits, so the two characters
    // of the last case take 1 + 2 * 2 = 5.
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
    // An exact comparison: the hidden attribute sets its bit, and a plain file must carry no
    // directory or parent bit.
    EXPECT_EQ(FID_HIDDEN, view.Fid->FileCharacteristics);
    // The entry got its block when the identifier was built.
    Extent icb;
    UCHAR kind;
    InCore([&] { ASSERT_TRUE(Volume->Nodes->GetIcb(node, &icb, nullptr, &kind)); });
    EXPECT_EQ(ExtentRecorded, icb.Kind());
    // The identifier must point at the block the node now keeps, or the entry written later would
    // not be found through its directory.
    EXPECT_EQ(icb.Block, view.Fid->Icb.ExtentLocation.LogicalBlockNumber);
  }
}

TEST_F(DISABLED_EntryWriters, ParentIdentifierOfTheRootPointsAtTheRoot) {
  Prepare(UDF_REVISION_150);
  ULONG dir = Create(kRootNode, u"sub", NODE_DIRECTORY);
  // The root has no directory above it and is its own parent, so it and its subdirectory both give
  // the root's block.
  for (auto [node, target] : {std::pair<ULONG, ULONG>{kRootNode, kRootBlock}, {dir, kRootBlock}}) {
    std::vector<UCHAR> bytes = BuildIdentifier(node, true, 9);
    FileIdentifierView view;
    ASSERT_EQ(DESCRIPTOR_OK, ReadFileIdentifier(bytes.data(), ULONG(bytes.size()), 9, &view));
    // A parent identifier has no name: its 38 fixed bytes are padded to 40.
    EXPECT_EQ(40u, view.TotalLength);
    EXPECT_EQ(FID_DIRECTORY | FID_PARENT, view.Fid->FileCharacteristics);
    EXPECT_EQ(0u, view.NameLength);
    EXPECT_EQ(target, view.Fid->Icb.ExtentLocation.LogicalBlockNumber);
  }
}

TEST_F(DISABLED_EntryWriters, DirectoryLinkCountsItsSubdirectories) {
  Prepare(UDF_REVISION_201);
  Create(kRootNode, u"one", NODE_DIRECTORY);
  Create(kRootNode, u"two", NODE_DIRECTORY);
  Create(kRootNode, u"file", NODE_FILE);
  bool isFile = true;
  std::vector<UCHAR> block = BuildEntry(kRootNode, &isFile);
  EXPECT_FALSE(isFile);
  auto* entry = reinterpret_cast<const ExtendedFileEntry*>(block.data());
  EXPECT_EQ(FILE_TYPE_DIRECTORY, entry->Icb.FileType);
  // One link for the root itself and one for each of the two subdirectories, whose parent
  // identifiers point back at it; the file adds none.
  EXPECT_EQ(3u, entry->FileLinkCount);
}

}  // namespace
