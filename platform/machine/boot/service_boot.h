// Boot of a machine's drivers: the services of the registry in start order.
#pragma once
#include <ntddk.h>

#include <string>
#include <vector>

struct ServiceEntry {
  std::u16string Name;
  ULONG Start = 4;
  ULONG Type = 0;
  std::u16string Group;
  ULONG Tag = 0;
  std::u16string ImagePath;
};

struct BootResult {
  ServiceEntry Service;
  NTSTATUS Status;
};

// Kernel drivers with Start 0 (boot), 1 (system) or 2 (automatic), in the order they start:
// by start type, then by their group's place in the service group order (grouped before
// ungrouped), then by tag, then by name.
std::vector<ServiceEntry> ServicesInStartOrder();

// Loads each service's image and runs its entry; a driver that fails does not stop the others.
std::vector<BootResult> BootServices();
