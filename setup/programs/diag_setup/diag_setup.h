// ZEVDiagSetup's work: installs or removes the diagnostics tool and drivers with a setup
// engine of its own, for the running system, from the program's own folder.
#pragma once
#include <string>
#include <vector>

constexpr int kDiagSetupFailed = -1;

// Arguments as main gets them (argument 0 the program); Environment as main's envp. Output
// goes to Out; WaitForKey is called when the program must wait for a key before it ends.
int RunDiagSetup(const std::vector<std::string>& Arguments, const char* const* Environment, std::string* Out,
                 bool* WaitForKey);
