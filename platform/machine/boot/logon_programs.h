// The user's log-on programs: when the machine starts serving, the interactive user (the
// account the host runs as) logs on, and each program the user's Run key names starts, as
// Windows starts them at log-on.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

struct LogonProgram {
  std::filesystem::path Program;  // on the host
  std::vector<std::string> Arguments;
  std::string CommandLine;  // as the Run value gives it
};

// The program of a Run value's command line: a quoted name, or else the shortest run of words
// that names a file of the machine (Windows' reading of a name with spaces left unquoted);
// false when none does.
bool ReadRunCommand(const std::string& Command, LogonProgram* Out);

// Starts the programs of the user's Run key; lines describing what it did. Each started
// program is waited for on a thread of its own, so that none is left behind unreaped.
std::vector<std::string> StartLogonPrograms(const std::string& MachineFolder, const std::string& Socket);
