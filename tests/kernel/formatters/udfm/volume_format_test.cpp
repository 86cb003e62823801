// Formats of each rewritable medium, written to the emulated recorder's image and read back by
// udfinfo, which must accept the volume and report its label and revision.
#include <udf/descriptor_reader.h>

#include <string>

#include "mkudffs_volume.h"
#include "sequences/format_plan.h"
#include "udf_machine.h"

namespace {

using namespace udf;
using namespace udfm;

constexpr WCHAR kLabel[] = u"FormatTest";

class FormattedVolume : public UdfMachine {
 protected:
  // A blank medium of the kind, its format started as the mount entry starts it.
  void StartBlank(const char* Medium) {
    Start(Medium);
    ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
  }

  // Formats the medium in the drive with the revision; true when the format succeeded.
  bool Format(USHORT Revision) {
    bool ok = false;
    InCore([&] {
      Volume->Revision = Revision;
      ok = Volume->Format(kLabel);
    });
    return ok;
  }
};

struct FormatCase {
  const char* Medium;
  USHORT Revision;
  const char* RevisionText;
};

class FormatOfMedium : public FormattedVolume, public ::testing::WithParamInterface<FormatCase> {};

// Needs the block writer and the entry writers (not in main yet).
TEST_P(FormatOfMedium, DISABLED_GivesAVolumeUdfinfoAccepts) {
  const FormatCase& c = GetParam();
  StartBlank(c.Medium);
  ASSERT_TRUE(Format(c.Revision));
  EXPECT_EQ(1, Volume->OwnImplementation);
  EXPECT_EQ(INTEGRITY_CLOSED, Volume->IntegrityType);
  DropVolume();
  ASSERT_TRUE(testtools::UdfToolsPresent()) << "udftools not installed";
  std::string info = testtools::ToolOutput("udfinfo " + ImagePath());
  ASSERT_FALSE(info.empty()) << "udfinfo refused the volume on " << c.Medium;
  EXPECT_NE(std::string::npos, info.find("\nlabel=FormatTest\n")) << info;
  EXPECT_NE(std::string::npos, info.find(std::string("\nudfrev=") + c.RevisionText + "\n")) << info;
  EXPECT_NE(std::string::npos, info.find("\nintegrity=closed\n")) << info;
  EXPECT_NE(std::string::npos, info.find("\nhardwriteprotect=no\n")) << info;
}

INSTANTIATE_TEST_SUITE_P(Media, FormatOfMedium,
                         ::testing::Values(FormatCase{"DVD-RW", UDF_REVISION_200, "2.00"},
                                           FormatCase{"DVD-RW", UDF_REVISION_150, "1.50"}));

// Needs the block writer and the entry writers (not in main yet).
TEST_F(FormattedVolume, DISABLED_DefectInsideTheFuturePartitionStaysUsed) {
  StartBlank("DVD-RW");
  constexpr ULONG kDefect = 20000;  // a packet well inside where the partition goes
  InCore([&] { Table()->MarkFrameBad(Cache(), 0, kDefect); });
  ASSERT_TRUE(Format(UDF_REVISION_150));
  PartitionSpace* partition = Volume->Partition0();
  ASSERT_NE(nullptr, partition);
  ULONG block = kDefect - partition->Start;
  InCore([&] { EXPECT_EQ(0u, partition->GetBitmapWord(block)) << "the defect's packet must stay used"; });
  NodeAccess access;
  Extent first;
  bool found = false;
  InCore([&] {
    ASSERT_TRUE(Volume->Nodes->BeginNodeAccess(Volume->NonAllocatableNode, &access));
    found = Volume->Nodes->GetExtentEntry(&access, 0, &first);
    Volume->Nodes->EndNodeAccess(&access, kEndAccessOnly);
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(block, first.Block);
  EXPECT_EQ(ExtentAllocated, first.Kind());
}

}  // namespace
