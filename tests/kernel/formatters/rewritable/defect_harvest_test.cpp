// Defects a volume knows, from the format that found them to the formats after it: a medium
// error the physical format meets is in the drive's defect list when the volume is laid out, and
// goes into the Non-Allocatable Space and out of the free space; the volume, taken out and put back, still lists it (from the root's
// hidden file before 2.00, from the system stream directory from 2.00 on); and a quick format,
// which harvests the old volume's defects through the mount entry, keeps it out again.
#include <fscore/config_values.h>
#include <storage/medium.h>
#include <udf_judges.h>

#include <fstream>

#include "driver/formatter.h"
#include "udf_drive_machine.h"

namespace {

using udf::Extent;

constexpr uint32_t kDiscBlocks = 20000;
// A packet well inside where the partition goes (it starts at 4192 on a CD-RW).
constexpr ULONG kDefect = 12000;
constexpr ULONG kFormatPhysicallyFirst = 0x2;
constexpr ULONG kCdPacketBlocks = 32;

struct RevisionCase {
  const char* Name;
  bool UseUdf15;  // the configuration that has the formatter write 1.50
  USHORT Revision;
};

void PrintTo(const RevisionCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DefectHarvest : public UdfDriveMachine, public ::testing::WithParamInterface<RevisionCase> {
 protected:
  void TearDown() override {
    if (Hardware) InCore([] { SetPCLongValue(PC_VERIFYFORMAT, 0); });
    UdfDriveMachine::TearDown();
  }

  // A blank CD-RW with a medium error at kDefect, formatted physically and then as a volume
  // through the core's mount operation, with the verification after the physical format on
  // (one unreadable packet does not fail it).
  void FormatWithMediumError() {
    const storage::ProfileInfo* profile = storage::FindProfileByName("CD-RW");
    ASSERT_NE(nullptr, profile);
    std::string error;
    ASSERT_TRUE(storage::Medium::CreateBlank(Folder + "/media/E", profile->Number, kDiscBlocks, &error)) << error;
    Mount("CD-RW");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(InCore([&] {
      return UdfDriverEntry(nullptr, nullptr) == STATUS_SUCCESS && SetPCLongValue(PC_ALLOWWRITE, 1) &&
             SetPCLongValue(PC_VERIFYFORMAT, 1) && SetPCLongValue(PC_USEUDF15, GetParam().UseUdf15 ? 1 : 0);
    }));
    Recorder()->InjectMediumError(kDefect);
    ASSERT_TRUE(RunOperation(OP_MOUNT, OPFLAG_MOUNT_FORMAT | kFormatPhysicallyFirst, "UDF", u"DEFECTS"));
  }

  udfm::UdfVolume* Mounted() {
    return InCore([&] { return udfm::VolumeOf(Drive()); });
  }

  // The Non-Allocatable Space's extents as the mounted volume holds them.
  std::vector<Extent> NonAllocatable() {
    std::vector<Extent> extents;
    InCore([&] {
      udfm::UdfVolume* v = udfm::VolumeOf(Drive());
      udf::NodeAccess access;
      if (!v || !v->Nodes->BeginNodeAccess(v->NonAllocatableNode, &access)) return;
      Extent e;
      for (ULONG i = 0; v->Nodes->GetExtentEntry(&access, i, &e); i++) extents.push_back(e);
      v->Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
    });
    return extents;
  }

  // The volume lists the defect's packet, and only it, and keeps its blocks used.
  void ExpectDefectKeptOut(const char* When) {
    SCOPED_TRACE(When);
    udfm::UdfVolume* v = Mounted();
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(GetParam().Revision, v->Revision);
    udfm::PartitionSpace* partition = v->Partition0();
    ASSERT_NE(nullptr, partition);
    const std::vector<Extent> extents = NonAllocatable();
    ASSERT_EQ(1u, extents.size()) << "the Non-Allocatable Space is not known or lists more";
    EXPECT_EQ(kDefect - partition->Start, extents[0].Block);
    EXPECT_EQ(kCdPacketBlocks * v->BlockBytes, extents[0].Length());
    EXPECT_EQ(udf::ExtentAllocated, extents[0].Kind());
    EXPECT_EQ(kCdPacketBlocks, v->NonAllocatableBlocks) << "the capacity the volume reports leaves them out";
    EXPECT_EQ(0u, InCore([&] { return partition->GetBitmapWord(kDefect - partition->Start); }));
  }
};

TEST_P(DefectHarvest, DefectStaysOutOfTheVolumeAcrossReinsertAndQuickFormat) {
  FormatWithMediumError();
  ASSERT_FALSE(HasFatalFailure());
  ExpectDefectKeptOut("after the format that found it");
  // The drive forgets its defects with the medium; only the volume keeps them now.
  Recorder()->ClearMediumErrors();
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  const testtools::UdfInfoReport formatted = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(formatted.Accepted);
  ASSERT_TRUE(Reinsert());
  ExpectDefectKeptOut("after the disc was put back");

  ASSERT_TRUE(RunOperation(OP_MOUNT, OPFLAG_MOUNT_FORMAT, "UDF", u"AGAIN"));
  ExpectDefectKeptOut("after a quick format");
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  const testtools::UdfInfoReport again = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(again.Accepted);
  EXPECT_EQ(formatted.FreeBlocks, again.FreeBlocks) << "the harvested defect is out of the free space again";
}

// A system stream directory that does not read (its entry damaged on the disc): the volume still
// mounts and its files read, but it is not written, since the blocks to keep out are not known.
class SystemStreamDirectory : public UdfDriveMachine {};

TEST_F(SystemStreamDirectory, DamagedOneMountsReadOnly) {
  ASSERT_TRUE(StartFormatted("CD-RW", u"STREAMS", kDiscBlocks));
  const std::vector<uint8_t> bytes = testtools::PatternBytes(5000, 9);
  ASSERT_TRUE(PutFile(u"\\kept", bytes));
  const ULONG streams = InCore([&] {
    udfm::UdfVolume* v = udfm::VolumeOf(Drive());
    return v->Partition0()->Start + v->StreamDirectoryIcb.Block;
  });
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  {
    // A byte of the entry's identifiers changed: the entry's checksum no longer holds.
    std::fstream image(ImagePath(), std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(std::streamoff(streams) * 2048 + sizeof(udf::ExtendedFileEntry) + 40);
    image.put(char(0x5A));
    ASSERT_TRUE(image.good());
  }
  ASSERT_TRUE(Reinsert());
  EXPECT_TRUE(Recognized());
  EXPECT_FALSE(Writable());
  EXPECT_EQ(bytes, GetFile(u"\\kept"));
}

INSTANTIATE_TEST_SUITE_P(Revisions, DefectHarvest,
                         ::testing::Values(RevisionCase{"UDF200", false, udf::UDF_REVISION_200},
                                           RevisionCase{"UDF150", true, udf::UDF_REVISION_150}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
