// A drive to add to a running test machine: at port 0, with the emulated maker's identity.
#pragma once
#include <storage/hardware.h>

#include <string>

storage::DriveDescription TestMachineDrive(const std::string& MachineFolder, char Letter, storage::DriveKind Kind,
                                           UCHAR Target, const char* Product);
