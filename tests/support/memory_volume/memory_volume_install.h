// Puts the memory volume into a machine not yet booted: its driver image in drive_c and its
// service key, started after the file-system core, so that the machine has drive M: served by
// the core. Adds to the machine's first registry file: call it after that file is written.
#pragma once
#include "test_driver_install.h"

namespace memvol {

inline bool AddToMachine(const std::string& MachineFolder, const std::string& DriverImage) {
  // Automatic and in no group: it starts after the core, which is in a group.
  return test::InstallTestDriver(MachineFolder, DriverImage, {"TestMemoryVolume", "memvol", 1, 2}, true);
}

}  // namespace memvol
