// The program's environment as Windows programs see it, kept apart from the host system's
// process environment (whose TMP and TEMP the host's own tools go on using).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace win32 {

// Every variable, "NAME=value": the process's own, the machine's in place of the host system's
// of those names, then what the program set or removed.
std::vector<std::string> ProgramEnvironment();
// The variable's value ignoring the case of its name, or nothing.
std::optional<std::string> EnvironmentValue(const std::string& Name);
// What the program set ("NAME=value") or removed ("NAME"), in order, for the programs it
// starts to inherit.
std::vector<std::string> EnvironmentChanges();

}  // namespace win32
