// The system's installation on a machine: the first boot of a machine has the host serve the
// system's installer (ZEVUninW -I, from the folder the bootstrap put it in) before any of the
// system's drivers loads; what it installs boots right after. It runs once per machine: a
// machine whose system was removed stays without it until someone installs it again.
#pragma once
#include <string>
#include <vector>

// True once the installer has run on the attached machine.
bool SystemInstallerRan();
// Notes in the machine's registry that it has.
void NoteSystemInstallerRan();
// Starts the installer as a program of the machine in MachineFolder, reaching the host at
// Socket, and waits (bounded) for its end; lines describing what happened.
std::vector<std::string> RunSystemInstaller(const std::string& MachineFolder, const std::string& Socket);
