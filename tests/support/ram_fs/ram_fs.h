// A small file system over a RAM disk, for tests only: one driver object serves the disk
// ("\Device\TestRamDisk", its first block saying which medium it holds) and the file system
// registered for disks, which mounts through the real mount path, serves files and
// directories with share access, byte-range locks, listings and change notification, and is
// verified after its medium changes. Kernel tests create it in-process; the machine host loads
// it as a driver image (ram_fs_driver.cpp) that names the disk R:.
#pragma once
#include <nt/io.h>

namespace ramfs {

struct State {
  ULONG MediumSerial = 0;             // 0: no formatted medium
  PDEVICE_OBJECT Disk = nullptr;      // the RAM disk
  PDEVICE_OBJECT Control = nullptr;   // the file system's registered device
  int Mounts = 0;
};
// The one RAM disk and its file system of this process.
State& Current();

// Sets up the driver's dispatch, creates the disk and the file system device and registers it.
NTSTATUS Initialize(PDRIVER_OBJECT Driver);
// Unregisters the file system, frees its volumes and deletes the driver.
VOID Teardown();

// The serial number of the medium that is mounted on a volume device, for tests.
ULONG VolumeSerial(PDEVICE_OBJECT VolumeDevice);

}  // namespace ramfs
