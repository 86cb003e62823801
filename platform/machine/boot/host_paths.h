// Host paths of the machine: where drivers are installed and how an image path of a service
// maps onto the machine's C: folder.
#pragma once
#include <filesystem>
#include <string>

// The folder of the running host program (the build's binary folder).
std::filesystem::path HostProgramFolder();
// Gives a file or folder the host made in the machine's system folder to the account that owns
// the machine's folder (its other administrator), when the host is the superuser.
void GiveToMachineOwner(const std::filesystem::path& Path);
// C:\WINDOWS\system32\drivers of the attached machine.
std::filesystem::path MachineDriversFolder();
// The machine's "C:\WINDOWS\Temp", made (open to every account) when it is missing.
std::filesystem::path MachineTempFolder();
// A service's ImagePath ("System32\DRIVERS\X.sys", "\SystemRoot\...", "C:\...") as a host path
// inside the machine's C: folder, resolved without regard to case; empty when it cannot be.
std::filesystem::path ImagePathToHost(const std::u16string& imagePath);
