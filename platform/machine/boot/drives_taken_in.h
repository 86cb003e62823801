// The CD drives of a machine as its file system core takes them in. The core hears of a drive
// from the drivers' own work after the hardware starts; until it lists the drive, an open of a
// disc in it is asked of the other file systems only, which answer "unrecognised volume" for a
// disc the core would mount. Programs are served once the core has the drives.
#pragma once
#include <storage/hardware.h>

#include <string>

// Waits, up to LimitMs, until the core answers for every CD drive (recorders and CD-ROM drives)
// of the description. The wait ends early when the core is not running, when no device
// notification and no driver work is left that could still bring a drive to it, or on a stop
// signal. Returns the letters of the drives the core does not have when the wait ends (empty
// when it has them all, or when it is not running).
std::string WaitForCdDrivesTakenIn(const storage::HardwareDescription& Description, unsigned LimitMs);
