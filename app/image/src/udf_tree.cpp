/*
 * Appends nodes to a flat array that links parents and children by index, and turns UTF-16 names
 * into UTF-8 paths.
 */
#include "image/udf_tree.h"

namespace image {

uint32_t DirectoryTree::Add(uint32_t Parent, TreeNode Child) {
  const uint32_t index = uint32_t(Nodes_.size());
  Child.Parent = Parent;
  if (Child.Directory) ++Directories_;
  Nodes_.push_back(std::move(Child));
  // The parent is looked up after the push, which may move the array; Parent must be an existing
  // index.
  Nodes_[Parent].Children.push_back(index);
  return index;
}

// Walks up from the node, putting each name in front; the root gives an empty path.
std::string DirectoryTree::PathOf(uint32_t Index) const {
  std::string path;
  while (Index != kRoot) {
    const TreeNode& n = Nodes_[Index];
    path = path.empty() ? Utf8Of(n.Name) : Utf8Of(n.Name) + "/" + path;
    Index = n.Parent;
  }
  return path;
}

std::string Utf8Of(const std::u16string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t c = Text[i];
    // A surrogate pair becomes one code point: D83D DE00 gives 0x1F600, written F0 9F 98 80. A
    // lone surrogate is encoded as three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (Text[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace image
