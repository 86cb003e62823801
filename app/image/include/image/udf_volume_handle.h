// The volume handle the application and the image writers hold: a disc's UDF volume (or a
// tree scanned from its ISO 9660 volume) with the device it is read through, the drive's
// volume lock while the handle lives, and two temporary files for the writers.
#pragma once
#include <udf/ecma167.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <windows.h>

#include "image/disc_device.h"
#include "image/udf_tree.h"
#include "image/volume_lock.h"

namespace image {

// Flags given to the open.
enum : uint32_t {
  kOpenSortByShortName = 0x01,   // every folder's children sorted by short name once read
  kOpenLockVolume = 0x04,        // hold the drive's volume lock while the handle lives
  // Where the UDF image writer puts a volume: into the temporary files with either of the
  // first two, onto the disc when the third is given too (UsesFileOutput).
  kOpenWriterFiles = 0x08,
  kOpenWriterFileOutput = 0x10,
  kOpenWriterToDisc = 0x40,
  kOpenInitialiseDevice = 0x80,  // initialise the caller's device too
  kOpenCallersDevice = 0x100,    // read through the caller's device and leave it to the caller
};

enum class HandleState : int32_t { Making = 0, Opened = 1, Reading = 2, Read = 3, Failed = 4 };

// What the recognition callback is told when a disc holds no readable UDF volume.
struct RecognitionFailure {
  uint32_t Size = 12;
  uint32_t Code = 0;  // a UdfReadCode of 1000 or above
  int32_t Drive = 0;
};
// Severity 1 when the code is above 1000, else 0.
using RecognitionCallback = std::function<void(int Severity, const RecognitionFailure& Failure)>;

// Where a handle reaches its drive: the drive commands and the drive's volume lock (may be null
// when no open asks for the lock).
struct DriveAccess {
  DriveCommands& Commands;
  VolumeLock* Lock = nullptr;
};

struct UdfVolumeHandle;

// A handle in state Opened, or null when the device cannot be initialised (or made), the lock
// asked for is refused, or a temporary file cannot be made. Device is used when Flags hold
// kOpenCallersDevice.
UdfVolumeHandle* OpenUdfVolume(DriveAccess Access, int Drive, RecognitionCallback Callback, DiscDevice* Device,
                               uint32_t Flags);
// Recognises the volume and reads its tree: 0 and state Read, or a UdfReadCode. A handle not in
// state Opened answers kUdfWrongState and is left as it was; any other failure leaves it in
// state Failed, and the caller still closes it.
int ReadUdfTree(UdfVolumeHandle* Handle);
// Frees the handle in any state; releases the lock it took. Invalid handles are ignored.
void CloseUdfVolume(UdfVolumeHandle* Handle);
// A handle in state Read over a tree built elsewhere (an ISO 9660 scan). Drive -1: no device;
// else Device (left to the caller) or a new device for the drive. Null on failure.
UdfVolumeHandle* OpenUdfVolumeFromTree(DriveAccess Access, int Drive, std::unique_ptr<DirectoryTree> Tree,
                                       DiscDevice* Device, uint32_t Flags, RecognitionCallback Callback);

bool IsValidHandle(const UdfVolumeHandle* Handle);
HandleState StateOf(const UdfVolumeHandle* Handle);
// The tree (root at DirectoryTree::kRoot) of a read handle; null otherwise.
DirectoryTree* GetTree(UdfVolumeHandle* Handle);
bool IsUdfVolumeRead(const UdfVolumeHandle* Handle);
HANDLE GetTempFile1(const UdfVolumeHandle* Handle);
HANDLE GetTempFile2(const UdfVolumeHandle* Handle);
uint32_t GetPartitionStart(const UdfVolumeHandle* Handle);
uint32_t GetDirectoryCount(const UdfVolumeHandle* Handle);
bool GetNodeCounts(const UdfVolumeHandle* Handle, uint32_t* Files, uint32_t* Directories);
// Ansi text in the system code page, at most 260 characters kept. False for an invalid handle.
bool SetVolumeLabel(UdfVolumeHandle* Handle, const char* Label);
const std::u16string* GetVolumeLabel(const UdfVolumeHandle* Handle);
DiscDevice* GetDevice(UdfVolumeHandle* Handle);
uint32_t GetFlags(const UdfVolumeHandle* Handle);
bool IsBuiltFromTree(const UdfVolumeHandle* Handle);
// The label of the read volume's file set descriptor; null for an invalid handle or one built
// from a scanned tree.
const std::u16string* GetFileSetLabel(const UdfVolumeHandle* Handle);
// The bits (1 = free) of the read volume's space bitmap, read once and kept with the handle,
// and their length in bytes; null and 0 when the volume has none or it cannot be read.
const uint8_t* GetSpaceBitmap(UdfVolumeHandle* Handle, uint32_t* Length);
// The read volume's unallocated space extents; null for an invalid handle or a scanned tree.
const std::vector<udf::ExtentAd>* GetUnallocatedExtents(const UdfVolumeHandle* Handle);
// The kind of volume the UDF image writer last made from the handle (-1 before any).
int GetWriterKind(const UdfVolumeHandle* Handle);
void SetWriterKind(UdfVolumeHandle* Handle, int Kind);

}  // namespace image
