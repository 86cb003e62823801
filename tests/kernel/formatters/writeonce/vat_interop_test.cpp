// Allocation tables another tool records: write-once volumes made by mkudffs are found by the
// mount's search, and their tables map the volume's file set and root.
#include <gtest/gtest.h>

#include <string>

#include "mkudffs_volume.h"
#include "temp_folder.h"
#include "vat_disc.h"

namespace {

using namespace udfa;
using namespace udfa::test;

// Copies an image's non-zero blocks to the in-memory disc, takes the partition start from the
// image's own descriptors and binds the layout with the block after the last non-zero one as the
// next writable. The mount's search then runs on that state and leaves its results in Fields,
// Table() and the disc's recovery counter. Layout and budget must be bound before the search,
// which works through them.
constexpr ULONG kImageBlocks = 8192;
constexpr ULONG kAnchorBlock = 256;

struct MkudffsCase {
  const char* Media;
  const char* Revision;
  bool ReadOnly;  // 1.50 tables are read-only (1.50 writing is not configured)
};

class MkudffsTableTest : public RecordedVatFixture, public testing::WithParamInterface<MkudffsCase> {};

// The partition's start as the main descriptor sequence gives it.
ULONG PartitionStart(MemoryDisc& Disc) {
  Block block(kBlock);
  if (!Disc.ReadBlock(kAnchorBlock, block.data())) return kNoBlock;
  udf::AnchorVolumeDescriptorPointer anchor;
  std::memcpy(&anchor, block.data(), sizeof(anchor));
  udf::ExtentAd main = anchor.MainVolumeDescriptorSequence;
  // Takes the first partition descriptor that checks for the block it was read from. A sequence of
  // 32768 bytes gives 16 blocks to try; an unreadable one ends the walk with kNoBlock.
  for (ULONG i = 0; i < main.Length / kBlock; i++) {
    if (!Disc.ReadBlock(main.Location + i, block.data())) return kNoBlock;
    if (udf::CheckDescriptor(block.data(), kBlock, main.Location + i, udf::TAG_PARTITION) == udf::DESCRIPTOR_OK)
      return reinterpret_cast<udf::PartitionDescriptor*>(block.data())->PartitionStartingLocation;
  }
  return kNoBlock;
}

TEST_P(MkudffsTableTest, TableIsFoundAndMapsTheVolume) {
  const MkudffsCase& c = GetParam();
  testtools::TempFolder folder;
  std::vector<uint8_t> image = testtools::MkudffsVolume(
      folder.Path + "/volume.udf", std::string("--media-type=") + c.Media + " --udfrev=" + c.Revision, kImageBlocks);
  ASSERT_EQ(size_t(kImageBlocks) * kBlock, image.size());
  // SetUp has already recorded the fixture's own file set and root; left in place, they would show
  // through where the image has zero blocks.
  Disc.Blocks.clear();
  ULONG writtenEnd = 0;
  for (ULONG b = 0; b < kImageBlocks; b++) {
    Block bytes(image.begin() + size_t(b) * kBlock, image.begin() + size_t(b + 1) * kBlock);
    // MemoryDisc reads absent blocks as zeros, so nothing is lost by skipping them.
    if (udf::IsFilledWith(bytes.data(), kBlock, 0)) continue;
    Disc.Write(b, bytes);
    writtenEnd = b + 1;
  }
  ULONG start = PartitionStart(Disc);
  ASSERT_LT(start, writtenEnd);

  Bind(kImageBlocks, writtenEnd, start);
  Layout.WrittenEnd = Layout.RecordedEnd = writtenEnd;
  Layout.SessionStart = 0;
  VatSearch search = Search();
  ASSERT_TRUE(FindVirtualAllocationTable(search, false));
  // The location counts from the partition start: a start of 300 and a written end of 1000 would
  // give 699.
  EXPECT_EQ(writtenEnd - 1 - start, Fields.VatIcbLocation) << "the last written block";
  EXPECT_EQ(0u, Disc.RecoveryTotal);
  EXPECT_GE(Table().Count(), 2u);
  EXPECT_EQ(c.ReadOnly, Fields.ReadOnly);
  EXPECT_TRUE(Fields.Clean);
}

INSTANTIATE_TEST_SUITE_P(WriteOnceMedia, MkudffsTableTest,
                         testing::Values(MkudffsCase{"cdr", "1.50", true}, MkudffsCase{"cdr", "2.01", false},
                                         MkudffsCase{"dvdr", "1.50", true}, MkudffsCase{"dvdr", "2.00", false},
                                         MkudffsCase{"dvdr", "2.01", false}, MkudffsCase{"bdr", "2.50", false},
                                         MkudffsCase{"bdr", "2.60", false}),
                         [](const testing::TestParamInfo<MkudffsCase>& info) {
                           std::string name = std::string(info.param.Media) + "_" + info.param.Revision;
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "cdr" with "2.01" becomes cdr_2_01.
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

}  // namespace
