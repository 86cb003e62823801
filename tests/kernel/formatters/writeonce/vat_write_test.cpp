// The allocation table appended at a write-back: where its blocks land, and that the next
// mount reads back what was written.
#include <gtest/gtest.h>

#include "vat_disc.h"
#include "vat/vat_write.h"

namespace {

using namespace udfa;
using namespace udfa::test;

constexpr ULONG kPacket = 16;
constexpr ULONG kAppendFrom = kStart + 37;  // inside a packet

struct WriteCase {
  USHORT Revision;
  ULONG Entries;
  ULONG BodyBlocks;
};

class VatWriteTest : public RecordedVatFixture {
 protected:
  void SetUp() override {
    RecordedVatFixture::SetUp();
    WriterLayout.NextWritable = kAppendFrom;
    WriterLayout.PacketBlocks = kPacket;
    Writer->Bind(kStart);
    WriterFields.NextUniqueId = 77;
    WriterFields.NumberOfFiles = 5;
    WriterFields.NumberOfDirectories = 2;
  }
  bool Write(ULONG* EntryBlock) {
    VatWrite w{&Disc, Writer.get(), &WriterFields, WriterIcb.data(), Label, 1700000000, 1600000000, 0, 1};
    return WriteVatToMedium(w, EntryBlock);
  }

  VatVolumeFields WriterFields;
  std::vector<UCHAR> WriterIcb = std::vector<UCHAR>(kBlock);
};

class VatWriteFormTest : public VatWriteTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(VatWriteFormTest, EntryEndsAPacketAndTheNextMountReadsTheTable) {
  const WriteCase& c = GetParam();
  FillSource(c.Entries, c.Revision);
  ULONG entry = 0;
  ASSERT_TRUE(Write(&entry));
  EXPECT_TRUE(WriterFields.Clean);
  EXPECT_EQ(0u, (kStart + entry + 1) % kPacket) << "the entry is the last block of its packet";
  EXPECT_EQ(kStart + entry + 1, WriterLayout.NextWritable);
  // Body blocks first, then filler, then the entry: nothing else was appended.
  ASSERT_EQ(kStart + entry + 1 - kAppendFrom, Disc.Appended.size());
  for (ULONG i = 0; i < Disc.Appended.size(); i++) EXPECT_EQ(kAppendFrom + i, Disc.Appended[i]);

  ASSERT_TRUE(Find(entry));
  ASSERT_EQ(c.Entries, Table().Count());
  for (ULONG i = 0; i < c.Entries; i++) ASSERT_EQ(Writer->Views.Vat.ReadEntry(i), Table().ReadEntry(i)) << i;
  EXPECT_EQ(78u, Fields.NextUniqueId);
  EXPECT_EQ(c.BodyBlocks + 1, Writer->Views.Vat.Blocks());
  if (c.Revision >= udf::UDF_REVISION_200) {
    EXPECT_EQ(5u, Fields.NumberOfFiles);
  }

  // Nothing changed: the next write-back appends only the entry, at the next packet's end.
  Disc.Appended.clear();
  ULONG again = 0;
  ASSERT_TRUE(Write(&again));
  EXPECT_EQ(entry + kPacket, again);
  EXPECT_EQ(kPacket, Disc.Appended.size()) << "filler and the entry, no body";
  Fields = VatVolumeFields{};
  ASSERT_TRUE(Find(again));
  EXPECT_EQ(c.Entries, Table().Count());
  EXPECT_EQ(Writer->Views.Vat.ReadEntry(c.Entries - 1), Table().ReadEntry(c.Entries - 1));
}

INSTANTIATE_TEST_SUITE_P(Forms, VatWriteFormTest,
                         testing::Values(WriteCase{udf::UDF_REVISION_150, 5, 0},
                                         WriteCase{udf::UDF_REVISION_150, 3000, 6},
                                         WriteCase{udf::UDF_REVISION_200, 431, 1},
                                         WriteCase{udf::UDF_REVISION_201, 20, 0}));

TEST_F(VatWriteTest, EntryAtAPacketEndNeedsNoFiller) {
  WriterLayout.NextWritable = kStart + 47;  // the last block of a packet
  FillSource(5, udf::UDF_REVISION_200);
  ULONG entry = 0;
  ASSERT_TRUE(Write(&entry));
  EXPECT_EQ(47u, entry);
  EXPECT_EQ(1u, Disc.Appended.size());
  EXPECT_EQ(kPacket - 1, BlocksBeforePacketEnd(WriterLayout)) << "the next write-back fills a whole packet";
}

// A 2.60 volume written here stays one: the header written back asks the write revisions the
// one read asked, never less.
TEST_F(VatWriteTest, WriteRevisionsOfTheVolumeAreKept) {
  FillSource(5, udf::UDF_REVISION_250);
  Writer->Views.Vat.MinimumWriteRevision = Writer->Views.Vat.MaximumWriteRevision = udf::UDF_REVISION_260;
  ULONG entry = 0;
  ASSERT_TRUE(Write(&entry));
  ASSERT_TRUE(Find(entry));
  EXPECT_EQ(udf::UDF_REVISION_250, Table().Revision);
  EXPECT_EQ(udf::UDF_REVISION_260, Table().MinimumWriteRevision);
  EXPECT_EQ(udf::UDF_REVISION_260, Table().MaximumWriteRevision);
  EXPECT_FALSE(Fields.ReadOnly);
}

// A CD track begins after its pregap and every flush adds link blocks, so the recorder's
// append point lies off the multiples of a packet: the entry ends the packet that starts
// there, the packet the writer writes, not a multiple of the packet length.
TEST_F(VatWriteTest, EntryEndsAPacketOfTheAppendPointsGrid) {
  WriterLayout.RecordedEnd = kStart + 39;
  WriterLayout.NextWritable = kStart + 41;
  FillSource(5, udf::UDF_REVISION_200);
  ULONG entry = 0;
  ASSERT_TRUE(Write(&entry));
  EXPECT_EQ(39u + kPacket - 1, entry);
  EXPECT_EQ(kPacket - 2, Disc.Appended.size());
}

}  // namespace
