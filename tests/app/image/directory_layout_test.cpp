// Folder sizes and child orders a bridge writer lays a tree out with.
#include <gtest/gtest.h>
#include <image/directory_layout.h>

namespace {

using namespace image;

// Checks the arithmetic of folder records first, then the same rules applied to whole trees.
// LayOutTree fills in the names and block counts of the nodes, so it runs before any of them is
// read or sorted. SortChildren leaves its result in the parent node as a list of node numbers.
TEST(DirectoryLayout, FolderBlocksLeaveRoomToGrow) {
  struct Case {
    uint32_t Bytes, Blocks;
  } cases[] = {{68, 1}, {2048, 1}, {2050, 2}, {3072, 2}, {3100, 3}, {32 * 2048, 34}};
  for (const Case& c : cases) EXPECT_EQ(c.Blocks, FolderBlocks(c.Bytes)) << c.Bytes;
}

TEST(DirectoryLayout, RecordsNeverSpanBlocks) {
  // 2030 + 34 would pass 2048, so the record starts at the next block and ends at 2082. From 2014
  // it ends exactly on the boundary and stays.
  EXPECT_EQ(2048u + 34, AddFolderRecord(2030, 34));
  EXPECT_EQ(2048u, AddFolderRecord(2014, 34));
  EXPECT_EQ(102u, AddFolderRecord(68, 34));
}

// Nodes are numbered in the order they are added: zeta.txt 1, Alpha folder 2, beta.doc 3, inner 4.
DirectoryTree SampleTree() {
  DirectoryTree t;
  auto add = [&](uint32_t Parent, const char16_t* Name, bool Folder, size_t Extents) {
    TreeNode n;
    n.Name = Name;
    n.Directory = Folder;
    n.Extents.resize(Extents, DataExtent{1, 2048, 0, true});
    return t.Add(Parent, n);
  };
  add(DirectoryTree::kRoot, u"zeta.txt", false, 3);
  const uint32_t sub = add(DirectoryTree::kRoot, u"Alpha folder", true, 0);
  add(DirectoryTree::kRoot, u"beta.doc", false, 0);
  add(sub, u"inner", false, 1);
  return t;
}

TEST(DirectoryLayout, SizesCountEveryExtentAndSubfolder) {
  DirectoryTree t = SampleTree();
  LayOutTree(t);
  const TreeNode& root = t.Node(DirectoryTree::kRoot);
  EXPECT_EQ("ZETA.TXT", t.Node(1).ShortName);
  EXPECT_EQ(u"Alpha folder", t.Node(2).JolietName);
  EXPECT_EQ(1u, root.IsoDirectoryBlocks);
  EXPECT_EQ(t.Node(2).ShortName.size(), root.SubfolderShortNameBytes);
  // Twelve UTF-16 characters of two bytes each.
  EXPECT_EQ(24u, root.SubfolderJolietBytes);
  EXPECT_EQ(1u, t.Node(2).IsoDirectoryBlocks);
  // Sixty extents of one file: sixty records, past one block.
  DirectoryTree big;
  TreeNode f;
  f.Name = u"f";
  f.Extents.resize(60, DataExtent{1, 2048, 0, true});
  big.Add(DirectoryTree::kRoot, f);
  LayOutTree(big);
  // 58 records end at byte 2040, and the other two go to the second block.
  EXPECT_EQ(2u, big.Node(DirectoryTree::kRoot).IsoDirectoryBlocks);  // 68 + 60 x 34, none across a block
  EXPECT_EQ(2u, big.Node(DirectoryTree::kRoot).JolietDirectoryBlocks);  // 68 + 60 x 36
}

TEST(DirectoryLayout, SortModesOrderFilesAndFolders) {
  DirectoryTree t = SampleTree();
  LayOutTree(t);
  ASSERT_TRUE(SortChildren(t, DirectoryTree::kRoot, kSortLongName));
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), t.Node(DirectoryTree::kRoot).Sorted);
  ASSERT_TRUE(SortChildren(t, DirectoryTree::kRoot, kSortShortName));
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), t.Node(DirectoryTree::kRoot).Sorted);
  EXPECT_FALSE(SortChildren(t, DirectoryTree::kRoot, 7));
  EXPECT_FALSE(SortChildren(t, 1, kSortLongName)) << "a file has no children";
  // The refused mode 7 left the mode of the last successful sort in place.
  EXPECT_EQ(kSortShortName, t.Node(DirectoryTree::kRoot).SortMode);
}

}  // namespace
