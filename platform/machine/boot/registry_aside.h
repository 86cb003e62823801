// A registry file that does not load is never saved over: the host refuses to start, or, when
// the operator asks for it, moves the file aside as a dated copy and starts from the defaults.
#pragma once
#include <string>

// Renames MachineFolder/registry.reg to registry.reg.YYYYmmdd-HHMMSS (with a number added when
// that name is taken). The copy's path in *Copy, or false with *Error.
bool MoveRegistryAside(const std::string& MachineFolder, std::string* Copy, std::string* Error);
