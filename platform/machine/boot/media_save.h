// The last save of every drive's medium at shutdown, with each failure reported (the devices'
// own saves on the way out cannot say that one failed).
#pragma once
#include <storage/hardware.h>

#include <string>
#include <vector>

// Saves the state of the medium in each drive of Description; one line for each that failed.
std::vector<std::string> SaveAllMedia(storage::MachineHardware& Hardware, const storage::HardwareDescription& Description);
