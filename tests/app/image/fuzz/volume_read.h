// Reads a disc image as the engine reads a closed disc: recognition, the space bitmap, the
// whole tree, every file.
#pragma once
#include <image/disc_device.h>
#include <image/iso_tree_scan.h>
#include <image/memory_drive.h>
#include <image/udf_volume.h>

#include <vector>

namespace image::fuzz {

// The ISO 9660 tree of the image and every file of it, as a closed disc's scan reads them.
inline void ScanWholeIsoTree(DiscDevice& Device) {
  DirectoryTree tree;
  if (ScanIsoTree(Device, &tree).Status) return;
  std::vector<uint8_t> data;
  for (uint32_t i = 1; i < tree.Size(); ++i)
    if (!tree.Node(i).Directory) ReadIsoFile(Device, tree.Node(i), &data);
}

// The UDF reader's code for the image (0 when the volume was read whole), after the ISO scan.
inline int ReadWholeVolume(const std::vector<uint8_t>& Image) {
  MemoryDrive drive = MemoryDrive::Closed(Image);
  DiscDevice device(drive, 4);
  if (device.Initialize()) return -1;
  ScanWholeIsoTree(device);
  std::unique_ptr<UdfVolume> volume;
  if (int code = UdfVolume::Open(device, &volume)) return code;
  std::vector<uint8_t> bitmap;
  volume->ReadSpaceBitmap(&bitmap);
  if (int code = volume->ReadTree()) return code;
  std::vector<uint8_t> data;
  for (uint32_t i = 1; i < volume->Tree().Size(); ++i)
    if (!volume->Tree().Node(i).Directory) volume->ReadFile(i, &data);
  return 0;
}

}  // namespace image::fuzz
