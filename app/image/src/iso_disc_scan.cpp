/*
 * Scans an ISO 9660 disc in a drive and turns its directory tree into a UDF volume kept in the
 * caller's record. The device is set up first, ScanIsoTree fills the tree, and CompleteTree adds
 * what the UDF side needs before the tree is handed over. A failure goes through Fail, which
 * leaves the status and the failing step in the record and ends the scan.
 */
#include "image/iso_disc_scan.h"

#include <new>

#include "image/directory_layout.h"
#include "image/engine_status.h"
#include "image/iso_tree_scan.h"

namespace image {

namespace {
uint32_t Fail(DiscTreeRecord& Record, uint32_t Status, uint32_t Step) {
  Record.ErrorCode = Status;
  Record.FailingStep = Step;
  return Status;
}

// What a UDF writer needs that ISO 9660 does not record: unique IDs (the root first) and the
// bridge names and folder sizes.
void CompleteTree(DirectoryTree& Tree) {
  uint64_t unique = kFirstIsoUniqueId;
  for (uint32_t i = 0; i < Tree.Size(); ++i) {
    TreeNode& n = Tree.Node(i);
    n.UniqueId = unique++;
    n.UserId = n.GroupId = 0xFFFFFFFF;
    n.Permissions = 0x7FFF;
    n.Accessed = n.Attributes = n.Created = n.Modified;
  }
  LayOutTree(Tree);
}
}  // namespace

uint32_t ScanIsoAndBuildTree(DiscTreeRecord& Record, DriveAccess Access) {
  Record.ErrorCode = Record.FailingStep = 0;
  std::unique_ptr<DiscDevice> device(new (std::nothrow) DiscDevice(Access.Commands, Record.Drive));
  if (!device) return Fail(Record, kStatusNoMemory, 0);
  if (uint32_t s = device->Initialize()) return Fail(Record, s, uint32_t(device->LastCommand()));
  std::unique_ptr<DirectoryTree> tree(new (std::nothrow) DirectoryTree);
  if (!tree) return Fail(Record, kStatusNoMemory, 0);
  IsoScanProgress progress;
  if (Record.Progress)
    progress = [&Record](uint32_t Directories, uint32_t Files, uint64_t Bytes) {
      Record.Progress(Record.Drive, kProgressScanning, Directories, Files, Bytes);
    };
  const IsoScanResult scan = ScanIsoTree(*device, tree.get(), progress);
  if (scan.Status) {
    // These statuses come from the scan's own checks and not from a drive command, so the failing
    // step is 0. For the others it is the last command the device sent.
    const bool engines = scan.Status == kIsoTooManyTracks || scan.Status == kIsoNoDescriptor ||
                         scan.Status == kStatusMalformedDisc || scan.Status == kStatusNoMemory;
    return Fail(Record, scan.Status, engines ? 0 : uint32_t(device->LastCommand()));
  }
  CompleteTree(*tree);
  // The counts are taken here because the tree may be moved away below.
  Record.DirectoryCount = tree->DirectoryCount();
  Record.FileCount = tree->FileCount();
  Record.TotalBytes = scan.TotalBytes;
  // A volume already in the record is kept, and the new tree is then dropped on return.
  if (!Record.Volume) {
    Record.Volume = OpenUdfVolumeFromTree(Access, Record.Drive, std::move(tree), nullptr, 0, {});
    if (!Record.Volume) return Fail(Record, kScanNoHandle, 0);
  }
  return 0;
}

}  // namespace image
