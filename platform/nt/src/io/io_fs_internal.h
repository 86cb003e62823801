// Stand-in internals of the file-system side of the I/O manager.
#pragma once
#include <nt/io_fs.h>

#include <vector>

namespace nt {

// The registered file systems that mount volumes on a device of this type, in the order a mount
// asks them, each with a reference the caller drops.
std::vector<PDEVICE_OBJECT> IoFileSystemsForMount(DEVICE_TYPE DeviceType);

// Finds the volume an open of Device goes through, mounting one when none is. WholeDevice: the
// open names the device itself (a failed mount then opens the device as it stands, as the raw
// file system would serve it). On success *Vpb is the mounted VPB with a reference for the file
// object, or null to open the device directly.
NTSTATUS IoReferenceVpbForOpen(PDEVICE_OBJECT Device, bool WholeDevice, ACCESS_MASK Access, PVPB* Vpb);

// A stream file object on Device's volume (see IoCreateStreamFileObject).
PFILE_OBJECT IoNewStreamFileObject(PDEVICE_OBJECT Device, bool SendCleanup);

}  // namespace nt
