// The node table: names at their limits, creation, deletion, rename and move against a model
// tree, the queue of changed nodes and the reading of trees that loop or run deep.
#include <udf/names.h>

#include <map>
#include <set>
#include <random>

#include "node_table_fixture.h"

namespace udf::test {
namespace {

TEST_F(NodeTableTest, NameLengthLimits) {
  struct Case {
    std::u16string name;
    bool accepted;
  };
  std::u16string wide(127, u'a');
  wide[5] = u'\u0142';
  const Case cases[] = {{std::u16string(254, u'n'), true},
                        {std::u16string(255, u'n'), false},
                        {wide, true},
                        {wide + u"b", false}};
  for (const Case& c : cases) {
    ULONG before = Nodes.RecordCount();
    EXPECT_EQ(Create(c.name, NODE_FILE), c.accepted) << c.name.size();
    EXPECT_EQ(TakeResult(), c.accepted ? RESULT_SUCCESS : RESULT_NAMETOOLONG) << c.name.size();
    if (!c.accepted) {
      EXPECT_EQ(Nodes.RecordCount(), before);
    }
  }
}

TEST_F(NodeTableTest, CreatingAnExistingNameChangesNothing) {
  ASSERT_TRUE(Create(u"dir", NODE_DIRECTORY));
  ASSERT_TRUE(Create(u"dir/File.txt", NODE_FILE));
  ULONG records = Nodes.RecordCount();
  std::vector<ULONG> children = Children(1);
  EXPECT_FALSE(Create(u"dir/FILE.TXT", NODE_FILE));
  EXPECT_EQ(TakeResult(), RESULT_SUCCESS) << "a name collision reports no code";
  EXPECT_EQ(Nodes.RecordCount(), records);
  EXPECT_EQ(Children(1), children);
}

TEST_F(NodeTableTest, NonAllocatableSpaceIsMarkedInTheRootOnly) {
  ULONG inRoot, inDir;
  ASSERT_TRUE(Create(u"Non-Allocatable Space", NODE_FILE, &inRoot));
  ASSERT_TRUE(Create(u"dir", NODE_DIRECTORY));
  ASSERT_TRUE(Create(u"dir/Non-Allocatable Space", NODE_FILE, &inDir));
  NodeHeader h;
  ASSERT_TRUE(Table->ReadNode(inRoot, &h, nullptr, false));
  EXPECT_TRUE(h.Attributes & NODE_NON_ALLOCATABLE);
  EXPECT_EQ(Volume.NonAllocatable, inRoot);
  ASSERT_TRUE(Table->ReadNode(inDir, &h, nullptr, false));
  EXPECT_FALSE(h.Attributes & NODE_NON_ALLOCATABLE);
}

TEST_F(NodeTableTest, DeletingChildrenTrimsSlotsAndReusesThem) {
  ULONG dir, a, b, c;
  ASSERT_TRUE(Create(u"d", NODE_DIRECTORY, &dir));
  ASSERT_TRUE(Create(u"d/a", NODE_FILE, &a));
  ASSERT_TRUE(Create(u"d/b", NODE_FILE, &b));
  ASSERT_TRUE(Create(u"d/c", NODE_FILE, &c));
  ASSERT_TRUE(Table->DeletePath(TestPath(u"d/b")));
  EXPECT_EQ(Children(dir), (std::vector<ULONG>{a, 0, c}));
  ULONG f;
  ASSERT_TRUE(Create(u"d/f", NODE_FILE, &f));
  EXPECT_EQ(Children(dir), (std::vector<ULONG>{a, f, c}));  // the emptied slot is filled first
  ASSERT_TRUE(Table->DeletePath(TestPath(u"d/f")));
  ASSERT_TRUE(Table->DeletePath(TestPath(u"d/c")));
  EXPECT_EQ(Children(dir), (std::vector<ULONG>{a}));  // the last slot goes with the empty one before it
  ULONG e;
  ASSERT_TRUE(Create(u"d/e", NODE_FILE, &e));
  EXPECT_EQ(Children(dir), (std::vector<ULONG>{a, e}));
  EXPECT_FALSE(Table->DeletePath(TestPath(u"d")));  // not empty
  ASSERT_TRUE(Table->DeletePath(TestPath(u"d/a")));
  ASSERT_TRUE(Table->DeletePath(TestPath(u"d/e")));
  EXPECT_TRUE(Children(dir).empty());
  EXPECT_FALSE(Exists(u"d/a"));
  ASSERT_TRUE(Table->DeletePath(TestPath(u"d")));
  NodeHeader h;
  EXPECT_FALSE(Table->ReadNode(dir, &h, nullptr, false));  // cut to nothing
}

TEST_F(NodeTableTest, MovedNodeIsFoundUnderItsNewNameInItsNewParent) {
  ULONG file;
  ASSERT_TRUE(Create(u"from", NODE_DIRECTORY));
  ASSERT_TRUE(Create(u"to", NODE_DIRECTORY));
  // Names that sort on either side of the moved node's old and new names.
  for (auto n : {u"to/aaa", u"to/mmm", u"to/zzz", u"from/bbb", u"from/yyy"}) ASSERT_TRUE(Create(n, NODE_FILE));
  ASSERT_TRUE(Create(u"from/old", NODE_FILE, &file));
  bool failedAfter = true;
  ASSERT_TRUE(Table->Rename(TestPath(u"to/zz-new"), TestPath(u"from/old"), &failedAfter));
  EXPECT_FALSE(failedAfter);
  ULONG found;
  EXPECT_TRUE(Exists(u"to/zz-new", &found));
  EXPECT_EQ(found, file);
  EXPECT_TRUE(Exists(u"to/ZZ-NEW"));
  EXPECT_FALSE(Exists(u"from/old"));
  EXPECT_FALSE(Exists(u"to/old"));
  for (auto n : {u"to/aaa", u"to/mmm", u"to/zzz", u"from/bbb", u"from/yyy"}) EXPECT_TRUE(Exists(n)) << (char)n[3];
  NodeHeader h;
  ASSERT_TRUE(Table->ReadNode(file, &h, nullptr, false));
  EXPECT_EQ(h.Depth, 2u);
  ULONG to;
  ASSERT_TRUE(Exists(u"to", &to));
  EXPECT_EQ(h.Parent, to);
}

TEST_F(NodeTableTest, RenameRefusals) {
  ASSERT_TRUE(Create(u"a", NODE_DIRECTORY));
  ASSERT_TRUE(Create(u"a/b", NODE_DIRECTORY));
  ASSERT_TRUE(Create(u"a/f", NODE_FILE));
  struct Case {
    const char* what;
    std::u16string to, from;
    ULONG result;
  };
  const Case refused[] = {
      {"below itself", u"a/b/a", u"a", RESULT_SUCCESS},
      {"taken", u"a/B", u"a/f", RESULT_SUCCESS},
      {"too long", u"a/" + std::u16string(255, u'x'), u"a/f", RESULT_NAMETOOLONG},
      {"no such parent", u"missing/x", u"a/f", RESULT_SUCCESS},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(Table->Rename(TestPath(c.to), TestPath(c.from), nullptr)) << c.what;
    EXPECT_EQ(TakeResult(), c.result) << c.what;
  }
  ASSERT_TRUE(Table->Rename(TestPath(u"a/F"), TestPath(u"a/f"), nullptr));  // only the case changes
  EXPECT_EQ(TakeResult(), RESULT_SUCCESS);
  ULONG f;
  ASSERT_TRUE(Exists(u"a/f", &f));
  EXPECT_EQ(Name(f), u"F");
}

TEST_F(NodeTableTest, RenameThatCannotWriteTheNameLeavesTheNodeInPlace) {
  ULONG file, d2;
  ASSERT_TRUE(Create(u"d1", NODE_DIRECTORY));
  ASSERT_TRUE(Create(u"d1/short", NODE_FILE, &file));
  // Later records fill the page that holds it, so a longer name needs a new page; d2 comes
  // last, in a page with room for one more child.
  for (int i = 0; i < 60; i++)
    ASSERT_TRUE(Create(u"d1/filler" + std::u16string{char16_t(u'0' + i / 10), char16_t(u'0' + i % 10)}, NODE_FILE));
  ASSERT_TRUE(Create(u"d2", NODE_DIRECTORY, &d2));
  std::u16string longName(254, u'L');
  for (const char16_t* target : {u"d2/", u"d1/"}) {  // a move, then a rename in place
    bool failedAfter = false;
    NtPoolFailAfter(TAG4('R', 't', 'L', 'd'), 1);
    EXPECT_FALSE(Table->Rename(TestPath(target + longName), TestPath(u"d1/short"), &failedAfter));
    NtPoolFailAfter(0, 0);
    EXPECT_TRUE(failedAfter);
    EXPECT_EQ(TakeResult(), RESULT_SUCCESS) << "the caller reports the lack of memory";
    ULONG found;
    EXPECT_TRUE(Exists(u"d1/short", &found));
    EXPECT_EQ(found, file);
    EXPECT_EQ(Name(file), u"short");
    EXPECT_FALSE(Exists(target + longName));
    for (ULONG child : Children(d2)) EXPECT_EQ(child, 0u);
  }
}

// Random creates, deletes, renames, moves and map edits against a model of paths, with the
// queue of changed nodes checked after every step.
TEST_F(NodeTableTest, TreeMatchesAModelUnderRandomChanges) {
  std::mt19937 random(7);
  std::map<std::u16string, UCHAR> model;  // path -> kind
  auto directories = [&] {
    std::vector<std::u16string> dirs{u""};
    for (auto& [p, k] : model)
      if (k == NODE_DIRECTORY) dirs.push_back(p);
    return dirs;
  };
  auto join = [](const std::u16string& dir, const std::u16string& name) { return dir.empty() ? name : dir + u"/" + name; };
  auto under = [](const std::u16string& path, const std::u16string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == u'/';
  };
  const char16_t* names[] = {u"alpha", u"Beta", u"gamma", u"DELTA", u"eps", u"zeta", u"Eta", u"theta"};
  for (int step = 0; step < 600; step++) {
    auto dirs = directories();
    std::u16string dir = dirs[random() % dirs.size()];
    std::u16string path = join(dir, names[random() % 8]);
    bool exists = false;
    for (auto& [p, k] : model) exists |= CompareNames(p.c_str(), path.c_str()) != 0;
    switch (random() % 4) {
      case 0:
      case 1: {
        UCHAR kind = random() % 2 ? NODE_DIRECTORY : NODE_FILE;
        ASSERT_EQ(Create(path, kind), !exists) << step;
        if (!exists) model[path] = kind;
        break;
      }
      case 2: {
        if (!model.count(path)) break;
        bool empty = true;
        for (auto& [p, k] : model) empty &= !under(p, path);
        ASSERT_EQ(Table->DeletePath(TestPath(path)), empty) << step;
        if (empty) model.erase(path);
        break;
      }
      case 3: {
        if (model.empty()) break;
        auto it = model.begin();
        std::advance(it, random() % model.size());
        std::u16string from = it->first;
        bool ok = !exists && path != from && !under(path, from);
        if (CompareNames(path.c_str(), from.c_str())) ok = true;  // a change of case only
        bool failedAfter;
        ASSERT_EQ(Table->Rename(TestPath(path), TestPath(from), &failedAfter), ok) << step;
        if (!ok) break;
        std::map<std::u16string, UCHAR> moved;
        for (auto& [p, k] : model) {
          if (p == from) moved[path] = k;
          else if (under(p, from)) moved[path + p.substr(from.size())] = k;
          else moved[p] = k;
        }
        model.swap(moved);
        break;
      }
    }
    if (random() % 3 == 0 && !model.empty()) {
      // An edit of a file's map queues the file with its new entry size.
      auto it = model.begin();
      std::advance(it, random() % model.size());
      ULONG id;
      NodeAccess access;
      if (it->second == NODE_FILE && Exists(it->first, &id) && Table->BeginNodeAccess(id, &access)) {
        ExtentList freed, replaced;
        ASSERT_TRUE(Table->SetFileSize(&access, ULONGLONG(1 + random() % 64) * kTestBlockSize, &freed));
        Extent e;
        e.Partition = 0;
        e.Block = 2000 + ULONG(random() % 50000);
        e.SetLength(kTestBlockSize);
        ASSERT_TRUE(Table->MapRange(&access, 0, e, &replaced));
        freed.Clear();
        replaced.Clear();
        ASSERT_TRUE(Table->EndNodeAccess(&access, NODE_CHANGED));
      }
    }
    if (random() % 10 == 0) {
      // A flush that writes nothing gives back what was reserved for the entries.
      ULONG id, blocks;
      while (Table->PopQueuedNode(&id, &blocks)) Volume.Partition->Release(blocks);
    }
    // The queue: deepest first, each node once at its own depth, its blocks reserved.
    ULONGLONG reserved = 0;
    std::set<ULONG> queued;
    for (QueuedNode* q = Table->Queue; q; q = q->Next) {
      ASSERT_TRUE(queued.insert(q->NodeId).second) << step;
      if (q->Next) {
        ASSERT_GE(q->Depth, q->Next->Depth) << step;
      }
      NodeHeader h;
      ASSERT_TRUE(Table->ReadNode(q->NodeId, &h, nullptr, false)) << step;
      ASSERT_EQ(q->Depth, h.Depth) << step;
      ASSERT_EQ(q->ReservedBlocks, Table->EntryBlockCount(q->NodeId)) << step;
      reserved += q->ReservedBlocks;
    }
    ASSERT_EQ(Volume.Partition->Reserved, reserved) << step;
    if (step % 20 == 0 || step == 599)
      for (auto& [p, k] : model) {
        ULONG id;
        ASSERT_TRUE(Exists(p, &id)) << step;
        UCHAR kind;
        Table->GetNameLength(id, &kind);
        ASSERT_EQ(kind, k) << step;
      }
  }
}

TEST_F(NodeTableTest, QueueRunsDeepestFirstAndReservesOnlyTheDifference) {
  ULONG a, ab, abc, x;
  ASSERT_TRUE(Create(u"a", NODE_DIRECTORY, &a));
  EXPECT_EQ(Volume.BusyCalls, 1u);  // once, after the operation let the lock go
  ASSERT_TRUE(Create(u"a/b", NODE_DIRECTORY, &ab));
  ASSERT_TRUE(Create(u"a/b/c", NODE_FILE, &abc));
  ASSERT_TRUE(Create(u"x", NODE_FILE, &x));
  EXPECT_EQ(Volume.BusyCalls, 1u);
  // Depth 3, then 2, then 1 in arrival order (a, then the root's entry is depth 0).
  EXPECT_EQ(DrainQueue(), (std::vector<ULONG>{abc, ab, a, x, kRootNode}));

  // A file whose map grows needs more blocks for its entry: only the difference is reserved.
  PartitionSpace* p = Volume.Partition;
  ULONG before = p->Reserved;
  ASSERT_TRUE(Table->QueueNode(abc, 3));
  EXPECT_EQ(p->Reserved, before + 1);
  NodeAccess access;
  ASSERT_TRUE(Table->BeginNodeAccess(abc, &access));
  ASSERT_TRUE(Table->EndNodeAccess(&access, kEndAccessOnly));
  ASSERT_TRUE(GiveScatteredMap(abc));
  ULONG need = Table->EntryBlockCount(abc);
  EXPECT_EQ(need, 3u);  // (16*300 + 40*2 + 216) / 2048, rounded up
  ASSERT_TRUE(Table->QueueNode(abc, 3));
  EXPECT_EQ(p->Reserved, before + need);
  ASSERT_TRUE(Table->UnqueueNode(abc));
  EXPECT_EQ(p->Reserved, before);
}

// Short of blocks for a queued entry that grew, the reservation commits; the commit writes
// and drops every queued entry, this one's too, and the node is queued afresh with all it needs.
TEST_F(NodeTableTest, AnEntryTheReservationsCommitWroteIsQueuedAfresh) {
  ULONG file;
  ASSERT_TRUE(Create(u"f", NODE_FILE, &file));
  DrainQueue();
  PartitionSpace* p = Volume.Partition;
  ASSERT_TRUE(p->Release(p->Reserved));
  ASSERT_TRUE(Table->QueueNode(file, 1));
  ASSERT_EQ(p->Reserved, 1u);
  ASSERT_TRUE(GiveScatteredMap(file));
  ASSERT_EQ(Table->EntryBlockCount(file), 3u);
  // Only the block already reserved is free until the commit gives blocks back.
  for (ULONG w = 0; w < p->Length; w += 32) p->SetBitmapWord(w, w ? 0 : 1);
  ULONG commits = 0;
  Volume.Space.OnCommit = [&] {
    commits++;
    ULONG id, blocks;
    while (Table->PopQueuedNode(&id, &blocks)) p->Release(blocks);
    p->SetBitmapWord(32, 0xFFFFFFFF);
  };
  ASSERT_TRUE(Table->QueueNode(file, 1));
  Volume.Space.OnCommit = nullptr;
  EXPECT_EQ(commits, 1u);
  EXPECT_EQ(p->Reserved, 3u);
  EXPECT_EQ(DrainQueue(), (std::vector<ULONG>{file}));
}

TEST_F(NodeTableTest, QueueingOnAFullPartitionReportsMediaFullAndQueuesNothing) {
  ULONG file;
  ASSERT_TRUE(Create(u"f", NODE_FILE, &file));
  DrainQueue();
  PartitionSpace* p = Volume.Partition;
  ASSERT_TRUE(p->Release(p->Reserved));
  for (ULONG w = 0; w < p->Length; w += 32) p->SetBitmapWord(w, 0);
  EXPECT_EQ(TakeResult(), RESULT_SUCCESS);
  EXPECT_FALSE(Table->QueueNode(file, 1));
  EXPECT_EQ(TakeResult(), RESULT_MEDIAFULL);
  EXPECT_FALSE(Table->HasQueuedNodes());
  EXPECT_EQ(p->Reserved, 0u);
}

TEST_F(NodeTableTest, ReadingATreeThatLoopsOrRunsDeepEnds) {
  // Every directory read finds a subdirectory. In the looping tree it names the root's entry
  // again; in the deep one always a new entry.
  bool loop = true;
  ULONG loads = 0;
  Volume.Loader = [&](ULONG Id, const Extent& Icb) {
    loads++;
    NodeHeader self;
    Table->ReadNode(Id, &self, nullptr, true);  // a loader asking for what it loads
    UCHAR kind;
    Table->GetNameLength(Id, &kind);
    if (kind != NODE_DIRECTORY) return true;
    ULONG child;
    bool failedAfter;
    NodeValues v = Values(NODE_DIRECTORY, loop ? 1 : Icb.Block + 1);
    return Table->CreateInDirectory(Id, u"sub", v, self.Depth, false, &child, &failedAfter);
  };
  NodeHeader root;
  Table->ReadNode(kRootNode, &root, nullptr, false);
  root.State = NODE_NOT_READ;
  Table->WriteNode(kRootNode, root, nullptr);
  EXPECT_TRUE(Table->LoadSubtree(kRootNode));
  EXPECT_LE(loads, 3u);

  loop = false;
  loads = 0;
  ULONG deep;
  ASSERT_TRUE(Create(u"deep", NODE_DIRECTORY, &deep));
  NodeHeader h;
  Table->ReadNode(deep, &h, nullptr, false);
  h.State = NODE_NOT_READ;
  Table->WriteNode(deep, h, nullptr);
  EXPECT_TRUE(Table->LoadSubtree(deep));
  EXPECT_GE(loads, kMaxTreeDepth);
  EXPECT_LE(loads, kMaxTreeDepth + 3);
}

}  // namespace
}  // namespace udf::test

namespace udf::test {
namespace {

TEST_F(NodeTableTest, HiddenBitAloneQueuesTheParentNotTheNode) {
  ULONG dir, file;
  ASSERT_TRUE(Create(u"d", NODE_DIRECTORY, &dir));
  ASSERT_TRUE(Create(u"d/f", NODE_FILE, &file));
  DrainQueue();
  NodeInfo before;
  ASSERT_TRUE(Table->GetAttribs(TestPath(u"d/f"), &before));
  ASSERT_TRUE(Table->SetAttributesByPath(TestPath(u"d/f"), 0xFF, NODE_HIDDEN, before.ModificationTime,
                                         before.CreationTime));
  EXPECT_EQ(DrainQueue(), std::vector<ULONG>{dir});
  NodeInfo after;
  ASSERT_TRUE(Table->GetNodeInfo(file, &after));
  EXPECT_TRUE(after.Attributes & NODE_HIDDEN);  // the parent's writer reads it here
  // Another change queues the node itself.
  ASSERT_TRUE(Table->SetAttributesByPath(TestPath(u"d/f"), 0xFF, NODE_READ_ONLY, before.ModificationTime + 5,
                                         before.CreationTime));
  EXPECT_EQ(DrainQueue(), std::vector<ULONG>{file});
  ASSERT_TRUE(Table->GetNodeInfo(file, &after));
  EXPECT_EQ(after.ModificationTime, before.ModificationTime + 5);
  EXPECT_EQ(after.Attributes & (NODE_HIDDEN | NODE_READ_ONLY), NODE_HIDDEN | NODE_READ_ONLY);
}

TEST_F(NodeTableTest, MovingADirectoryKeepsTheQueueDeepestFirst) {
  ULONG a, b, c, leaf;
  ASSERT_TRUE(Create(u"a", NODE_DIRECTORY, &a));
  ASSERT_TRUE(Create(u"a/b", NODE_DIRECTORY, &b));
  ASSERT_TRUE(Create(u"c", NODE_DIRECTORY, &c));
  ASSERT_TRUE(Create(u"c/leaf", NODE_FILE, &leaf));
  DrainQueue();
  ASSERT_TRUE(Table->QueueNode(leaf, 2));
  // c moves below a/b: leaf is now at depth 4 and must be written before c at depth 3.
  ASSERT_TRUE(Table->Rename(TestPath(u"a/b/c"), TestPath(u"c"), nullptr));
  NodeHeader h;
  ASSERT_TRUE(Table->ReadNode(leaf, &h, nullptr, false));
  EXPECT_EQ(h.Depth, 4u);
  ASSERT_TRUE(Table->QueueNode(c, 3));
  std::vector<ULONG> order = DrainQueue();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), leaf);
}

TEST_F(NodeTableTest, EnumerationLabelAndStreams) {
  ULONG a, b;
  ASSERT_TRUE(Create(u"a", NODE_FILE, &a));
  ASSERT_TRUE(Create(u"b", NODE_FILE, &b));
  ASSERT_TRUE(Table->DeletePath(TestPath(u"a")));
  NodeInfo info;
  ASSERT_TRUE(Table->EnumerateChild(kRootNode, 0, &info));
  EXPECT_EQ(info.Id, 0u);  // an empty slot
  ASSERT_TRUE(Table->EnumerateChild(kRootNode, 1, &info));
  EXPECT_EQ(info.Id, b);
  EXPECT_EQ(std::u16string(info.LongName), u"b");
  EXPECT_FALSE(Table->EnumerateChild(kRootNode, 2, &info));

  ASSERT_TRUE(Table->SetLabel(u"VOLUME"));
  EXPECT_EQ(Volume.FileSetChanges, 1u);
  EXPECT_EQ(Name(kRootNode), u"VOLUME");

  // A named stream of b lives in b's stream directory, made on first use.
  ULONG stream;
  ASSERT_TRUE(Create(u"b/stream", NODE_FILE, &stream));
  NodeHeader h;
  ASSERT_TRUE(Table->ReadNode(b, &h, nullptr, false));
  ASSERT_NE(h.StreamDirectory, 0u);
  ASSERT_TRUE(Table->ReadNode(stream, &h, nullptr, false));
  EXPECT_TRUE(h.Attributes & NODE_STREAM);
  ULONG found;
  EXPECT_TRUE(Exists(u"b/stream", &found));
  EXPECT_EQ(found, stream);
  EXPECT_FALSE(Create(u"b/STREAM", NODE_FILE));  // one stream of a name
  for (ULONG id : {b, stream}) {
    NodeAccess access;
    ASSERT_TRUE(Table->BeginNodeAccess(id, &access));
    ExtentList freed;
    ASSERT_TRUE(Table->SetFileSize(&access, id == b ? 1000 : 300, &freed));
    ASSERT_TRUE(Table->EndNodeAccess(&access, NODE_CHANGED));
  }
  EXPECT_EQ(Table->SizeWithStreams(b), 1300u);
}


// A directory's entry size is kept as its children change: after renames (to a longer name
// needing 16-bit characters, and across directories) and removals it equals that of a
// directory made at once with the same names.
TEST_F(NodeTableTest, EntrySizeFollowsRenamesAndRemovals) {
  ULONG changed, fresh;
  ASSERT_TRUE(Create(u"a", NODE_DIRECTORY, &changed));
  ASSERT_TRUE(Create(u"b", NODE_DIRECTORY, &fresh));
  ASSERT_TRUE(Create(u"o", NODE_DIRECTORY));
  auto name = [](int i) { return u"file_" + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'a' + i % 26); };
  for (int i = 0; i < 60; i++) ASSERT_TRUE(Create(u"a/" + name(i), NODE_FILE));
  const ULONG before = Table->EntryBlockCount(changed);
  const std::u16string wide = u"\u0436" + std::u16string(100, u'w');
  bool failed = false;
  ASSERT_TRUE(Table->Rename(TestPath(u"a/" + wide), TestPath(u"a/" + name(0)), &failed));
  ASSERT_TRUE(Table->Rename(TestPath(u"o/moved"), TestPath(u"a/" + name(1)), &failed));
  for (int i = 2; i < 12; i++) ASSERT_TRUE(Table->DeletePath(TestPath(u"a/" + name(i))));

  ASSERT_TRUE(Create(u"b/" + wide, NODE_FILE));
  for (int i = 12; i < 60; i++) ASSERT_TRUE(Create(u"b/" + name(i), NODE_FILE));
  EXPECT_GT(before, 1u);
  EXPECT_EQ(Table->EntryBlockCount(fresh), Table->EntryBlockCount(changed));
  ULONG other;
  ASSERT_TRUE(Table->LookupPath(TestPath(u"o"), &other));
  EXPECT_EQ(1u, Table->EntryBlockCount(other));
}

// A folder of thousands: every child is found by its name in any case after the folder's index
// has grown many times and lost children here and there, and the ones gone stay gone.
TEST_F(NodeTableTest, LargeFolderFindsEveryChildAfterGrowthRemovalsAndRenames) {
  constexpr int kChildren = 3000;
  ULONG dir;
  ASSERT_TRUE(Create(u"big", NODE_DIRECTORY, &dir));
  auto name = [](int i) {
    std::string n = "Item" + std::to_string(i);
    return std::u16string(n.begin(), n.end());
  };
  auto upper = [](std::u16string n) {
    for (auto& c : n)
      if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return n;
  };
  std::vector<ULONG> ids(kChildren);
  for (int i = 0; i < kChildren; i++) ASSERT_TRUE(Create(u"big/" + name(i), NODE_FILE, &ids[size_t(i)])) << i;
  EXPECT_FALSE(Create(u"big/" + upper(name(1234)), NODE_FILE));  // the same name in other case
  std::mt19937 random(11);
  std::vector<bool> gone(kChildren);
  for (int k = 0; k < kChildren / 2; k++) {
    const int i = int(random() % kChildren);
    if (gone[size_t(i)]) continue;
    ASSERT_TRUE(Table->DeletePath(TestPath(u"big/" + name(i)))) << i;
    gone[size_t(i)] = true;
  }
  // A change of case only, and a rename to a name no child had.
  bool failedAfter = false;
  const int kept = gone[7] ? 8 : 7;
  ASSERT_FALSE(gone[size_t(kept)]);
  ASSERT_TRUE(Table->Rename(TestPath(u"big/" + upper(name(kept))), TestPath(u"big/" + name(kept)), &failedAfter));
  const int other = kept + 2 < kChildren && !gone[size_t(kept + 2)] ? kept + 2 : -1;
  if (other >= 0) {
    ASSERT_TRUE(Table->Rename(TestPath(u"big/renamed"), TestPath(u"big/" + name(other)), &failedAfter));
  }
  for (int i = 0; i < kChildren; i++) {
    ULONG found = 0;
    const bool expected = !gone[size_t(i)] && i != other;
    ASSERT_EQ(expected, Exists(u"big/" + upper(name(i)), &found)) << i;
    if (expected) {
      ASSERT_EQ(ids[size_t(i)], found) << i;
    }
  }
  ULONG found = 0;
  if (other >= 0) {
    ASSERT_TRUE(Exists(u"big/RENAMED", &found));
    EXPECT_EQ(ids[size_t(other)], found);
  }
  // The gone names can be had again.
  for (int i = 0; i < kChildren; i++) {
    if (gone[size_t(i)]) {
      ASSERT_TRUE(Create(u"big/" + name(i), NODE_FILE)) << i;
    }
  }
  for (int i = 0; i < kChildren; i++) ASSERT_EQ(i != other, Exists(u"big/" + name(i))) << i;
  // The folder's entry is sized as one built afresh with the same names.
  ULONG fresh;
  ASSERT_TRUE(Create(u"fresh", NODE_DIRECTORY, &fresh));
  for (int i = 0; i < kChildren; i++) {
    if (i != other) {
      ASSERT_TRUE(Create(u"fresh/" + (i == kept ? upper(name(i)) : name(i)), NODE_FILE));
    }
  }
  if (other >= 0) {
    ASSERT_TRUE(Create(u"fresh/renamed", NODE_FILE));
  }
  EXPECT_EQ(Table->EntryBlockCount(fresh), Table->EntryBlockCount(dir));
}

}  // namespace
}  // namespace udf::test
