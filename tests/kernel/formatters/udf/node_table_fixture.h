// A node table over a model volume: one partition whose blocks are all free, a root made as
// the mount makes it, and loaders the tests choose; inside a system context.
#pragma once
#include <gtest/gtest.h>
#include <nt/testhooks.h>
#include <udf/node_table.h>

#include <functional>
#include <string>
#include <vector>

#include "layer_context.h"

namespace udf::test {

// Lets a real NodeTable run over an in-memory volume whose answers are fixed or set by the test.
// SetUp builds upwards from the runtime to the partition, the table and the root node, and
// TearDown takes these apart before the runtime is unloaded. The table reaches the volume through
// the two model classes, and tests steer it through their public fields. The helpers wrap the
// table's calls in paths, names and vectors.
constexpr ULONG kTestBlockSize = 2048;

// Describes a medium with no defects, no unformatted region and no stop request, where a commit
// always succeeds. List is borrowed; the fixture owns the partition.
struct ModelSpace : SpaceVolume {
  PartitionSpace* List = nullptr;
  PartitionSpace* Partitions() override { return List; }
  ULONG BlockSize() override { return kTestBlockSize; }
  ULONG PacketBlocks() override { return 1; }
  std::function<void()> OnCommit;  // what a commit does, when a test gives it something to do
  bool MayCommit() override { return true; }
  bool Commit() override {
    if (OnCommit) OnCommit();
    return true;
  }
  ULONG HighestUsedBlock() override { return kUnknownBlock; }
  ULONG FormattedUpTo() override { return 0xFFFFFFFF; }
  void SetFormattedUpTo(ULONG) override {}
  ULONG Capacity() override { return 0; }
  bool StopRequested() override { return false; }
  void MarkSpaceBitmapChanged() override {}
  void MarkFastFormatChanged() override {}
  bool GetUnformattedRegion(ULONG*) override { return false; }
  bool GetNextDefectAddress(ULONG, ULONG*, ULONG*) override { return false; }
  void YieldToBackgroundFormat(ULONG) override {}
  ULONG ReverseTranslate(ULONG Absolute) override { return Absolute; }
  void AppendNonAllocatable(ULONG, ULONG) override {}
};

// Counts some of the table's notifications and keeps the last non-allocatable ID, so a test can
// check that they came. With no Loader set, every load reports success and does nothing.
struct ModelNodeVolume : NodeVolume {
  ModelSpace Space;
  PartitionSpace* Partition = nullptr;
  USHORT Revision = 0x0201;
  ULONG BusyCalls = 0, FileSetChanges = 0;
  ULONG NonAllocatable = 0xFFFFFFFF;
  std::function<bool(ULONG, const Extent&)> Loader;
  bool Abort = false;

  bool LoadNode(ULONG Id, const Extent& Icb) override { return Loader ? Loader(Id, Icb) : true; }
  PartitionSpace* Partitions() override { return Partition; }
  USHORT UdfRevision() override { return Revision; }
  bool AbortRequested() override { return Abort; }
  void RememberNonAllocatable(ULONG Id) override { NonAllocatable = Id; }
  void MarkFileSetChanged() override { FileSetChanges++; }
  void QueueBecameBusy() override { BusyCalls++; }
};

// A path as the table takes it: a null-terminated list of components.
struct TestPath {
  // Parts owns the strings and List points into them, so the pointers last only as long as this
  // object.
  std::vector<std::u16string> Parts;
  std::vector<const WCHAR*> List;
  // "a/b" gives a, b and the closing null; empty text gives the null alone. A doubled slash gives
  // an empty component, a trailing one adds nothing.
  explicit TestPath(const std::u16string& Text) {
    size_t at = 0;
    while (at < Text.size()) {
      size_t slash = Text.find(u'/', at);
      if (slash == std::u16string::npos) slash = Text.size();
      Parts.push_back(Text.substr(at, slash - at));
      at = slash + 1;
    }
    // Only after the last push: a growing vector moves its strings, and short ones keep their
    // characters inside the string object, so earlier pointers would dangle.
    for (auto& p : Parts) List.push_back(p.c_str());
    List.push_back(nullptr);
  }
  operator const WCHAR* const*() const { return List.data(); }
};

class NodeTableTest : public LayerContextTest {
 protected:
  ModelNodeVolume Volume;
  RecordStore Nodes;
  NodeTable* Table = nullptr;
  NodeSpaceBudget* TableBudget = nullptr;  // a write-once fixture sets it before SetUp

  void SetUp() override {
    // First, because it loads the runtime and takes the system lock that the steps below work
    // under.
    LayerContextTest::SetUp();
    Volume.Partition = new PartitionSpace(&Volume.Space);
    ASSERT_TRUE(Volume.Partition->Valid());
    Volume.Space.List = Volume.Partition;
    Volume.Partition->Length = 100000;
    // A set bit means a free block; 100000 blocks fill exactly 3125 words of 32 bits.
    for (ULONG w = 0; w < Volume.Partition->Length; w += 32) Volume.Partition->SetBitmapWord(w, 0xFFFFFFFF);
    Table = new NodeTable(&Volume, &Nodes, TableBudget);
    ASSERT_TRUE(Table->Valid());
    Table->BlockSize = kTestBlockSize;
    // The root, as the mount makes it.
    ASSERT_TRUE(Nodes.AppendRecord());
    // The record appended just above is the one that kRootNode names, so this has to happen before
    // any other node is created.
    NodeHeader root{};
    root.Kind = NODE_DIRECTORY;
    root.State = NODE_PRESENT;
    root.AllocationRecord = Table->NewAllocationRecord();
    root.Icb.Partition = 0;
    root.Icb.Block = 1;
    ASSERT_TRUE(Table->WriteNode(kRootNode, root, u""));
  }
  void TearDown() override {
    // Lifts a pool failure that a test may have left armed, before the cleanup starts.
    NtPoolFailAfter(0, 0);
    // The table goes before the records and the partition it was built on, and all of them before
    // the base class unloads the runtime and expects an empty heap.
    delete Table;
    Nodes.Clear();
    delete Volume.Partition;
    LayerContextTest::TearDown();
    EXPECT_EQ(NtPoolOutstanding(TAG4('R', 't', 'L', 'd')), 0);
  }

  NodeValues Values(UCHAR Kind, ULONG IcbBlock = 0) {
    NodeValues v{Kind, 0, 1000, 2000, 0, 0, Extent{}};
    v.Icb.Partition = 0;
    v.Icb.Block = IcbBlock;
    return v;
  }
  bool Create(const std::u16string& Path, UCHAR Kind, ULONG* Id = nullptr) {
    ULONG id;
    bool failedAfter;
    // The ICB block follows the record count, so with 5 records the node gets block 105, and nodes
    // made as the store grows get different blocks.
    bool ok = Table->CreateByPath(TestPath(Path), Values(Kind, 100 + Nodes.RecordCount()), true, &id, &failedAfter);
    // The caller's ID is written only on success.
    if (ok && Id) *Id = id;
    return ok;
  }
  bool Exists(const std::u16string& Path, ULONG* Id = nullptr) {
    ULONG id;
    bool ok = Table->LookupPath(TestPath(Path), &id);
    if (ok && Id) *Id = id;
    return ok;
  }
  std::u16string Name(ULONG Id) {
    WCHAR buffer[kMaxLongName + 1];
    Table->GetName(Id, buffer, kMaxLongName + 1);
    return buffer;
  }
  std::vector<ULONG> Children(ULONG Directory) {
    std::vector<ULONG> out;
    // The count is read once, before the loop, so the directory must not change meanwhile.
    for (ULONG i = 0, n = Table->GetChildCount(Directory); i < n; i++) out.push_back(Table->GetChild(Directory, i));
    return out;
  }
  // Gives the file a map of 300 separate one-block extents: an entry of 3 blocks.
  bool GiveScatteredMap(ULONG File) {
    ExtentList list;
    for (ULONG i = 0; i < 300; i++) {
      Extent e;
      e.Partition = 0;
      // Steps of two leave a gap after each block, so that neighbours cannot be merged: 1000, 1002
      // and so on up to 1598.
      e.Block = 1000 + 2 * i;
      e.SetLength(kTestBlockSize);
      if (!list.PushBack(e)) return false;
    }
    bool set = Table->SetExtentList(File, list, NODE_CHANGED);
    // Cleared whether or not the table accepted the list.
    list.Clear();
    return set;
  }
  // Empties the queue as it reads, so a second call returns only what was queued since; the block
  // counts are dropped.
  std::vector<ULONG> DrainQueue() {
    std::vector<ULONG> order;
    ULONG id, blocks;
    while (Table->PopQueuedNode(&id, &blocks)) order.push_back(id);
    return order;
  }
};

}  // namespace udf::test
