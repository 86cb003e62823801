// The machine's CD-ROM drives as the vendor libraries reach them: by letter, through the
// drive's volume, and the class driver's exclusive access to each.
#pragma once
#include <windows.h>

#include <string>

namespace outside {

// The letters of the machine's CD-ROM drives, in order.
std::string CdRomLetters();
// The volume of a CD-ROM drive ("\\.\E:") opened for commands; INVALID_HANDLE_VALUE when the
// letter has no CD-ROM drive or it cannot be opened.
HANDLE OpenDriveVolume(char Letter);
// Takes (ExclusiveAccessLockDevice, under Name) or gives back the drive's exclusive access for
// this handle; false with the last error when refused.
bool RequestExclusive(HANDLE Drive, EXCLUSIVE_ACCESS_REQUEST_TYPE Type, const std::string& Name);
// Whether a program holds the drive exclusively, and its name.
bool ExclusiveHolder(HANDLE Drive, std::string* Name);

}  // namespace outside
