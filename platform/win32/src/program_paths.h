// Where a program's files are: the machine folder, its drive C, this program's folder and the
// system folder, and names of files as the machine shows them ("C:\...").
#pragma once
#include <string>

namespace win32 {

// The machine folder ZEV_MACHINE names ("machine" by default), absolute.
std::string MachineFolder();
// This program's own executable (host path).
std::string OwnProgramFile();
// The host file a name of a program or library stands for: a full path ("C:\..." inside the
// machine's drive C, or an absolute host path), or a bare name looked for, ignoring case, in
// this program's folder and then the system folder. Never the current folder. False when
// there is no such file.
bool FindModuleFile(const std::string& Name, std::string* HostPath);
// A full machine path ("C:\...") as a host path, each part matched ignoring case; false when
// it is not on drive C, climbs out of it, or a folder on the way does not exist.
bool HostPathOf(const std::string& DosPath, std::string* HostPath);
// How the machine names a host file: "C:\..." inside drive C, the host path otherwise.
std::string DosPathOf(const std::string& HostPath);

}  // namespace win32
