// The ISO 9660 tree of a disc's last session, read breadth first from its Joliet descriptor
// when it has one, else from its primary descriptor, into the engine's directory tree.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "image/disc_device.h"
#include "image/udf_tree.h"

namespace image {

// The scan's codes besides drive command statuses.
constexpr uint32_t kIsoNoDescriptor = 0x80000010;
constexpr uint32_t kIsoTooManyTracks = 0x8000001B;

struct IsoScanResult {
  uint32_t Status = 0;
  bool Joliet = false;
  uint64_t TotalBytes = 0;
};

// Told of each folder found (folders so far, files so far, 0) and each file completed (folders,
// files, bytes of files so far).
using IsoScanProgress = std::function<void(uint32_t Directories, uint32_t Files, uint64_t Bytes)>;

// Reads the tree into Tree (a file's extents are its ISO extents, in order). Every record
// length, extent and count is checked against what was read and the disc's size.
IsoScanResult ScanIsoTree(DiscDevice& Device, DirectoryTree* Tree, const IsoScanProgress& Progress = {});

}  // namespace image

namespace image {
// A file of a scanned tree: its extents, in order. 0, kStatusNoMemory or a read status.
uint32_t ReadIsoFile(DiscDevice& Device, const TreeNode& Node, std::vector<uint8_t>* Data);
}  // namespace image
