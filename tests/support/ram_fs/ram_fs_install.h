// Puts the RAM-disk file system into a machine not yet booted: its driver image in drive_c and
// its service key, so that the host loads it at boot and the machine has drive R:. Writes the
// machine's first registry file: call it before the machine's first boot.
#pragma once
#include "test_driver_install.h"

namespace ramfs {

inline bool InstallInMachine(const std::string& MachineFolder, const std::string& DriverImage) {
  return test::InstallTestDriver(MachineFolder, DriverImage, {"TestRamFs", "ramfs", 2, 1}, false);
}

}  // namespace ramfs
