/*
 * Works out the names, directory sizes and child order of each folder for two parallel trees, one
 * with short names and one with Joliet names. LayOutTree names the children of a folder first,
 * then adds up their record lengths block by block and turns the totals into block counts. Sorting
 * comes last because SortChildren compares the names stored on the nodes. It can be called again
 * later with another mode, as it only replaces the folder's sorted list and leaves Children in its
 * own order.
 */
#include "image/directory_layout.h"

#include <algorithm>

#include "image/iso_names.h"

namespace image {

namespace {
constexpr uint32_t kBlock = 2048;
constexpr uint32_t kDotRecords = 68;  // "." and ".." in either tree
constexpr uint32_t kIsoRecordBase = 33;
constexpr uint32_t kJolietRecordBase = 34;

// An odd length gets one padding byte: an 8-character name gives 33 + 8 = 41, so 42.
uint32_t IsoRecordLength(const TreeNode& Node) {
  const uint32_t length = kIsoRecordBase + uint32_t(Node.ShortName.size());
  return length + (length & 1);
}
// The base is even and each name unit takes two bytes, so the length is even without padding.
uint32_t JolietRecordLength(const TreeNode& Node) { return kJolietRecordBase + uint32_t(Node.JolietName.size() * 2); }
}  // namespace

// A record may not cross a block boundary, so one that does not fit starts the next block. With
// 2030 bytes used and a record of 42, the total goes to 2048 and then 2090.
uint32_t AddFolderRecord(uint32_t Bytes, uint32_t RecordLength) {
  const uint32_t used = Bytes % kBlock;
  if (used + RecordLength > kBlock) Bytes += kBlock - used;
  return Bytes + RecordLength;
}

// Sizes above one block get a spare block when the last one is more than half full, and one more
// for every 16. So 3500 bytes, with 1452 in the last block, take 3 blocks instead of 2, while 5000
// bytes, with 904 there, take the plain 3.
uint32_t FolderBlocks(uint32_t Bytes) {
  if (Bytes > kBlock && Bytes % kBlock > kBlock / 2) Bytes += kBlock;
  const uint32_t blocks = (Bytes + kBlock - 1) / kBlock;
  return blocks + blocks / 16;
}

void LayOutTree(DirectoryTree& Tree, uint8_t Sort) {
  for (uint32_t f = 0; f < Tree.Size(); ++f) {
    TreeNode& folder = Tree.Node(f);
    if (!folder.Directory) continue;
    FolderNames names;
    uint32_t iso = kDotRecords, joliet = kDotRecords;
    folder.SubfolderShortNameBytes = folder.SubfolderJolietBytes = 0;
    for (uint32_t c : folder.Children) {
      TreeNode& child = Tree.Node(c);
      child.ShortName = names.ShortName(child.Name, child.Directory);
      child.JolietName = names.JolietName(child.Name);
      // A file takes one record per extent, an empty one a record still.
      const size_t records = child.Directory ? 1 : std::max<size_t>(1, child.Extents.size());
      for (size_t r = 0; r < records; ++r) {
        iso = AddFolderRecord(iso, IsoRecordLength(child));
        joliet = AddFolderRecord(joliet, JolietRecordLength(child));
      }
      if (child.Directory) {
        folder.SubfolderShortNameBytes += uint32_t(child.ShortName.size());
        folder.SubfolderJolietBytes += uint32_t(child.JolietName.size() * 2);
      }
    }
    folder.IsoDirectoryBlocks = FolderBlocks(iso);
    folder.JolietDirectoryBlocks = FolderBlocks(joliet);
    // An earlier order is dropped even when no sort is asked for, since the names it was based on
    // have just been replaced.
    folder.SortMode = kSortNone;
    folder.Sorted.clear();
    if (Sort != kSortNone) SortChildren(Tree, f, Sort);
  }
}

bool SortChildren(DirectoryTree& Tree, uint32_t Folder, uint8_t Mode) {
  TreeNode& folder = Tree.Node(Folder);
  if (!folder.Directory || Mode < kSortShortName || Mode > kSortLongName) return false;
  std::vector<uint32_t> sorted;
  sorted.reserve(folder.Children.size());
  // Files are listed before folders, and the stable sort keeps that order for equal names; equal
  // names of the same kind keep their order in Children.
  for (bool directories : {false, true})
    for (uint32_t c : folder.Children)
      if (Tree.Node(c).Directory == directories) sorted.push_back(c);
  auto less = [&](uint32_t A, uint32_t B) {
    const TreeNode &a = Tree.Node(A), &b = Tree.Node(B);
    switch (Mode) {
      case kSortShortName:
        // Bytes are compared as unsigned, so values above 0x7F sort after ASCII whether or not
        // char is signed.
        return std::lexicographical_compare(a.ShortName.begin(), a.ShortName.end(), b.ShortName.begin(),
                                            b.ShortName.end(),
                                            [](char x, char y) { return uint8_t(x) < uint8_t(y); });
      case kSortJolietName:
        return a.JolietName < b.JolietName;
      default:
        return a.Name < b.Name;
    }
  };
  std::stable_sort(sorted.begin(), sorted.end(), less);
  folder.Sorted = std::move(sorted);
  folder.SortMode = Mode;
  return true;
}

}  // namespace image
