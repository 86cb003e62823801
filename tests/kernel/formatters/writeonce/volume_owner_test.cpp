// The volume as the owner of its writer, its allocation table and its node table, on an
// emulated recorder: the table written and read back through the volume, the repairs the writer
// asks for, and the node table's reservations in the one space budget.
#include <udf/descriptor_reader.h>

#include <cstring>
#include <vector>

#include "vat_disc.h"
#include "vat/vat_search.h"
#include "vat/vat_write.h"
#include "volume_machine.h"

namespace {

using namespace udfa;

constexpr USHORT kFileEntryTag = 261;

class VolumeOwnerTest : public VolumeMachine {
 protected:
  // The volume started on a CD-R, its physical partition from the next writable block, and a
  // root made as the mount makes it.
  void StartBound(const char* Medium = "CD-R") {
    Start(Medium);
    InCore([&] {
      PartitionStart = Volume->Layout.NextWritable;
      Volume->Budget.Bind(PartitionStart);
      ASSERT_TRUE(Volume->Budget.Views.Vat.Reset());
      ASSERT_TRUE(Volume->NodeRecords.AppendRecord());
      udf::NodeHeader root{};
      root.Kind = udf::NODE_DIRECTORY;
      root.State = udf::NODE_PRESENT;
      root.AllocationRecord = Volume->Nodes->NewAllocationRecord();
      root.Icb.Partition = PARTITION_VIRTUAL;
      ASSERT_TRUE(Volume->Nodes->WriteNode(udf::kRootNode, root, u""));
    });
  }
  // A file in the root whose data is Blocks blocks at partition block First.
  ULONG MakeFile(ULONG First, ULONG Blocks) {
    return InCore([&] {
      udf::NodeValues values{udf::NODE_FILE, 0, 1000, 1000, 0, 0, Extent{}};
      values.Icb.Partition = PARTITION_VIRTUAL;
      ULONG id = 0;
      bool failedAfter = false;
      EXPECT_TRUE(Volume->Nodes->CreateInDirectory(udf::kRootNode, u"file", values, 1, false, &id, &failedAfter));
      ExtentList data;
      Extent e;
      e.Block = First;
      e.Partition = PARTITION_PHYSICAL;
      e.SetLength(Blocks * kBlockSize);
      EXPECT_TRUE(data.PushBack(e));
      EXPECT_TRUE(Volume->Nodes->SetExtentList(id, data, udf::NODE_PRESENT));
      data.Clear();
      return id;
    });
  }
  // The partition block the file maps its block Index to (kNoBlock when none).
  // Virtual blocks 0.. map to the absolute blocks Expected (called inside the core).
  void ExpectMapped(const std::vector<ULONG>& Expected) {
    Extent v;
    v.Partition = PARTITION_VIRTUAL;
    v.SetLength(kBlockSize);
    for (ULONG i = 0; i < Expected.size(); i++) {
      v.Block = i;
      EXPECT_EQ(Expected[i], Volume->MapToAbsoluteBlock(v)) << i;
    }
  }
  ULONG FileBlock(ULONG Id, ULONG Index) {
    return InCore([&] {
      udf::NodeAccess access;
      udf::AllocationEntry entry;
      ULONG block = kNoBlock;
      if (!Volume->Nodes->BeginNodeAccess(Id, &access)) return block;
      if (Volume->Nodes->SeekExtent(&access, ULONGLONG(Index) * kBlockSize, &entry))
        block = entry.Value.Block + ULONG((ULONGLONG(Index) * kBlockSize - entry.FileOffset) / kBlockSize);
      Volume->Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
      return block;
    });
  }
  bool WriteTable() {
    UCHAR label[128] = {};
    VatWrite w{Volume, &Volume->Budget, Volume, Volume->VatIcb, label, 1700000000, 1600000000, 0, 1};
    ULONG entry = 0;
    if (!WriteVatToMedium(w, &entry)) return false;
    TableEntry = entry;
    return true;
  }
  // The table whose entry is at partition block Entry, read from what the recorder holds as
  // the next mount reads it; the volume's table holds it then.
  bool ReadTableOnDisc(ULONG Entry) {
    test::MemoryDisc disc;
    for (ULONG b = PartitionStart; b < Volume->Layout.NextWritable; b++) disc.Write(b, ImageBlocks(b, 1));
    return InCore([&] {
      VatVolumeFields fields;
      std::vector<UCHAR> icb(kBlockSize);
      VatSearch search{&disc, &Volume->Budget, &fields, icb.data()};
      Volume->Budget.Bind(PartitionStart);
      Extent at;
      at.Block = Entry;
      at.Partition = PARTITION_PHYSICAL;
      at.SetLength(kBlockSize);
      return ReadVirtualAllocationTable(search, at);
    });
  }
  void CommitAndWait() {
    InCore([&] {
      EXPECT_TRUE(Volume->Writer->Commit(true));
      Volume->Writer->WaitAll(true);
    });
  }

  ULONG PartitionStart = 0;
  ULONG TableEntry = kNoBlock;  // partition block of the last table entry written
};

// A table written through the volume reads back through it; a change made after the write and
// before its packet reached the medium is not taken as written with it.
TEST_F(VolumeOwnerTest, TableChangedWhileItsPacketIsOnTheWayIsWrittenInFull) {
  StartBound("DVD+R");
  VatTable& table = Volume->Budget.Views.Vat;
  InCore([&] {
    ASSERT_TRUE(table.SetEntries(0, 100, 3));
    ASSERT_TRUE(WriteTable());
    // A node moved after the table went out: the entry changes before the completion.
    ASSERT_TRUE(table.SetEntries(1, 400, 1));
  });
  CommitAndWait();
  EXPECT_FALSE(table.Unchanged) << "the completion must not confirm a table changed since";
  InCore([&] { ASSERT_TRUE(WriteTable()); });
  CommitAndWait();

  ASSERT_TRUE(ReadTableOnDisc(TableEntry));
  InCore([&] {
    ASSERT_EQ(3u, table.Count());
    EXPECT_EQ(100u, table.ReadEntry(0));
    EXPECT_EQ(400u, table.ReadEntry(1));
    EXPECT_EQ(102u, table.ReadEntry(2));
  });
}

// Another writer took the table's blocks before its packets went out: the commit moves them,
// and the volume names the entry, and the entry its body, where they landed.
TEST_F(VolumeOwnerTest, TableMovedByTheCommitIsFoundWhereItLanded) {
  StartBound("DVD+R");
  constexpr ULONG kEntries = 1500;  // a body of blocks of its own
  VatTable& table = Volume->Budget.Views.Vat;
  const ULONG taken = InCore([&] { return Volume->Layout.NextWritable; });
  const size_t before = Results().size();
  QueueWrites({{0, taken, 1, 0x55}});
  ASSERT_TRUE(WaitForResults(before + 1));
  ULONG planned = kNoBlock;
  InCore([&] {
    ASSERT_TRUE(table.SetEntries(0, 100, kEntries));
    Volume->Revision = udf::UDF_REVISION_200;
    ASSERT_TRUE(Volume->WriteSessionClose(false));
    planned = Volume->VatIcbLocation;
  });
  CommitAndWait();
  const ULONG entry = Volume->VatIcbLocation;
  EXPECT_GT(entry, planned);

  ASSERT_TRUE(ReadTableOnDisc(entry));
  InCore([&] {
    ASSERT_EQ(kEntries, table.Count());
    EXPECT_EQ(100u, table.ReadEntry(0));
    EXPECT_EQ(100u + kEntries - 1, table.ReadEntry(kEntries - 1));
  });
}

TEST_F(VolumeOwnerTest, RepairsFollowTheTableAndRefuseWhatLiesOutsideThePartition) {
  StartBound();
  InCore([&] {
    ASSERT_TRUE(Volume->Budget.Views.Vat.SetEntries(0, 10, 4));
    Volume->Clean = true;
    // Virtual blocks 1 and 2 now live 50 blocks into the partition.
    ASSERT_TRUE(Volume->SetVatEntries(1, 2, PartitionStart + 11, PartitionStart + 50));
    EXPECT_FALSE(Volume->Clean);
    ExpectMapped({PartitionStart + 10, PartitionStart + 50, PartitionStart + 51, PartitionStart + 13});
    EXPECT_FALSE(Volume->SetVatEntries(0, 1, PartitionStart + 10, PartitionStart - 1));

    // A file entry reached through the table keeps its virtual block as its location; a
    // descriptor at a fixed place names its partition block.
    std::vector<UCHAR> block(kBlockSize);
    udf::SealDescriptor(block.data(), 200, kFileEntryTag, 3, 1, 1);
    ASSERT_TRUE(Volume->RetagDescriptor(block.data(), PartitionStart + 50));
    EXPECT_EQ(udf::DESCRIPTOR_OK, udf::CheckDescriptor(block.data(), kBlockSize, 1, kFileEntryTag));
    ASSERT_TRUE(Volume->RetagDescriptor(block.data(), PartitionStart + 70));
    EXPECT_EQ(udf::DESCRIPTOR_OK, udf::CheckDescriptor(block.data(), kBlockSize, 70, kFileEntryTag));
    // A tag claiming more bytes than the block holds is not sealed over them.
    reinterpret_cast<udf::DescriptorTag*>(block.data())->DescriptorCrcLength = USHORT(kBlockSize);
    EXPECT_FALSE(Volume->RetagDescriptor(block.data(), PartitionStart + 70));
    EXPECT_FALSE(Volume->RetagDescriptor(block.data(), PartitionStart - 1));
  });
}

TEST_F(VolumeOwnerTest, MovedFileDataFollowsOnlyWhereTheFileStillPointsAtTheOldBlocks) {
  StartBound();
  const ULONG file = MakeFile(20, 4);
  InCore([&] {
    // Block 2 was written again elsewhere since the packet was made.
    udf::NodeAccess access;
    ASSERT_TRUE(Volume->Nodes->BeginNodeAccess(file, &access));
    Extent again;
    again.Block = 90;
    again.Partition = PARTITION_PHYSICAL;
    again.SetLength(kBlockSize);
    ExtentList replaced;
    ASSERT_TRUE(Volume->Nodes->MapRange(&access, 2 * kBlockSize, again, &replaced));
    replaced.Clear();
    ASSERT_TRUE(Volume->Nodes->EndNodeAccess(&access, udf::kEndAccessOnly));
    Volume->Clean = true;
    // The packet holding file blocks 1..3 (once at 21..23) landed at 31..33.
    ASSERT_TRUE(Volume->MoveFileExtent(file, 1, 3, PartitionStart + 21, PartitionStart + 31));
    EXPECT_FALSE(Volume->Clean);
    EXPECT_TRUE(Volume->Nodes->HasQueuedNodes()) << "the file's new map is written back";
  });
  EXPECT_EQ(20u, FileBlock(file, 0));
  EXPECT_EQ(31u, FileBlock(file, 1));
  EXPECT_EQ(90u, FileBlock(file, 2));
  EXPECT_EQ(33u, FileBlock(file, 3));
}

// A packet retried after one of its blocks was written again elsewhere: the table keeps the
// newer copy, and only the blocks it still maps to the packet follow it.
TEST_F(VolumeOwnerTest, MovedTableBlocksFollowOnlyWhereTheTableStillPointsAtTheOldBlocks) {
  StartBound();
  InCore([&] {
    ASSERT_TRUE(Volume->Budget.Views.Vat.SetEntries(0, 10, 4));
    ASSERT_TRUE(Volume->Budget.Views.Vat.SetEntries(2, 90, 1));
    Volume->Clean = true;
    // The packet holding virtual blocks 1..3 (once at 11..13) landed at 61..63.
    ASSERT_TRUE(Volume->SetVatEntries(1, 3, PartitionStart + 11, PartitionStart + 61));
    EXPECT_FALSE(Volume->Clean);
    ExpectMapped({PartitionStart + 10, PartitionStart + 61, PartitionStart + 90, PartitionStart + 63});
  });
}

TEST_F(VolumeOwnerTest, NodeReservationsComeOutOfTheOneBudget) {
  StartBound();
  const ULONG file = MakeFile(20, 1);
  InCore([&] {
    Volume->Clean = true;
    ASSERT_TRUE(Volume->PlanSpace(true));
    const ULONGLONG before = Volume->FreeBytes();
    ASSERT_TRUE(Volume->Nodes->QueueNode(file, 1));
    EXPECT_EQ(1u, Volume->Budget.Held(SPACE_NODES));
    EXPECT_EQ(before - kBlockSize, Volume->FreeBytes());
    ASSERT_TRUE(Volume->ReserveAllocated(10));
    EXPECT_EQ(before - 11 * kBlockSize, Volume->FreeBytes());

    // A full plan of a clean volume drops the reservations; what is given back afterwards
    // leaves the totals whole.
    Volume->Clean = true;
    ASSERT_TRUE(Volume->PlanSpace(true));
    ASSERT_TRUE(Volume->Nodes->UnqueueNode(file));
    Volume->ReleaseAllocated(10);
    EXPECT_EQ(0u, Volume->Budget.Held(SPACE_NODES));
    EXPECT_EQ(0u, Volume->Budget.Held(SPACE_ALLOCATED));
    EXPECT_LE(Volume->Budget.TotalReserved(), Volume->Budget.Free());
  });
}

TEST_F(VolumeOwnerTest, AppendAddressQueryKeepsBlocksAlreadyHandedOut) {
  StartBound();
  InCore([&] {
    ULONG first = 0;
    ASSERT_TRUE(Volume->Budget.Allocate(5, &first, SPACE_FREE, false));
    const ULONG handedOut = Volume->Layout.NextWritable;
    Volume->SyncAppendAddress(true, true);
    EXPECT_EQ(handedOut, Volume->Layout.NextWritable);
  });
}

TEST_F(VolumeOwnerTest, EmbeddedDataIsReadOnlyWithinItsCopy) {
  StartBound();
  InCore([&] {
    auto* copy = static_cast<udf::EmbeddedCopy*>(Rtl::malloc(sizeof(udf::EmbeddedCopy)));
    ASSERT_NE(nullptr, copy);
    copy->Bytes = static_cast<UCHAR*>(Rtl::malloc(8));
    std::memcpy(copy->Bytes, "abcdefgh", 8);
    copy->Length = 8;
    copy->Next = nullptr;
    Volume->EmbeddedCopies = copy;
    Extent at;
    at.Partition = udf::kEmbeddedPartition;
    at.SetLength(8);
    char out[8] = {};
    ASSERT_TRUE(Volume->ReadEmbedded(at, 2, 4, out));
    EXPECT_EQ(0, std::memcmp(out, "cdef", 4));
    EXPECT_FALSE(Volume->ReadEmbedded(at, 6, 4, out)) << "past the copy";
    at.Block = 1;
    EXPECT_FALSE(Volume->ReadEmbedded(at, 0, 1, out)) << "no such copy";
  });
}

TEST_F(VolumeOwnerTest, SyncOfAnUntouchedCleanVolumeWritesNothing) {
  StartBound();
  const size_t before = Sent().size();
  InCore([&] {
    Volume->Clean = true;
    EXPECT_TRUE(Volume->Sync(true));
    EXPECT_EQ(0u, Volume->BusyCount);
  });
  EXPECT_EQ(before, Sent().size());
}

}  // namespace
