// The files by which installers tell which family of Windows the machine stands for, laid out on
// its C: from the machine's version setting (shared/os_version.h) at every boot: a marker of a
// family the setting no longer names is taken away.
#pragma once
#include <string>
#include <vector>

#include <shared/os_version.h>

// The machine's version as its registry sets it.
os_version::Version MachineOsVersion();
// Lays the markers out; returns lines describing what it changed.
std::vector<std::string> LayOutOsFamilyFiles();
