// Programs the host itself starts on the machine (its installer at the first boot, the user's
// log-on programs): each sees the machine, its own command line and the host's socket as a
// program the machine started.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Starts Program (a host path) with Arguments after its name; CommandLine is the line the
// program reads as its own. False when it could not be started.
bool SpawnMachineProgram(const std::filesystem::path& Program, const std::vector<std::string>& Arguments,
                         const std::string& CommandLine, const std::string& MachineFolder, const std::string& Socket,
                         pid_t* Pid);
