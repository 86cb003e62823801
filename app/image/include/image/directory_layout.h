// What a bridge writer needs of a read tree before it writes anything: every node's 8.3 and
// Joliet names, every folder's ISO 9660 and Joliet extent sizes, and folders' children in the
// order a writer lists them.
#pragma once
#include <cstdint>

#include "image/udf_tree.h"

namespace image {

enum SortMode : uint8_t { kSortNone = 0, kSortShortName = 1, kSortJolietName = 2, kSortLongName = 3 };

// A folder's record bytes after one more record: a record never spans two blocks.
uint32_t AddFolderRecord(uint32_t Bytes, uint32_t RecordLength);
// The blocks a folder extent of Bytes record bytes is given: room to grow (a block when the
// last one is more than half full, and one in sixteen).
uint32_t FolderBlocks(uint32_t Bytes);
// Names, folder sizes and subfolder name sums for every node; Sort (a SortMode) orders every
// folder's children after.
void LayOutTree(DirectoryTree& Tree, uint8_t Sort = kSortNone);
// Fills the folder's Sorted with its files and then its subfolders, each in disc order, sorted
// by Mode (names compared as unsigned bytes or UTF-16 code units). False for a node that is no
// folder or an unknown mode, which leaves the folder unsorted.
bool SortChildren(DirectoryTree& Tree, uint32_t Folder, uint8_t Mode);

}  // namespace image
