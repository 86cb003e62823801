// The standard device models' media as the operator handles them, for the running hardware.
#pragma once
#include <storage/hardware.h>

namespace storage {

// Puts the medium whose files have this base into the drive's device (made blank of the
// NewMedium kind when its files do not exist), or takes the medium out when Base is empty.
// False with *Error when the device is not a standard model of the drive's kind, the drive
// takes no media (fixed disks), or the medium cannot be loaded or made.
bool ChangeStandardMedium(const DriveDescription& Drive, ScsiDevice& Device, const std::string& Base,
                          const std::string& NewMedium, std::string* Error);

}  // namespace storage
