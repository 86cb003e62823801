// Files' allocation maps against a per-block model: mapping ranges, growing, shrinking,
// joining contiguous entries and seeking.
#include <random>

#include "node_table_fixture.h"

namespace udf::test {
namespace {

// Checks the node table's map of a file's bytes to disc extents by changing it through an open
// access and reading the entries back. The fixture creates one file and holds its access for the
// whole test, so a test that ends the access begins it again before it returns. Entries reads the
// map entry by entry, and Flatten turns entries into single blocks, so that maps cut up
// differently still compare equal. The lists in which calls hand back replaced or freed extents
// are emptied by FromList or Clear before they are relied on again.
constexpr ULONG kBs = kTestBlockSize;

struct BlockMapping {
  ExtentKind Kind;
  ULONG Block;  // meaningless for unallocated blocks
  // The block number is ignored for unallocated blocks because Flatten counts it up from the
  // entry's Block even there: a hole of three blocks recorded at 0 gives 0, 1, 2, while the model
  // holds 0 for each.
  bool operator==(const BlockMapping& Other) const {
    return Kind == Other.Kind && (Kind == ExtentUnallocated || Block == Other.Block);
  }
};

class AllocationMaps : public NodeTableTest {
 protected:
  ULONG File = 0;
  NodeAccess Access{};

  void SetUp() override {
    NodeTableTest::SetUp();
    ASSERT_TRUE(Create(u"file", NODE_FILE, &File));
    ASSERT_TRUE(Table->BeginNodeAccess(File, &Access));
  }
  void TearDown() override {
    Table->EndNodeAccess(&Access, kEndAccessOnly);
    NodeTableTest::TearDown();
  }
  std::vector<Extent> Entries() {
    std::vector<Extent> out;
    for (ULONG i = 0; i < Table->ExtentCount(&Access); i++) {
      Extent e;
      EXPECT_TRUE(Table->GetExtentEntry(&Access, i, &e));
      out.push_back(e);
    }
    return out;
  }
  // A partly used last block counts as a whole one: an entry of one block and 10 bytes becomes two
  // mappings.
  static std::vector<BlockMapping> Flatten(const std::vector<Extent>& List) {
    std::vector<BlockMapping> out;
    for (const Extent& e : List)
      for (ULONG b = 0; b < DivideByBlockRoundUp(e.Length(), kBs); b++) out.push_back({e.Kind(), e.Block + b});
    return out;
  }
  // Copies the values out before clearing the list, so the caller's list is empty afterwards and
  // can be handed to the next call without old extents mixing in.
  static std::vector<Extent> FromList(ExtentList& List) {
    std::vector<Extent> out;
    for (ExtentNode* n = List.Head; n; n = n->Next) out.push_back(n->Value);
    List.Clear();
    return out;
  }
  static Extent Make(ExtentKind Kind, ULONG Block, ULONG Bytes) {
    Extent e;
    e.Partition = 0;
    e.Block = Block;
    e.SetLength(Bytes);
    e.SetKind(Kind);
    return e;
  }
};

TEST_F(AllocationMaps, GrowingByThreeGigabytesAppendsUnallocatedEntries) {
  ExtentList freed;
  // Three entries of the largest length cannot hold 3 GiB, so a fourth takes the remainder.
  // Nothing was mapped before, hence nothing is freed.
  ASSERT_TRUE(Table->SetFileSize(&Access, 3ULL << 30, &freed));
  EXPECT_EQ(freed.Head, nullptr);
  std::vector<Extent> entries = Entries();
  ASSERT_EQ(entries.size(), 4u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(entries[i].Length(), kMaxExtentBytes);
    EXPECT_EQ(entries[i].Kind(), ExtentUnallocated);
  }
  EXPECT_EQ(entries[3].Length(), (3ULL << 30) - 3ULL * kMaxExtentBytes);
  EXPECT_EQ(Access.Header.TotalLength, 3ULL << 30);
  // Read while the access is still open: the new size has to be in the node itself already, not
  // only in the access's copy of the header.
  NodeHeader h;
  ASSERT_TRUE(Table->ReadNode(File, &h, nullptr, false));
  EXPECT_EQ(h.Size, 3ULL << 30);
}

TEST_F(AllocationMaps, RandomMappingMatchesABlockModel) {
  // A fixed seed and plain remainders instead of distributions give the same steps on every run,
  // so the step number in a failure message leads back to the same case.
  std::mt19937 random(5);
  const ULONG blocks = 300;
  ExtentList freed;
  ASSERT_TRUE(Table->SetFileSize(&Access, ULONGLONG(blocks) * kBs, &freed));
  std::vector<BlockMapping> model(blocks, {ExtentUnallocated, 0});
  // The first fresh range starts at 5100 and the next at 5200. With at most 40 blocks in a range,
  // two successive fresh ones cannot touch on disc by accident.
  ULONG nextPhysical = 5000;
  for (int step = 0; step < 400; step++) {
    ULONG first = random() % blocks;
    // The count is at least 1 and ends at the file's last block at the latest: with first = 299 it
    // can only be 1.
    ULONG count = 1 + random() % std::min<ULONG>(40, blocks - first);
    // Sometimes right after what precedes it on disc, so that entries join.
    ULONG physical = random() % 3 == 0 && first > 0 && model[first - 1].Kind == ExtentRecorded
                         ? model[first - 1].Block + 1
                         : (nextPhysical += 100);
    ExtentKind kind = random() % 4 == 0 ? ExtentAllocated : ExtentRecorded;
    ExtentList replaced;
    ASSERT_TRUE(Table->MapRange(&Access, ULONGLONG(first) * kBs, Make(kind, physical, count * kBs), &replaced)) << step;
    // Saved before the model is updated, because MapRange must hand back exactly what the range
    // held, in file order. Unallocated blocks are included, unlike the extents SetFileSize frees.
    std::vector<BlockMapping> old(model.begin() + first, model.begin() + first + count);
    ASSERT_EQ(Flatten(FromList(replaced)), old) << step;
    for (ULONG b = 0; b < count; b++) model[first + b] = {kind, physical + b};
    std::vector<Extent> entries = Entries();
    ASSERT_EQ(Flatten(entries), model) << step;
    // Normalised: no two neighbours that could have been one entry.
    for (size_t i = 0; i + 1 < entries.size(); i++) {
      const Extent &a = entries[i], &b = entries[i + 1];
      bool joinable = a.Kind() == b.Kind() && b.Block == a.Block + a.Length() / kBs &&
                      a.Length() + b.Length() <= kMaxExtentBytes;
      ASSERT_FALSE(joinable) << step << " entry " << i;
    }
    // Seeking finds the entry that holds a random byte.
    ULONGLONG offset = random() % (ULONGLONG(blocks) * kBs);
    AllocationEntry found;
    ASSERT_TRUE(Table->SeekExtent(&Access, offset, &found));
    ASSERT_LE(found.FileOffset, offset);
    ASSERT_LT(offset, found.FileOffset + found.Value.Length());
    // The distance into the entry selects the disc block: an entry that starts at file block 10
    // and disc block 5100 puts a byte of file block 12 in 5102.
    ASSERT_TRUE(BlockMapping({found.Value.Kind(), found.Value.Block + ULONG((offset - found.FileOffset) / kBs)}) ==
                model[offset / kBs]);
  }
  AllocationEntry none;
  // The range of valid offsets is half open, so the file size itself is already past the last
  // entry.
  EXPECT_FALSE(Table->SeekExtent(&Access, ULONGLONG(blocks) * kBs, &none));
}

TEST_F(AllocationMaps, MapRangeRefusesMisalignedOrOverlongRanges) {
  ExtentList freed, replaced;
  // The 100 extra bytes leave a partly used eleventh block, the one place where a range that is
  // not a whole number of blocks is acceptable.
  ASSERT_TRUE(Table->SetFileSize(&Access, 10 * kBs + 100, &freed));
  EXPECT_FALSE(Table->MapRange(&Access, 100, Make(ExtentRecorded, 7, kBs), &replaced));
  EXPECT_FALSE(Table->MapRange(&Access, 0, Make(ExtentRecorded, 7, 11 * kBs + 100), &replaced));
  EXPECT_FALSE(Table->MapRange(&Access, 0, Make(ExtentRecorded, 7, 100), &replaced));  // short, not at the end
  EXPECT_TRUE(Table->MapRange(&Access, 10 * kBs, Make(ExtentRecorded, 7, 100), &replaced));  // the tail
  replaced.Clear();
}

TEST_F(AllocationMaps, ShrinkingFreesRecordedBlocksOnlyAndGrowingFillsTheLastBlock) {
  ExtentList list;
  ASSERT_TRUE(list.PushBack(Make(ExtentRecorded, 100, 4 * kBs)));
  ASSERT_TRUE(list.PushBack(Make(ExtentUnallocated, 0, 4 * kBs)));
  ASSERT_TRUE(list.PushBack(Make(ExtentAllocated, 300, 2 * kBs)));
  // SetExtentList takes the file's id and not an access, so the open one is given up first; the
  // access begun afterwards works on the new entries.
  ASSERT_TRUE(Table->EndNodeAccess(&Access, kEndAccessOnly));
  ASSERT_TRUE(Table->SetExtentList(File, list, NODE_CHANGED));
  list.Clear();
  ASSERT_TRUE(Table->BeginNodeAccess(File, &Access));
  ExtentList freed;
  // The remaining kBs + 10 bytes still need two blocks, 100 and 101, so the cut falls before 102.
  // Allocated space is freed like recorded space, though it holds no data yet.
  ASSERT_TRUE(Table->SetFileSize(&Access, kBs + 10, &freed));
  std::vector<Extent> f = FromList(freed);
  // Blocks 102 and 103 of the first entry and the allocated extent; the unallocated one owns none.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Block, 102u);
  EXPECT_EQ(f[0].Length(), 2 * kBs);
  EXPECT_EQ(f[1].Block, 300u);
  std::vector<Extent> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Length(), kBs + 10);
  // Growing inside the last block only: the next access sees the new length.
  ASSERT_TRUE(Table->SetFileSize(&Access, kBs + 100, &freed));
  ASSERT_TRUE(Table->EndNodeAccess(&Access, kEndAccessOnly));
  ASSERT_TRUE(Table->BeginNodeAccess(File, &Access));
  EXPECT_EQ(Access.Header.TotalLength, kBs + 100);
  EXPECT_EQ(Entries()[0].Length(), kBs + 100);
  // The file grows from kBs + 100 bytes to three blocks: the first entry is filled up to two
  // blocks, and only the third needs a new unallocated entry.
  ASSERT_TRUE(Table->SetFileSize(&Access, 3 * kBs, &freed));
  entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Length(), 2 * kBs);  // grew into the rest of its last block
  EXPECT_EQ(entries[1].Kind(), ExtentUnallocated);
  ASSERT_TRUE(Table->SetFileSize(&Access, 0, &freed));
  // The list was emptied after the first shrink and growing adds nothing to it, so the one extent
  // is the recorded pair of blocks; the unallocated entry is not reported.
  EXPECT_EQ(FromList(freed).size(), 1u);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AllocationMaps, ContinuationBlocksAndAccessRules) {
  ASSERT_TRUE(Table->AddAedBlock(&Access, 77));
  ASSERT_TRUE(Table->AddAedBlock(&Access, 88));
  ULONG block;
  ASSERT_TRUE(Table->GetAedBlock(&Access, 1, &block));
  EXPECT_EQ(block, 88u);
  // Removing an entry closes the gap: 88 moves from index 1 to 0, and index 1 no longer exists.
  ASSERT_TRUE(Table->RemoveAedBlock(&Access, 0));
  ASSERT_TRUE(Table->GetAedBlock(&Access, 0, &block));
  EXPECT_EQ(block, 88u);
  EXPECT_FALSE(Table->GetAedBlock(&Access, 1, &block));
  // Ending with mode 2 marks the file changed and queues it; a failed begin ends as a no-op.
  DrainQueue();
  ASSERT_TRUE(Table->EndNodeAccess(&Access, NODE_CHANGED));
  EXPECT_EQ(Access.Id, -1);
  NodeHeader h;
  ASSERT_TRUE(Table->ReadNode(File, &h, nullptr, false));
  EXPECT_EQ(h.State, ULONG(NODE_CHANGED));
  EXPECT_TRUE(h.Attributes & NODE_ARCHIVE);
  // The queue was drained just before the access ended, so the single id can only come from ending
  // it with NODE_CHANGED.
  EXPECT_EQ(DrainQueue(), std::vector<ULONG>{File});
  NodeAccess failed;
  EXPECT_FALSE(Table->BeginNodeAccess(9999, &failed));
  EXPECT_TRUE(Table->EndNodeAccess(&failed, NODE_CHANGED));
  ASSERT_TRUE(Table->BeginNodeAccess(File, &Access));  // the lock was given back
}

}  // namespace
}  // namespace udf::test
