// The ISO 9660 volume of a closed disc, scanned into a read volume handle so that the rest of
// the application treats ISO and UDF discs alike.
#pragma once
#include <cstdint>
#include <functional>

#include "image/udf_volume_handle.h"

namespace image {

// Progress: (drive, 4, folders so far, files so far, bytes so far).
using DiscScanProgress =
    std::function<void(int Drive, int Kind, uint32_t Directories, uint32_t Files, uint64_t Bytes)>;
constexpr int kProgressScanning = 4;

// The caller's record of one scan.
struct DiscTreeRecord {
  int32_t Drive = 0;
  DiscScanProgress Progress;
  // Set by a successful scan.
  uint32_t DirectoryCount = 0, FileCount = 0;
  uint64_t TotalBytes = 0;
  // 0, or the failure and the drive step that failed (a DriveStep value; 0 for the engine's own).
  uint32_t ErrorCode = 0, FailingStep = 0;
  // Made by the scan when empty; the caller closes it.
  UdfVolumeHandle* Volume = nullptr;
};

// The scan failed to make a volume handle from the tree it read.
constexpr uint32_t kScanNoHandle = 0xFFFFFFFF;
// The first unique ID of a tree made from an ISO 9660 volume (the root's).
constexpr uint64_t kFirstIsoUniqueId = 20;

// Scans the last session's ISO 9660 (Joliet when present) tree and, when Record holds no
// handle, stores a read handle over it for the record's drive. 0 or the error also stored in
// Record: a drive status, kIsoTooManyTracks, kIsoNoDescriptor, kStatusMalformedDisc,
// kStatusNoMemory or kScanNoHandle.
uint32_t ScanIsoAndBuildTree(DiscTreeRecord& Record, DriveAccess Access);

}  // namespace image
