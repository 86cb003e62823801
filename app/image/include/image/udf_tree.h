// The in-memory tree of a disc's folders and files as the UDF reader finds it: per node its
// name, size, times and where its data lies, and for folders their children in disc order.
#pragma once
#include <udf/ecma167.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace image {

// One extent of a file's data, in blocks of its partition. Unrecorded extents read as zeros.
struct DataExtent {
  uint32_t Block;
  uint32_t Length;  // bytes
  uint16_t Partition;
  bool Recorded;
  // The disc block of its first block when its blocks lie one after the other on the disc (a
  // bridge writer points at them); else 0 and Contiguous false.
  uint32_t Physical = 0;
  bool Contiguous = false;
};

struct TreeNode {
  bool Directory = false;
  uint8_t FileType = 0;  // of the entry's ICB tag
  std::u16string Name;  // "" for the root
  uint32_t Parent = 0;  // index in the tree; the root is its own parent
  uint64_t Size = 0;
  udf::Timestamp Modified{}, Accessed{}, Attributes{}, Created{};
  uint64_t UniqueId = 0;
  bool Hidden = false;
  // Where the data lies: extents, or the bytes kept in the entry itself.
  std::vector<DataExtent> Extents;
  std::vector<uint8_t> Embedded;
  bool IsEmbedded = false;
  std::vector<uint32_t> Children;  // folders and files, as the folder lists them
  // Owner and permissions as the volume records them; trees scanned from ISO 9660 have none.
  uint32_t UserId = 0xFFFFFFFF, GroupId = 0xFFFFFFFF, Permissions = 0x7FFF;

  // The names a bridge writer gives the node, unique in its folder (AssignBridgeNames).
  std::string ShortName;
  std::u16string JolietName;
  // Folders: the blocks their ISO 9660 and Joliet folder extents take, and the name bytes of
  // their subfolders (for the path tables).
  uint32_t IsoDirectoryBlocks = 0, JolietDirectoryBlocks = 0;
  uint32_t SubfolderShortNameBytes = 0, SubfolderJolietBytes = 0;
  // Folders: the children ordered by SortMode (SortChildren), files first.
  uint8_t SortMode = 0;
  std::vector<uint32_t> Sorted;
};

class DirectoryTree {
 public:
  DirectoryTree() { Nodes_.emplace_back().Directory = true; }
  static constexpr uint32_t kRoot = 0;
  TreeNode& Node(uint32_t Index) { return Nodes_[Index]; }
  const TreeNode& Node(uint32_t Index) const { return Nodes_[Index]; }
  uint32_t Add(uint32_t Parent, TreeNode Child);
  size_t Size() const { return Nodes_.size(); }
  uint32_t DirectoryCount() const { return Directories_; }
  uint32_t FileCount() const { return uint32_t(Nodes_.size()) - Directories_; }
  // The node's path from the root, folders joined by '/', in UTF-8.
  std::string PathOf(uint32_t Index) const;

 private:
  std::deque<TreeNode> Nodes_;
  uint32_t Directories_ = 1;
};

std::string Utf8Of(const std::u16string& Text);

}  // namespace image
