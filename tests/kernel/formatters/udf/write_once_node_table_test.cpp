// The node table as write-once media use it: changed nodes and grown files counted in a space
// budget, 8.3 aliases made on demand with tails unique in their folder, and the flags the
// table leaves to its callers.
#include <udf/names.h>
#include <udf/path_names.h>

#include <map>
#include <vector>

#include "node_table_fixture.h"

namespace udf::test {
namespace {

constexpr ULONG kBs = kTestBlockSize;

// A budget of Limit blocks shared by the two reserves the table uses.
struct ModelBudget : NodeSpaceBudget {
  ULONGLONG Limit = ~0ull;
  ULONG NodeBlocks = 0;
  ULONG Allocated = 0;

  bool Take(ULONG& Reserve, ULONG Blocks) {
    if (ULONGLONG(NodeBlocks) + Allocated + Blocks > Limit) {
      fscore::ReportException(RESULT_MEDIAFULL);
      return false;
    }
    Reserve += Blocks;
    return true;
  }
  void Give(ULONG& Reserve, ULONG Blocks) {
    EXPECT_LE(Blocks, Reserve) << "more given back than reserved";
    Reserve -= Blocks < Reserve ? Blocks : Reserve;
  }
  bool ReserveNodeBlocks(ULONG Blocks) override { return Take(NodeBlocks, Blocks); }
  void ReleaseNodeBlocks(ULONG Blocks) override { Give(NodeBlocks, Blocks); }
  bool ReserveAllocated(ULONG Blocks) override { return Take(Allocated, Blocks); }
  void ReleaseAllocated(ULONG Blocks) override { Give(Allocated, Blocks); }
};

class WriteOnceNodeTable : public NodeTableTest {
 protected:
  ModelBudget Budget;
  WriteOnceNodeTable() { TableBudget = &Budget; }

  std::u16string ShortName(ULONG Id) {
    WCHAR alias[kShortNameBufferCharacters];
    EXPECT_TRUE(Table->GetShortName(Id, alias));
    return alias;
  }
  // Empty records up to Id, so that the next node created gets that id.
  void SkipToId(ULONG Id) {
    while (Nodes.RecordCount() < Id) ASSERT_TRUE(Nodes.AppendRecord());
  }
  // The queue drained, with what each node had reserved.
  std::map<ULONG, ULONG> DrainReservations() {
    std::map<ULONG, ULONG> out;
    ULONG id, blocks;
    while (Table->PopQueuedNode(&id, &blocks)) out[id] = blocks;
    return out;
  }
};

TEST_F(WriteOnceNodeTable, ShortNamesAreMadeFromTheLongName) {
  struct Case {
    std::u16string name;
    ULONG id;
    std::u16string alias;
  };
  const Case cases[] = {
      {u"longfilename.text", 7, u"LONGFI~7.TEX"},
      {u"README.TXT", 8, u"README.TXT"},
      {u"readme2.txt", 9, u"README2.TXT"},  // only the case changed: no tail
      {u"my file.txt", 12, u"MYFIL~12.TXT"},
      {u"a b", 100000, u"AB~1"},  // an id that is 0 modulo 100000 takes 1
  };
  for (const Case& c : cases) {
    SkipToId(c.id);
    ULONG id;
    ASSERT_TRUE(Create(c.name, NODE_FILE, &id));
    ASSERT_EQ(id, c.id);
    EXPECT_EQ(ShortName(id), c.alias) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(Name(id), c.name);
  }
  EXPECT_EQ(ShortName(kRootNode), u"");
}

// The tail from the node id alone can name another alias of the folder; each alias is unique
// there and stays as it was given while nothing is renamed.
TEST_F(WriteOnceNodeTable, ShortNameTailIsUniqueInItsFolder) {
  // A sibling named exactly as the alias the id would give.
  ULONG literal, lossy;
  ASSERT_TRUE(Create(u"LONGFI~7.TEX", NODE_FILE, &literal));
  SkipToId(7);
  ASSERT_TRUE(Create(u"longfilename.text", NODE_FILE, &lossy));
  EXPECT_EQ(ShortName(literal), u"LONGFI~7.TEX");
  EXPECT_EQ(ShortName(lossy), u"LONGFI~8.TEX");

  // Two lossy siblings whose ids give the same tail, whichever is asked first.
  ULONG first, second;
  ASSERT_TRUE(Create(u"b", NODE_DIRECTORY));
  SkipToId(17);
  ASSERT_TRUE(Create(u"b/long name one.txt", NODE_FILE, &first));
  SkipToId(100017);
  ASSERT_TRUE(Create(u"b/long name two.txt", NODE_FILE, &second));
  const std::u16string secondAlias = ShortName(second);
  const std::u16string firstAlias = ShortName(first);
  EXPECT_NE(firstAlias, secondAlias);
  EXPECT_EQ(firstAlias, u"LONGN~17.TXT");
  EXPECT_EQ(ShortName(second), secondAlias);

  // A sibling named later exactly as an alias given takes it over.
  ULONG taken;
  ASSERT_TRUE(Create(u"b/" + firstAlias, NODE_FILE, &taken));
  EXPECT_EQ(ShortName(taken), firstAlias);
  const std::u16string moved = ShortName(first);
  EXPECT_NE(moved, firstAlias);
  EXPECT_NE(moved, secondAlias);
  EXPECT_EQ(TakeResult(), RESULT_SUCCESS);
}

TEST_F(WriteOnceNodeTable, QueueReservesEachNodesNextCopyInTheBudget) {
  ULONG file;
  ASSERT_TRUE(Create(u"f", NODE_FILE, &file));
  EXPECT_EQ(Budget.NodeBlocks, 2u);  // the file and the root
  ASSERT_TRUE(Table->UnqueueNode(file));
  EXPECT_EQ(Budget.NodeBlocks, 1u);
  EXPECT_EQ(DrainReservations(), (std::map<ULONG, ULONG>{{kRootNode, 1}}));
  EXPECT_EQ(Budget.NodeBlocks, 1u) << "the write-back gives back what it did not use";
  Budget.NodeBlocks = 0;

  // A directory that outgrows its entry block reserves its continuation and data blocks:
  // 40 identifiers of 64 bytes and the parent's 40 take 2 data blocks, 1 for their
  // descriptors and the entry's own.
  ULONG big;
  ASSERT_TRUE(Create(u"big", NODE_DIRECTORY, &big));
  auto name = [](int i) { return u"file-with-a-long-name-" + std::u16string{char16_t(u'0' + i / 10), char16_t(u'0' + i % 10)}; };
  for (int i = 0; i < 40; i++) ASSERT_TRUE(Create(u"big/" + name(i), NODE_FILE));
  EXPECT_EQ(Budget.NodeBlocks, 1u + 4u + 40u);
  // Shrinking back into its entry gives the difference back.
  for (int i = 5; i < 40; i++) ASSERT_TRUE(Table->DeletePath(TestPath(u"big/" + name(i))));
  EXPECT_EQ(Budget.NodeBlocks, 1u + 1u + 5u);
  std::map<ULONG, ULONG> reserved = DrainReservations();
  EXPECT_EQ(reserved[big], 1u);
  EXPECT_EQ(reserved.size(), 7u);

  // A queue emptied with the table reserves nothing further.
  ASSERT_TRUE(Table->QueueNode(big, 1));
  Table->Clear();
  EXPECT_FALSE(Table->HasQueuedNodes());
}

TEST_F(WriteOnceNodeTable, NodeShortOfBlocksStaysQueuedAndMediaFullIsReported) {
  Budget.Limit = 0;
  ULONG file;
  ASSERT_TRUE(Create(u"f", NODE_FILE, &file));
  EXPECT_EQ(TakeResult(), RESULT_MEDIAFULL);
  EXPECT_EQ(Budget.NodeBlocks, 0u);
  EXPECT_EQ(DrainReservations(), (std::map<ULONG, ULONG>{{kRootNode, 0}, {file, 0}}));
}

TEST_F(WriteOnceNodeTable, GrowingAFilePromisesItsBlocksAndCuttingBackReturnsThem) {
  ULONG file;
  ASSERT_TRUE(Create(u"f", NODE_FILE, &file));
  NodeAccess access;
  ASSERT_TRUE(Table->BeginNodeAccess(file, &access));
  struct Step {
    ULONGLONG size;
    ULONG promised;
  };
  const Step steps[] = {{10 * kBs, 10}, {3 * kBs + kBs / 2, 4}, {4 * kBs, 4}, {4 * kBs + 1, 5}, {0, 0}};
  for (const Step& s : steps) {
    ExtentList freed;
    ASSERT_TRUE(Table->SetFileSize(&access, s.size, &freed));
    EXPECT_EQ(freed.Count(), 0u);
    EXPECT_EQ(Budget.Allocated, s.promised) << s.size;
  }

  // Short of blocks, the file stays as it was.
  Budget.Limit = Budget.NodeBlocks + 3;
  ExtentList freed;
  EXPECT_FALSE(Table->SetFileSize(&access, 10 * kBs, &freed));
  EXPECT_EQ(TakeResult(), RESULT_MEDIAFULL);
  EXPECT_EQ(Budget.Allocated, 0u);
  EXPECT_EQ(access.Header.TotalLength, 0u);
  EXPECT_EQ(Table->ExtentCount(&access), 0u);
  ASSERT_TRUE(Table->EndNodeAccess(&access, kEndAccessOnly));

  // Recorded data ending inside its block: growth fills that block without a promise.
  Budget.Limit = ~0ull;
  ExtentList data;
  Extent recorded;
  recorded.Partition = 0;
  recorded.Block = 500;
  recorded.SetLength(100);
  ASSERT_TRUE(data.PushBack(recorded));
  ASSERT_TRUE(Table->SetExtentList(file, data, NODE_CHANGED));
  data.Clear();
  ASSERT_TRUE(Table->BeginNodeAccess(file, &access));
  ASSERT_TRUE(Table->SetFileSize(&access, 3 * kBs, &freed));
  EXPECT_EQ(Budget.Allocated, 2u);
  ASSERT_TRUE(Table->SetFileSize(&access, 100, &freed));
  EXPECT_EQ(Budget.Allocated, 0u);
  EXPECT_EQ(freed.Count(), 0u) << "the recorded block still holds the data";
  ASSERT_TRUE(Table->EndNodeAccess(&access, kEndAccessOnly));
}

// A growth whose entries run into a new page of the store, which cannot be had, leaves the
// file and the budget as they were. Maps of a range of lengths put the page's end among the
// entries the growth appends.
TEST_F(WriteOnceNodeTable, GrowthCutShortByMemoryGivesItsPromiseBack) {
  ULONG file;
  ASSERT_TRUE(Create(u"f", NODE_FILE, &file));
  ULONG failures = 0;
  for (ULONG blocks = 150; blocks < 175; blocks++) {
    ExtentList data;
    for (ULONG i = 0; i < blocks; i++) {
      Extent e;
      e.Partition = 0;
      e.Block = 1000 + 2 * i;
      e.SetLength(kBs);
      ASSERT_TRUE(data.PushBack(e));
    }
    ASSERT_TRUE(Table->SetExtentList(file, data, NODE_CHANGED));
    data.Clear();
    NodeAccess access;
    ASSERT_TRUE(Table->BeginNodeAccess(file, &access));
    ExtentList freed;
    NtPoolFailAfter(TAG4('R', 't', 'L', 'd'), 1);
    bool grown = Table->SetFileSize(&access, 3ull << 30, &freed);
    NtPoolFailAfter(0, 0);
    if (grown) {
      ASSERT_TRUE(Table->SetFileSize(&access, ULONGLONG(blocks) * kBs, &freed));
    } else {
      failures++;
    }
    EXPECT_EQ(freed.Count(), 0u);
    EXPECT_EQ(Budget.Allocated, 0u) << blocks;
    EXPECT_EQ(access.Header.TotalLength, ULONGLONG(blocks) * kBs) << blocks;
    EXPECT_EQ(Table->ExtentCount(&access), blocks) << blocks;
    ASSERT_TRUE(Table->EndNodeAccess(&access, kEndAccessOnly));
    NodeHeader h;
    ASSERT_TRUE(Table->ReadNode(file, &h, nullptr, false));
    EXPECT_NE(h.Size, 3ull << 30);
  }
  EXPECT_GT(failures, 0u);
}

TEST_F(WriteOnceNodeTable, FlagsAndLoadsLeftToTheCallers) {
  // No file is the non-allocatable space.
  ULONG special;
  ASSERT_TRUE(Create(u"Non-Allocatable Space", NODE_FILE, &special));
  NodeHeader h;
  ASSERT_TRUE(Table->ReadNode(special, &h, nullptr, false));
  EXPECT_FALSE(h.Attributes & NODE_NON_ALLOCATABLE);
  EXPECT_EQ(Volume.NonAllocatable, 0xFFFFFFFFu);

  // A new modification time queues the node without adding the archive bit.
  DrainReservations();
  ASSERT_TRUE(Table->SetNodeAttributes(special, 0xFF, 0, h.CreationTime, h.ModificationTime + 1, h.Size, true));
  ASSERT_TRUE(Table->ReadNode(special, &h, nullptr, false));
  EXPECT_FALSE(h.Attributes & NODE_ARCHIVE);
  EXPECT_EQ(DrainReservations(), (std::map<ULONG, ULONG>{{special, 1}}));

  // A node read from disc only when its unique id is asked for.
  ULONG loads = 0;
  Volume.Loader = [&](ULONG, const Extent&) {
    loads++;
    return true;
  };
  ULONG lazy;
  bool failedAfter;
  NodeValues values = Values(NODE_FILE, 900);
  values.UniqueId = 77;
  ASSERT_TRUE(Table->CreateInDirectory(kRootNode, u"lazy", values, 0, false, &lazy, &failedAfter));
  NodeInfo info;
  ASSERT_TRUE(Table->GetNodeInfo(lazy, &info, false));
  EXPECT_EQ(loads, 0u);
  EXPECT_EQ(std::u16string(info.LongName), u"lazy");
  EXPECT_EQ(info.UniqueId, 0u);
  ASSERT_TRUE(Table->GetNodeInfo(lazy, &info, true));
  EXPECT_EQ(loads, 1u);
  EXPECT_EQ(info.UniqueId, 77u);
}

// The ParseName walk answers the names as stored, whatever case the path was given in.
TEST_F(WriteOnceNodeTable, PathWalkAnswersStoredNames) {
  ASSERT_TRUE(Create(u"Dir", NODE_DIRECTORY));
  ASSERT_TRUE(Create(u"Dir/File.txt", NODE_FILE));
  std::vector<std::u16string> names;
  auto visit = [](const WCHAR* Component, const WCHAR*, PVOID Context) {
    static_cast<std::vector<std::u16string>*>(Context)->push_back(Component);
  };
  EXPECT_TRUE(ParsePathNames(*Table, TestPath(u"dir/FILE.TXT"), visit, &names));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Dir", u"File.txt"}));
  names.clear();
  EXPECT_FALSE(ParsePathNames(*Table, TestPath(u"Dir/File.txt/more"), visit, &names));
  EXPECT_FALSE(ParsePathNames(*Table, TestPath(u"Dir/none"), visit, &names));
  EXPECT_EQ(TakeResult(), RESULT_SUCCESS);
}

}  // namespace
}  // namespace udf::test
