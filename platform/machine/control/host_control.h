// The operator's commands to a running host: a disc in or out of a drive, an image made
// elsewhere put in as a disc, a disc's image taken out, the eject button, the machine's power and the host's stop. They travel as requests over the machine's socket like any program's.
#pragma once
#include <string>
#include <vector>

// Runs one command ("insert", "image", "remove", "eject", "stop", "power" with the machine's
// power source, and the power and session commands "power off", "suspend", "resume", "logoff",
// "lock", "unlock") with its arguments against the host
// serving MachineFolder; prints the host's answer. Returns the process exit code.
int RunHostCommand(const std::string& MachineFolder, const std::vector<std::string>& Arguments);

// A number of decimal digits only, at most Limit; false for anything else ("-5", "", "7x").
bool DecimalNumber(const char* Text, unsigned long Limit, unsigned* Value);
