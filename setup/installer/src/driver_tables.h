// The system's drivers as the install pass installs and removes them: one row per driver with
// its folder kind, file, service values and whether SharedDLLs counts it.
#pragma once
#include <windows.h>

#include <cstddef>

struct DriverRow {
  int Kind;
  const char* File;
  DWORD Start;
  DWORD Type;
  const char* Group;  // null: none
  DWORD Tag;
  bool Shared;
  // A driver this build does not ship yet: installed only when its file lies beside the
  // installer, so that no service names an image that is not there.
  bool Optional = false;
};

struct DriverTable {
  const DriverRow* Rows;
  size_t Count;
};

// NT, every class: the runtime library and the drive resources.
DriverTable NtBaseDrivers();
// NT 5 and later: the filter, the core and its layers, before the older generations are removed.
DriverTable Nt5CoreDrivers();
// NT 5 and later: the file-system group's drivers.
DriverTable Nt5FileSystemDrivers();
// NT 5 and later, with the uninstall flag: the older generations of the drivers.
DriverTable Nt5OlderDrivers();
// NT 4: the drivers removed with the uninstall flag, and those always handled.
DriverTable Nt4OlderDrivers();
DriverTable Nt4Drivers();
// Windows 9x tape drivers (NT) of the legacy tape step.
DriverTable NtTapeDrivers();
