// The machine: a host folder holding one simulated installation. Its drive_c/ subfolder is
// drive C: and registry.reg holds the registry as REGEDIT4 text.
#pragma once
#include "types.h"

// Creates drive_c/WINDOWS/system32 when missing and loads the registry (a fresh one with the
// standard keys when the file is missing). A machine already attached is detached first.
NTKERNELAPI NTSTATUS NtMachineAttach(const char* MachineFolder);
// Saves the registry and forgets the folder.
NTKERNELAPI VOID NtMachineDetach();
// Writes registry.reg through a temporary file and a rename, so a crash leaves the old file.
NTKERNELAPI NTSTATUS NtRegistrySave();
// The attached folder and its drive_c/ folder (host paths), or null.
NTKERNELAPI const char* NtMachineFolder();
NTKERNELAPI const char* NtMachineDriveC();
