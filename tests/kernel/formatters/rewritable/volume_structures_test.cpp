// The volume structures a format lays out and builds, read back by the UDF layer's readers:
// the plan of a CD-RW, the identifiers and values each revision fixes, labels, the space
// bitmap's tag and the reserved list's rules.
#include <udf/descriptor_reader.h>

#include <cstring>
#include <string>
#include <vector>

#include "sequences/format_plan.h"
#include "structures/structure_builders.h"
#include "udf_machine.h"

namespace {

using namespace udf;
using namespace udfm;

constexpr ULONG kCdCapacity = 300000;
constexpr ULONG kDvdCapacity = 400000;

// A volume object on a drive with the medium, laid out as a format lays it out, without
// writing anything.
class LaidOutVolume : public UdfMachine {
 protected:
  void Lay(const char* Medium, USHORT Revision, const WCHAR* Label = u"Test volume", ULONG DvdPacket = 16,
           bool DriveSpares = false) {
    Mount(Medium);
    InCore([&] {
      Volume = new UdfVolume(Drive());
      ASSERT_TRUE(Volume->Valid());
      bool dvd = std::string(Medium).rfind("DVD", 0) == 0;
      Volume->BlockBytes = kBlockSize;
      Volume->PacketSize = dvd ? DvdPacket : 32;
      Volume->PacketBytes = Volume->PacketSize * kBlockSize;
      Volume->CapacityBlocks = dvd ? kDvdCapacity : kCdCapacity;
      Volume->FormattedUpToAddress = Volume->CapacityBlocks;
      Volume->Revision = Revision;
      Volume->CreationTime = 1700000000;
      MediumKind kind;
      kind.Dvd = dvd;
      kind.DriveSpares = DriveSpares;
      FormatPlan plan(*Volume, kind);
      ASSERT_TRUE(plan.Lay());
      ASSERT_TRUE(CreateRootNode(*Volume, Label));
      for (ExtentNode* n = plan.InsidePartition.Head; n; n = n->Next) Inside.push_back(n->Value);
    });
  }

  std::vector<UCHAR> Build(void (*Builder)(UdfVolume&, UCHAR*, ULONG, ULONG), ULONG Location) {
    std::vector<UCHAR> block(kBlockSize);
    InCore([&] { Builder(*Volume, block.data(), Location, 0); });
    return block;
  }

  std::vector<Extent> Inside;
};

ULONG Blocks(const Extent& E) { return E.Length() / kBlockSize; }

TEST_F(LaidOutVolume, CdRwWithoutDefectsFollowsTheFirstFitPlan) {
  Lay("CD-RW", UDF_REVISION_200);
  EXPECT_EQ(544u, Volume->SpareArea.Block);
  EXPECT_EQ(114u * 32, Blocks(Volume->SpareArea));
  ASSERT_EQ(2u, Volume->SparingTables.Count());
  EXPECT_EQ(288u, Volume->SparingTables.Head->Value.Block);
  EXPECT_EQ(320u, Volume->SparingTables.Head->Next->Value.Block);
  EXPECT_EQ(56u + 8 * 114, Volume->SparingTables.Head->Value.Length());
  EXPECT_EQ(352u, Volume->MainSequence.Block);
  EXPECT_EQ(384u, Volume->ReserveSequence.Block);
  EXPECT_EQ(416u, Volume->IntegrityExtent.Block);
  EXPECT_EQ(32u, Blocks(Volume->IntegrityExtent));
  PartitionSpace* partition = Volume->Partition0();
  ASSERT_NE(nullptr, partition);
  EXPECT_EQ(4192u, partition->Start);
  EXPECT_EQ((kCdCapacity - 4192 - 257) / 32 * 32, partition->Length);
  EXPECT_TRUE(Inside.empty());
  // The entries come first in the partition, in their order, the bitmap after them; all used.
  const Extent* taken[] = {&Volume->NonAllocatableIcb, &Volume->FileSetExtent, &Volume->RootIcb,
                           &Volume->StreamDirectoryIcb, &Volume->SpaceBitmapExtent};
  for (ULONG i = 1; i < 5; i++) EXPECT_LT(taken[i - 1]->Block, taken[i]->Block) << i;
  ULONG bitmapBlocks = ((kCdCapacity - 257 + 7) / 8 + 24 + kBlockSize - 1) / kBlockSize;
  EXPECT_EQ(bitmapBlocks, Blocks(Volume->SpaceBitmapExtent));
  EXPECT_EQ(partition->Length - 4 - bitmapBlocks, partition->FreeBlocks);
  for (const Extent* e : taken) EXPECT_EQ(0u, partition->GetBitmapWord(e->Block) & 1) << e->Block;
  // Every spare packet is free and maps into the spare area in turn.
  ASSERT_EQ(114u, partition->SparingCount);
  EXPECT_EQ(0xFFFFFFFFu, partition->SparingMap[1].OriginalLocation);
  EXPECT_EQ(544u + 32, partition->SparingMap[1].MappedLocation);
}

// Where the drive remaps defects the partition is plain: the reserve sequence goes behind the
// anchor at N - 257, where readers that end a volume at its last structure find it, and the
// partition still ends at that anchor.
TEST_F(LaidOutVolume, PlainPartitionHasItsReserveSequenceBehindTheEndAnchor) {
  Lay("DVD+RW", UDF_REVISION_201, u"Plain", 16, true);
  const ULONG anchorPacket = (kDvdCapacity - 257) / 16 * 16;
  EXPECT_EQ(anchorPacket + 16, Volume->ReserveSequence.Block);
  EXPECT_EQ(16u, Blocks(Volume->ReserveSequence));
  EXPECT_LT(Volume->ReserveSequence.Block + 16, kDvdCapacity - 1);
  EXPECT_LT(Volume->MainSequence.Block, Volume->IntegrityExtent.Block);
  PartitionSpace* partition = Volume->Partition0();
  ASSERT_NE(nullptr, partition);
  EXPECT_GT(partition->Start, Volume->IntegrityExtent.Block);
  EXPECT_LT(partition->Start, kMinimumPartitionStartDvd);
  EXPECT_EQ((kDvdCapacity - partition->Start - 257) / 16 * 16, partition->Length);
  EXPECT_EQ(0u, partition->SparingCount);
}

// What each revision and medium fixes in the structures, checked through the layer's readers.
struct RevisionCase {
  const char* Medium;
  USHORT Revision;
  USHORT DescriptorVersion;
  const char* PartitionContents;
  USHORT MinimumRevision;
  USHORT PacketLength;
  ULONG SpareEntries;
  ULONG DvdPacket;  // the drive's packet on DVD media
};

class StructuresOfRevision : public LaidOutVolume, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(StructuresOfRevision, CarryTheIdentifiersAndValuesOfTheRevision) {
  const RevisionCase& c = GetParam();
  Lay(c.Medium, c.Revision, u"Test volume", c.DvdPacket);
  // Background formatting still open: the fast-format descriptor says so, the domain does not.
  Volume->FormattedUpToAddress = 25600;

  std::vector<UCHAR> pvd = Build(BuildPrimaryVolume, 352);
  EXPECT_EQ(DESCRIPTOR_OK, CheckDescriptor(pvd.data(), 512, 352, TAG_PRIMARY_VOLUME));
  EXPECT_EQ(c.DescriptorVersion, reinterpret_cast<DescriptorTag*>(pvd.data())->DescriptorVersion);

  std::vector<UCHAR> lvd(kBlockSize);
  ULONG lvdSize = 0;
  InCore([&] { BuildLogicalVolume(*Volume, lvd.data(), 353, 1, &lvdSize); });
  EXPECT_EQ(440u + 64, lvdSize);
  ASSERT_EQ(DESCRIPTOR_OK, CheckDescriptor(lvd.data(), lvdSize, 353, TAG_LOGICAL_VOLUME));
  auto* lv = reinterpret_cast<LogicalVolumeDescriptor*>(lvd.data());
  EXPECT_TRUE(EntityIdIs(lv->DomainIdentifier, kDomainIdentifier));
  auto* domain = reinterpret_cast<DomainIdentifierSuffix*>(lv->DomainIdentifier.IdentifierSuffix);
  EXPECT_EQ(c.Revision, domain->UdfRevision);
  EXPECT_EQ(0, domain->DomainFlags) << "no hard write-protect while background formatting";
  PartitionMapView maps[kMaxPartitionMaps];
  ULONG mapCount = 0;
  ASSERT_EQ(DESCRIPTOR_OK, ReadPartitionMaps(lv, lvdSize, maps, &mapCount));
  ASSERT_EQ(1u, mapCount);
  ASSERT_EQ(MAP_SPARABLE, maps[0].Kind);
  auto* sparable = reinterpret_cast<const SparablePartitionMap*>(maps[0].Map);
  EXPECT_EQ(c.PacketLength, sparable->PacketLength);
  EXPECT_EQ(2, sparable->NumberOfSparingTables);
  EXPECT_EQ(56u + 8 * c.SpareEntries, sparable->SizeOfEachSparingTable);
  EXPECT_EQ(Volume->SparingTables.Head->Value.Block, sparable->LocationsOfSparingTables[0]);

  std::vector<UCHAR> pd = Build(BuildPartition, 354);
  ASSERT_EQ(DESCRIPTOR_OK, CheckDescriptor(pd.data(), 512, 354, TAG_PARTITION));
  auto* partition = reinterpret_cast<PartitionDescriptor*>(pd.data());
  EXPECT_TRUE(EntityIdIs(partition->PartitionContents, c.PartitionContents));
  EXPECT_EQ(Volume->Partition0()->Start, partition->PartitionStartingLocation);
  auto* header = reinterpret_cast<PartitionHeaderDescriptor*>(partition->PartitionContentsUse);
  EXPECT_EQ(Volume->SpaceBitmapExtent.Block, header->UnallocatedSpaceBitmap.ExtentPosition);

  std::vector<UCHAR> fast = Build(BuildFastFormat, 357);
  EXPECT_EQ(DESCRIPTOR_OK, CheckDescriptor(fast.data(), 512, 357, TAG_IMPLEMENTATION_USE_VOLUME));
  EXPECT_EQ(0xC0, fast[46]);
  ULONG formattedUpTo;
  std::memcpy(&formattedUpTo, &fast[47], 4);
  EXPECT_EQ(25600u, formattedUpTo);

  std::vector<UCHAR> lvid(kBlockSize);
  ULONG lvidSize = 0;
  InCore([&] { ASSERT_TRUE(BuildIntegrity(*Volume, lvid.data(), kBlockSize, 416, INTEGRITY_CLOSED, &lvidSize)); });
  IntegrityView integrity;
  ASSERT_EQ(DESCRIPTOR_OK, ReadIntegrity(lvid.data(), lvidSize, 416, &integrity));
  ASSERT_NE(nullptr, integrity.ImplementationUse);
  EXPECT_EQ(c.MinimumRevision, integrity.ImplementationUse->MinimumUdfReadRevision);
  EXPECT_EQ(c.MinimumRevision, integrity.ImplementationUse->MinimumUdfWriteRevision);
  EXPECT_EQ(UDF_REVISION_200, integrity.ImplementationUse->MaximumUdfWriteRevision);
  EXPECT_EQ(1u, integrity.ImplementationUse->NumberOfDirectories);
  EXPECT_EQ(Volume->Partition0()->FreeBlocks, IntegrityWord(integrity.FreeSpaceTable, 0));

  std::vector<UCHAR> fsd(kBlockSize);
  InCore([&] { BuildFileSet(*Volume, fsd.data(), Volume->FileSetExtent.Block); });
  ASSERT_EQ(DESCRIPTOR_OK, CheckDescriptor(fsd.data(), 512, Volume->FileSetExtent.Block, TAG_FILE_SET));
  auto* fileSet = reinterpret_cast<FileSetDescriptor*>(fsd.data());
  EXPECT_EQ(Volume->RootIcb.Block, fileSet->RootDirectoryIcb.ExtentLocation.LogicalBlockNumber);
  EXPECT_EQ(c.Revision >= UDF_REVISION_200 ? kBlockSize : 0u, fileSet->SystemStreamDirectoryIcb.ExtentLength);

  const Extent table = Volume->SparingTables.Head->Value;
  std::vector<UCHAR> sparing(kBlockSize * 3);
  InCore([&] { BuildSparingTable(*Volume, sparing.data(), table.Length(), table.Block); });
  SparingTableView view;
  ASSERT_EQ(DESCRIPTOR_OK, ReadSparingTable(sparing.data(), table.Length(), table.Block, &view));
  EXPECT_EQ(c.SpareEntries, view.Count);
  EXPECT_EQ(Volume->SpareArea.Block, view.Entries[0].MappedLocation);
  EXPECT_EQ(Volume->SpareArea.Block + c.PacketLength, view.Entries[1].MappedLocation);
}

INSTANTIATE_TEST_SUITE_P(Media, StructuresOfRevision,
                         ::testing::Values(RevisionCase{"CD-RW", UDF_REVISION_150, 2, "+NSR02", 0x150, 32, 114, 16},
                                           RevisionCase{"CD-RW", UDF_REVISION_200, 3, "+NSR03", 0x200, 32, 114, 16},
                                           RevisionCase{"DVD-RW", UDF_REVISION_150, 2, "+NSR02", 0x150, 32, 512, 16},
                                           RevisionCase{"DVD-RW", UDF_REVISION_200, 3, "+NSR03", 0x200, 16, 512, 16},
                                           // A drive writing 32-block packets on DVD spares them whole.
                                           RevisionCase{"DVD-RW", UDF_REVISION_200, 3, "+NSR03", 0x200, 32, 512, 32}));

TEST_F(LaidOutVolume, LongLabelIsCutOnlyInTheVolumeIdentifier) {
  Lay("CD-RW", UDF_REVISION_200, u"ABCDEFGHIJKLMNOPQRST");
  std::vector<UCHAR> pvd = Build(BuildPrimaryVolume, 352);
  std::vector<UCHAR> lvd(kBlockSize);
  ULONG size;
  InCore([&] { BuildLogicalVolume(*Volume, lvd.data(), 353, 1, &size); });
  WCHAR text[130];
  auto* primary = reinterpret_cast<PrimaryVolumeDescriptor*>(pvd.data());
  ASSERT_TRUE(ReadDstring(primary->VolumeIdentifier, sizeof(primary->VolumeIdentifier), text, 130));
  EXPECT_EQ(std::u16string(u"ABCDEFGHIJKLMNO"), std::u16string(text));
  auto* logical = reinterpret_cast<LogicalVolumeDescriptor*>(lvd.data());
  ASSERT_TRUE(ReadDstring(logical->LogicalVolumeIdentifier, sizeof(logical->LogicalVolumeIdentifier), text, 130));
  EXPECT_EQ(std::u16string(u"ABCDEFGHIJKLMNOPQRST"), std::u16string(text));
  // The volume set identifier: creation time in hexadecimal, then the maker tag.
  ASSERT_TRUE(ReadDstring(primary->VolumeSetIdentifier, sizeof(primary->VolumeSetIdentifier), text, 130));
  EXPECT_EQ(std::u16string(u"6553F100BRIMLET "), std::u16string(text));
}

TEST_F(LaidOutVolume, SpaceBitmapTagCoversOnlyItself) {
  Lay("CD-RW", UDF_REVISION_150);
  std::vector<UCHAR> block(kBlockSize);
  InCore([&] { BuildSpaceBitmapHeader(*Volume, block.data(), 4, *Volume->Partition0()); });
  auto* tag = reinterpret_cast<DescriptorTag*>(block.data());
  EXPECT_EQ(0, tag->DescriptorCrcLength);
  EXPECT_EQ(DescriptorChecksum(tag), tag->TagChecksum);
  EXPECT_EQ(DESCRIPTOR_OK, CheckDescriptor(block.data(), kBlockSize, 4, TAG_SPACE_BITMAP));
  EXPECT_EQ(Volume->Partition0()->Length, reinterpret_cast<SpaceBitmapDescriptor*>(block.data())->NumberOfBits);
}

// The reserved list keeps its extents apart: an extent may neither start inside the one
// before it nor run into the one after it.
TEST(ReservedListRules, RefusesOverlapsAndFitsFirst) {
  ReservedList list(kBlockSize, 1000);
  ASSERT_TRUE(list.Insert(100, 50, ExtentAllocated));
  ASSERT_TRUE(list.Insert(300, 10, ExtentAllocated));
  struct {
    ULONG Block, Blocks;
    bool Accepted;
  } cases[] = {
      {120, 5, false},   // starts inside [100, 150)
      {90, 20, false},   // runs into [100, 150)
      {150, 150, true},  // exactly between the two
      {995, 10, false},  // beyond the medium
      {0, 0, false},     // empty
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Accepted, list.Insert(c.Block, c.Blocks, ExtentAllocated)) << c.Block << "+" << c.Blocks;
  Extent room;
  ASSERT_TRUE(list.Allocate(100, &room));
  EXPECT_EQ(0u, room.Block);
  ASSERT_TRUE(list.Allocate(10, &room));
  EXPECT_EQ(310u, room.Block);  // the gap before 100 is taken, [100, 310) is planned
  EXPECT_FALSE(list.Allocate(700, &room));
  // The run from 100 reaches 320 (rounded to 16) and stops before anything further away.
  ASSERT_TRUE(list.Insert(400, 16, ExtentAllocated));
  EXPECT_EQ(320u, list.EndOfRun(100, 16));
}

}  // namespace
