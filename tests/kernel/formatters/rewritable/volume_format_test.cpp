// Formats written to the emulated recorder's image: through the formatter's mount entry as the
// core's mount walk asks for them, read back by udfinfo, which must accept the volume and
// report its label and revision; and a known defect kept out of the new partition.
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <string>

#include "driver/formatter.h"
#include "structures/structure_writers.h"
#include "mkudffs_volume.h"
#include "udf_drive_machine.h"

namespace {

using namespace udf;
using namespace udfm;

constexpr ULONG kFormatFlags = OPFLAG_MOUNT_FORMAT | 0x2;  // format, physically first

class FormattedVolume : public UdfMachine {
 protected:
  void TearDown() override {
    if (Hardware) {
      InCore([&] {
        UnmountUnderDriveLock(0);
        SetPCLongValue(PC_USEUDF15, 0);
        SetPCLongValue(PC_ALLOWWRITE, 0);
      });
    }
    UdfMachine::TearDown();
  }

  // The medium in a machine whose product configuration allows writing, the formatter
  // registered by its driver entry.
  void Boot(const char* Medium) {
    Mount(Medium);
    InCore([&] {
      ASSERT_EQ(STATUS_SUCCESS, UdfDriverEntry(nullptr, nullptr));
      ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
    });
  }

  // The record's mount entry with a format request, under the drive lock as the walk calls it.
  ULONG FormatThroughMount(const WCHAR* Label) {
    return InCore([&] {
      ::Drive* d = DriveFromTable(Drive());
      ULONG flags = kFormatFlags;
      DriveLockExclusive(d);
      ULONG answer = g_UdfFormatterRecord.Mount(&d->Table, "UDF", Label, &flags, 0, nullptr);
      DriveLockRelease(d);
      return answer;
    });
  }

  // A CD-RW physically formatted as the mount entry does it, and a volume object for it.
  void StartFormattable() {
    Boot("CD-RW");
    InCore([&] {
      Volume = new UdfVolume(Drive());
      ASSERT_TRUE(Volume->Valid());
      ASSERT_TRUE(PhysicalFormat(Drive(), kFormatFlags));
    });
  }

  // The integrity type the descriptor on the medium records (-1 when it does not read).
  LONG RecordedIntegrityType() {
    return InCore([&] {
      std::vector<UCHAR> block(Volume->BlockBytes);
      IntegrityView view;
      if (!Volume->Writer->ReadExtent(Volume->IntegrityExtent, 0, Volume->BlockBytes, block.data()) ||
          ReadIntegrity(block.data(), Volume->BlockBytes, Volume->IntegrityExtent.Block, &view) != DESCRIPTOR_OK)
        return LONG(-1);
      return LONG(view.Lvid->IntegrityType);
    });
  }

  void Dismount() {
    InCore([&] {
      DRIVE d = Drive();
      if (VolumeOf(d) && d->Unmount == UdfUnmount) d->Unmount(d, 0);
    });
  }
};

struct FormatCase {
  const char* Medium;
  bool UseUdf15;
  const char* RevisionText;  // udfinfo's "udfrev": the lowest revision that reads the volume
};

class FormatOfMedium : public FormattedVolume, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatOfMedium, GivesAVolumeUdfinfoAccepts) {
  const FormatCase& c = GetParam();
  Boot(c.Medium);
  InCore([&] { SetPCLongValue(PC_USEUDF15, c.UseUdf15); });
  ASSERT_EQ(ULONG(FORMATTER_ATTACHED), FormatThroughMount(u"FormatTest"));
  Dismount();
  ASSERT_TRUE(testtools::UdfToolsPresent()) << "udftools not installed";
  std::string info = testtools::ToolOutput("udfinfo " + ImagePath());
  ASSERT_FALSE(info.empty()) << "udfinfo refused the volume on " << c.Medium;
  EXPECT_NE(std::string::npos, info.find("\nlabel=FormatTest\n")) << info;
  EXPECT_NE(std::string::npos, info.find(std::string("\nudfrev=") + c.RevisionText + "\n")) << info;
  EXPECT_NE(std::string::npos, info.find("\nintegrity=closed\n")) << info;
  EXPECT_NE(std::string::npos, info.find("\nhardwriteprotect=no\n")) << info;
}

INSTANTIATE_TEST_SUITE_P(Media, FormatOfMedium,
                         ::testing::Values(FormatCase{"CD-RW", false, "2.00"}, FormatCase{"CD-RW", true, "1.50"},
                                           FormatCase{"DVD+RW", false, "2.00"}, FormatCase{"DVD-RAM", false, "2.00"},
                                           FormatCase{"DVD-RW", false, "2.00"}, FormatCase{"BD-RE", false, "2.00"},
                                           // Without sparing a 1.50 volume holds nothing a 1.02
                                           // reader lacks, and its integrity says so.
                                           FormatCase{"DVD-RAM", true, "1.02"}));

// Every DVD kind the formatter formats, at each revision it writes: where the volume has a
// sparable map, the packet length the map on the medium gives is the unit the writer spares in,
// a whole number of the drive's packets (32 blocks on the emulated DVD-RW), and the spares follow
// one another in that unit from packet starts. Where the drive spares by itself there is no map.
struct SparingUnitCase {
  const char* Medium;
  bool UseUdf15;
  ULONG PacketLength;  // 0: no sparable map
};

class SparingUnitOfMedium : public FormattedVolume, public ::testing::WithParamInterface<SparingUnitCase> {
 protected:
  // The packet length of the sparable map in the main sequence on the medium; 0 without one.
  ULONG RecordedPacketLength() {
    AnchorVolumeDescriptorPointer anchor;
    const std::vector<UCHAR> block = ImageBlocks(256, 1);
    std::memcpy(&anchor, block.data(), sizeof(anchor));
    const ExtentAd main = anchor.MainVolumeDescriptorSequence;
    const std::vector<UCHAR> sequence = ImageBlocks(main.Location, main.Length / kBlockSize);
    for (size_t at = 0; at + kBlockSize <= sequence.size(); at += kBlockSize) {
      if (CheckDescriptor(&sequence[at], kBlockSize, ULONG(main.Location + at / kBlockSize), TAG_LOGICAL_VOLUME) !=
          DESCRIPTOR_OK)
        continue;
      PartitionMapView maps[kMaxPartitionMaps];
      ULONG count = 0;
      const auto* lvd = reinterpret_cast<const LogicalVolumeDescriptor*>(&sequence[at]);
      EXPECT_EQ(DESCRIPTOR_OK, ReadPartitionMaps(lvd, kBlockSize, maps, &count));
      for (ULONG i = 0; i < count; i++)
        if (maps[i].Kind == MAP_SPARABLE) return reinterpret_cast<const SparablePartitionMap*>(maps[i].Map)->PacketLength;
      return 0;
    }
    ADD_FAILURE() << "no logical volume descriptor in the main sequence";
    return 0;
  }
};

TEST_P(SparingUnitOfMedium, IsThePacketLengthOfTheMap) {
  const SparingUnitCase& c = GetParam();
  Boot(c.Medium);
  InCore([&] { SetPCLongValue(PC_USEUDF15, c.UseUdf15); });
  ASSERT_EQ(ULONG(FORMATTER_ATTACHED), FormatThroughMount(u"Units"));
  ULONG unit = 0;
  InCore([&] {
    UdfVolume* v = VolumeOf(Drive());
    ASSERT_NE(nullptr, v);
    PartitionSpace* zero = v->Partition0();
    ASSERT_NE(nullptr, zero);
    if (!zero->SparingCount) return;
    BlockWriter* writer = v->Writer;
    unit = writer->SparingUnit();
    EXPECT_EQ(0u, unit % writer->PacketBlocks);
    ASSERT_GT(zero->SparingCount, 1u);
    EXPECT_EQ(0u, zero->SparingMap[0].MappedLocation % writer->PacketBlocks);
    for (ULONG i = 1; i < zero->SparingCount; i++)
      EXPECT_EQ(zero->SparingMap[0].MappedLocation + i * unit, zero->SparingMap[i].MappedLocation) << i;
    ASSERT_TRUE(writer->SpareBlock(3 * unit + writer->PacketBlocks - 1));
    EXPECT_EQ(3 * unit, zero->SparingMap[0].OriginalLocation) << "one entry for the unit";
    EXPECT_EQ(kSparingEntryFree, zero->SparingMap[1].OriginalLocation);
  });
  Dismount();
  EXPECT_EQ(c.PacketLength, RecordedPacketLength());
  EXPECT_EQ(c.PacketLength, unit) << "the unit the writer spares in";
}

INSTANTIATE_TEST_SUITE_P(DvdKinds, SparingUnitOfMedium,
                         ::testing::Values(SparingUnitCase{"DVD-RW", false, 32}, SparingUnitCase{"DVD-RW", true, 32},
                                           SparingUnitCase{"DVD+RW", false, 0}, SparingUnitCase{"DVD+RW", true, 0},
                                           SparingUnitCase{"DVD-RAM", false, 0}, SparingUnitCase{"DVD-RAM", true, 0}),
                         [](const auto& Info) {
                           return ProfileTestName(Info.param.Medium) + (Info.param.UseUdf15 ? "_150" : "_200");
                         });

TEST_F(FormattedVolume, DefectInsideTheFuturePartitionStaysUsed) {
  StartFormattable();
  constexpr ULONG kDefect = 20000;  // a packet well inside where the partition goes
  InCore([&] {
    Table()->MarkFrameBad(Cache(), 0, kDefect);
    Volume->Revision = UDF_REVISION_150;
  });
  ASSERT_TRUE(InCore([&] { return Volume->Format(u"Defects"); }));
  PartitionSpace* partition = Volume->Partition0();
  ASSERT_NE(nullptr, partition);
  const ULONG block = kDefect - partition->Start;
  EXPECT_EQ(0u, InCore([&] { return partition->GetBitmapWord(block); })) << "the defect's packet must stay used";
  Extent first{};
  ASSERT_TRUE(InCore([&] {
    NodeAccess access;
    if (!Volume->Nodes->BeginNodeAccess(Volume->NonAllocatableNode, &access)) return false;
    bool found = Volume->Nodes->GetExtentEntry(&access, 0, &first);
    Volume->Nodes->EndNodeAccess(&access, kEndAccessOnly);
    return found;
  }));
  EXPECT_EQ(block, first.Block);
  EXPECT_EQ(ExtentAllocated, first.Kind());
}

// A new volume is closed; the first change opens its integrity sequence, and only once.
TEST_F(FormattedVolume, OpeningForWriteRecordsAnOpenIntegrityOnce) {
  StartFormattable();
  InCore([&] { Volume->Revision = UDF_REVISION_200; });
  ASSERT_TRUE(InCore([&] { return Volume->Format(u"Open"); }));
  EXPECT_EQ(LONG(udfm::INTEGRITY_CLOSED), RecordedIntegrityType());
  const size_t before = Sent().size();
  ASSERT_TRUE(InCore([&] {
    bool opened = OpenForWrite(*Volume);
    Volume->Writer->StopCache();
    return opened;
  }));
  EXPECT_EQ(udfm::INTEGRITY_OPEN, Volume->IntegrityType);
  EXPECT_EQ(LONG(udfm::INTEGRITY_OPEN), RecordedIntegrityType());
  const size_t afterFirst = Sent().size();
  EXPECT_GT(afterFirst, before);
  ASSERT_TRUE(InCore([&] { return OpenForWrite(*Volume); }));
  InCore([&] { Volume->Writer->StopCache(); });
  EXPECT_EQ(afterFirst, Sent().size()) << "an open volume is not opened again";
}

}  // namespace
