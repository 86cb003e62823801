// The operator's commands to a running host: a disc in or out of a drive, the eject button,
// and the host's stop. They travel as requests over the machine's socket like any program's.
#pragma once
#include <string>
#include <vector>

// Runs one command ("insert", "remove", "eject", "stop") with its arguments against the host
// serving MachineFolder; prints the host's answer. Returns the process exit code.
int RunHostCommand(const std::string& MachineFolder, const std::vector<std::string>& Arguments);
